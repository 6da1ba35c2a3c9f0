#pragma once
// Focus: requests that make a window key (raised or not), the singletons that keep exactly one
// window focused and at most one under verification, the check that a verified focus really
// took, the repair of a lost focus marker, and the reactions to a new focus (size fix, strip
// slide, pointer warp, dimming). The focus the OS reports is followed by
// triggers::window_focused_trigger; both paths end in FocusedMarker being added.
//
// A request (focus_entity) inserts FocusedMarker first and triggers FocusWindow after it, so the
// observers of the addition, and the commands they queue, have run before the OS is asked.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/entity_events.h"
#include "ecs/focus/focus_window.h"
#include "ecs/focus/on_its_way.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/stacking.h"
#include "ecs/params/active_display.h"
#include "ecs/params/row_display.h"
#include "ecs/params/windows.h"
#include "ecs/resources.h"
#include "ecs/scroll/gestures.h"
#include "ecs/timeout.h"
#include "ecs/workspace/workspace.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"
#include "sources/callbacks.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::focus {

// The last focused window of one native space, inside the strips and floating. A slot may name
// a window that is gone: readers check.
struct TierMemory {
  std::optional<world::Entity> managed;
  std::optional<world::Entity> floating;
  friend bool operator==(const TierMemory&, const TierMemory&) = default;
};

// Per native space id.
struct FocusHistory {
  std::unordered_map<std::uint64_t, TierMemory> spaces;
};

// The window was focused by something other than the pointer, and the strip slide that focus
// causes has not finished; focus follows mouse holds back meanwhile.
struct PendingFocusLayout {};

// Play the trackpad haptic once for a paging step that took effect.
struct PageHapticRequest {};

// Registers FocusHistory, PageHapticRequest, the focus systems and the focus observers.
struct FocusEventsPlugin final : world::Plugin {
  void build(world::App& app) override;
};

// ---- Observers

// Removes the marker from every other window. A focus the pointer made (FocusFollowsMouse set)
// only clears FocusFollowsMouse; any other clears SkipReshuffle and marks the window
// PendingFocusLayout.
void maintain_focus_singleton(world::Trigger<world::OnAdd<FocusedMarker>> trigger,
                              world::Query<world::Entity, world::With<FocusedMarker>,
                                           world::With<manager::windows::Window>>
                                  focused,
                              std::optional<world::ResMut<FocusFollowsMouse>> focus_follows_mouse,
                              std::optional<world::ResMut<SkipReshuffle>> skip_reshuffle, world::Commands commands);

// Only the latest verified request stays under verification.
void maintain_verify_focus_singleton(world::Trigger<world::OnAdd<VerifyFocus>> trigger,
                                     world::Query<world::Entity, world::With<VerifyFocus>> verifying,
                                     world::Commands commands);

// The row that holds a newly focused window, not the active one, on `display`: it becomes the
// active row when the display shows its space. Otherwise the OS focused the window without
// showing its space (yet): the display keeps the row it lays out, and the window's row becomes
// its space's selected one, which the display lays out once the OS shows the space.
void follow_focused_row(world::Commands& commands, world::Entity row, std::uint64_t space, world::Entity display,
                        const params::RowDisplays& displays,
                        const std::optional<world::Res<manager::WindowManager>>& window_manager);

// A newly focused window in a row that is not active makes that row active (follow_focused_row),
// unless the row's display went: a row on no display is never the active one.
void virtual_strip_activated(world::Trigger<world::OnAdd<FocusedMarker>> trigger,
                             world::Query<world::Entity, world::Ref<layout::LayoutStrip>,
                                          world::Has<ActiveWorkspaceMarker>, std::optional<world::Ref<world::Parent>>>
                                 strips,
                             params::RowDisplays displays,
                             std::optional<world::Res<manager::WindowManager>> window_manager,
                             world::Commands commands);

using WindowParents = world::Query<world::Ref<manager::windows::Window>, world::Ref<world::Parent>>;
using Applications = world::Query<world::Ref<manager::app::Application>>;

// Asks the OS to make the window key: raised, or without raising it when the window that holds
// the marker and its application are known. A request the OS takes is noted on its way
// (FocusOnItsWay): it is the latest choice until the user makes another.
void focus_window_trigger(world::Trigger<FocusWindow> trigger, WindowParents targets, params::Windows windows,
                          Applications applications, world::Query<world::Entity, world::With<VerifyFocus>> verifying,
                          std::optional<world::ResMut<FocusOnItsWay>> on_its_way,
                          std::optional<world::Res<world::VirtualTime>> time, world::Commands commands);

// Raises the window, first the other windows of the active strip of which more than 50 px show
// within the usable display when asked to.
void raise_window_trigger(world::Trigger<RaiseWindow> trigger,
                          world::Query<world::Ref<manager::windows::Window>, world::Ref<Position>, world::Ref<Bounds>>
                              windows,
                          params::ActiveDisplay active, world::Res<config::Config> config);

// Brightness mode of dimming: the newly focused window is shown at full brightness.
void dim_window_trigger(world::Trigger<world::OnAdd<FocusedMarker>> trigger, params::Windows windows,
                        std::optional<world::Res<SystemTheme>> theme, std::optional<world::Res<config::Config>> config,
                        std::optional<world::Res<manager::WindowManager>> window_manager);

// The window that lost focus is dimmed, when it is tiled in the active strip.
void dim_remove_window_trigger(world::Trigger<world::OnRemove<FocusedMarker>> trigger, params::Windows windows,
                               world::Query<world::Ref<layout::LayoutStrip>, world::With<ActiveWorkspaceMarker>> active,
                               std::optional<world::Res<SystemTheme>> theme,
                               std::optional<world::Res<config::Config>> config,
                               std::optional<world::Res<manager::WindowManager>> window_manager);

// The brightness dim_every_window last gave the unfocused windows (none: nothing is dimmed),
// and whether it has run since start-up.
struct EveryWindowDimmed {
  bool started = false;
  std::optional<float> ratio;
};

// Brightness mode of dimming, every window at once: at start, and when a new configuration or
// appearance changes the brightness (every unfocused window takes it) or switches dimming off
// (every window is at full brightness again). Between those the two observers above follow the
// focus. Runs once start-up is over.
void dim_every_window(params::Windows windows, std::optional<world::Res<SystemTheme>> theme,
                      world::Res<config::Config> config, world::Res<manager::WindowManager> window_manager,
                      world::Local<EveryWindowDimmed> dimmed);

// A window whose id a parked focus report names replays that report.
void stray_focus_observer(world::Trigger<world::OnAdd<manager::windows::Window>> trigger,
                          world::Query<world::Ref<manager::windows::Window>> windows,
                          world::Query<world::Entity, world::Ref<StrayFocusEvent>> strays, world::Commands commands);

// ---- Systems

// A verification whose timer finished: the application focused another of its own windows
// (not a tab sibling). First miss: ask again with raise, for 1 s more. Second miss: the window
// floats, leaves its strip, and the application's choice is focused.
void detect_focus_rejection(world::Query<world::Entity, world::Ref<manager::windows::Window>, world::Ref<world::Parent>,
                                         world::Mut<Timeout>, world::Mut<VerifyFocus>>
                                verifying,
                            Applications applications, world::Query<world::Mut<layout::LayoutStrip>> strips,
                            params::Windows windows, world::Commands commands);

// No single focused window: the first window of the active strip is focused.
void recover_lost_focus(params::Windows windows,
                        world::Query<world::Ref<layout::LayoutStrip>, world::With<ActiveWorkspaceMarker>> active,
                        world::Commands commands);

// The slide a focus caused is over once its window no longer waits for a reshuffle.
void clear_pending_focus_layout(
    world::Query<world::Entity, world::With<PendingFocusLayout>, world::Without<ReshuffleAroundMarker>> pending,
    world::Commands commands);

// The newly focused window, when exactly one gained the marker since the system last ran.
using NewlyFocused = world::Query<world::Entity, world::Added<FocusedMarker>>;

// A window marked VerifyWindowSize takes the size the OS really gave it.
void fix_window_size_on_focus(
    NewlyFocused focused,
    world::Query<world::Has<VerifyWindowSize>, std::optional<world::Mut<manager::windows::Window>>,
                 std::optional<world::Mut<Bounds>>, world::Has<ResizeMarker>>
        windows,
    world::Commands commands);

// Reshuffles the active strip around the newly focused window, unless a mouse press holds it,
// start-up runs, the pointer made the focus, a workspace switch restores focus, or it is a tab.
void autocenter_window_on_focus(NewlyFocused focused, world::Query<world::Ref<MouseHeldMarker>> held,
                                std::optional<world::Res<Initializing>> initializing,
                                std::optional<world::Res<SkipReshuffle>> skip_reshuffle,
                                world::Query<world::Entity, world::With<workspace::RestoreFocusMarker>> restoring,
                                params::ActiveDisplay active, world::Commands commands);

using StripsWithParent =
    world::Query<world::Ref<layout::LayoutStrip>, world::Ref<Position>, std::optional<world::Ref<RepositionMarker>>,
                 std::optional<world::Ref<world::Parent>>>;

// Warps the pointer to the centre of the newly focused window's visible part, where the window
// will stand; not for a pointer focus, nor during a swipe, nor for a sliver of it. The point is
// recorded as the daemon's own warp.
void mouse_follows_focus(NewlyFocused focused, params::Windows windows,
                         world::Query<world::Ref<Scrolling>, world::With<ActiveWorkspaceMarker>> scrolling,
                         world::Res<SkipReshuffle> skip_reshuffle, world::Res<FocusFollowsMouse> focus_follows_mouse,
                         world::Res<config::Config> config, StripsWithParent strips,
                         world::Query<world::Ref<manager::display::Display>> displays,
                         world::Query<world::Ref<workspace::RestoreFocusMarker>> restoring,
                         world::Res<manager::WindowManager> window_manager,
                         std::optional<world::ResMut<PointerWarp>> own_warp);

// ---- Paging completion

// A paging step's window took the focus: the page is done, with a haptic tick when haptics are
// on. One that has not within 0.3 s of the first run that saw it waiting abandons the gesture.
void complete_page_focus(NewlyFocused focused, world::ResMut<scroll::PageGestureState> state,
                         world::Res<world::VirtualTime> time, world::Res<config::Config> config,
                         world::MessageWriter<PageHapticRequest> haptics);

// Plays the trackpad's tick once per request; without the main-thread platform holder the
// requests are only consumed.
void play_page_haptic(world::MessageReader<PageHapticRequest> requests,
                      std::optional<world::MainRes<platform::PlatformCallbacks>> platform);

}  // namespace drovik::ecs::focus
