#pragma once
// The pointer drives the world: moving onto another window focuses it (without raising it or
// sliding the strip), a press stops a coasting strip and holds its reshuffle back until the
// release, moving sideways with the resize chord held resizes the window under the pointer, and
// pushing against a display's side edge carries the pointer onto the display above or below.
//
// Pointer points arrive as floats; wherever they are compared with frames they are first made
// integers (half away from zero, saturated to 32 bits).

#include <cstdint>
#include <optional>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/focus/focus.h"
#include "ecs/focus/on_its_way.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/stacking.h"
#include "ecs/params/shown_rows.h"
#include "ecs/params/windows.h"
#include "ecs/resources.h"
#include "ecs/timeout.h"
#include "ecs/workspace/markers.h"
#include "events/event.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"
#include "platform/clock.h"
#include "world/app.h"
#include "world/time.h"
#include "world/world.h"

namespace drovik::ecs::mouse {

// Registers the five pointer systems in UpdateSet::Input, run only in frames with input (the
// focus, resize and press systems also wait while Mission Control shows), and the one that keeps
// a press's hold while its button is down, run in every frame.
struct MouseEventsPlugin final : world::Plugin {
  void build(world::App& app) override;
};

using InputReader = world::MessageReader<events::InputEvent>;
using Displays = world::Query<world::Ref<manager::display::Display>, std::optional<world::Ref<DockPosition>>>;
using AllWindows = world::Query<world::Entity, world::Ref<manager::windows::Window>>;

// The integer form of a pointer location.
IVec2 pointer_pixel(macos::cg::Point point);

// When the last window lookup went ahead, on the frame clock.
struct MouseLookupState {
  std::optional<world::Duration> last_lookup;
};

// The pointer's position while the resize chord is held, and the window being resized.
struct MouseResizeState {
  std::optional<IVec2> last;
  std::optional<manager::WindowId> picked;
};

// The last pointer sample, for the speed carried over by an edge warp.
struct WarpVelocityState {
  IVec2 last;
  std::optional<platform::Instant> time;
};

// What focus follows mouse looks at: a focus whose layout is pending, the active strips, whether
// they slide to a target and whether they slide under a swipe or coast after one, the entities
// on their way somewhere, and the parked rows.
using PendingFocusLayouts = world::Query<world::Entity, world::With<focus::PendingFocusLayout>>;
using SlidingActiveStrips = world::Query<world::Ref<layout::LayoutStrip>, world::Has<RepositionMarker>,
                                         world::Has<Scrolling>, world::With<ActiveWorkspaceMarker>>;
using RepositioningEntities = world::Query<world::Entity, world::With<RepositionMarker>>;
using ParkedStrips = world::Query<world::Ref<layout::LayoutStrip>, world::With<workspace::PreviousStripPosition>>;
using WaitingWindows = world::Query<world::Entity, world::With<layout::WaitingMarker>>;

// Focus follows mouse: focuses, without raising, the window the pointer moves onto. Nothing is
// focused while the pointer rests where the daemon warped it, nor while the shown row slides
// under a swipe or coasts after one.
void mouse_moved_trigger(
    InputReader inputs, world::Res<config::Config> config, Displays displays,
    world::ResMut<FocusFollowsMouse> focus_follows_mouse, world::ResMut<SkipReshuffle> skip_reshuffle,
    PendingFocusLayouts pending_layout, SlidingActiveStrips active_strips, RepositioningEntities repositioning,
    ParkedStrips parked_strips, WaitingWindows waiting, params::Windows windows, AllWindows all_windows,
    world::Res<world::VirtualTime> time,
    world::Res<manager::WindowManager> window_manager, world::Local<MouseLookupState> state,
    std::optional<world::ResMut<PointerWarp>> own_warp, std::optional<world::ResMut<layout::FocusHandOver>> hand_over,
    world::Commands commands);

using ActiveStrip =
    world::Single<world::Entity, world::Ref<layout::LayoutStrip>, world::Ref<Position>, world::With<ActiveWorkspaceMarker>>;

// With the resize chord held, sideways pointer moves drag the left or right edge of the window
// under the pointer, five pixels per pointer pixel.
void mouse_resize_trigger(InputReader inputs, world::Res<config::Config> config, ActiveStrip active,
                          params::Windows windows, world::Query<world::Ref<Position>> positions,
                          world::Res<manager::WindowManager> window_manager, world::Local<MouseResizeState> state,
                          world::Commands commands);

// The strips, whether they glide under a swipe or after one, and whether they slide to a target.
using SlidingStrips =
    world::Query<world::Entity, world::Ref<layout::LayoutStrip>, world::Has<Scrolling>, world::Has<RepositionMarker>>;
// The windows on their way to a place.
using MovingWindows = world::Query<world::Entity, world::With<RepositionMarker>, world::Without<layout::LayoutStrip>>;

// A press on a known window stops the strip pressed on and the row shown where the press lands
// (params::ShownRows), never a strip on another display: the active display follows the press
// before the active strip does. Stopped, a strip neither glides nor slides on to a target, and its
// windows stop where they are, to be laid out from where the strip stands. Unless hidden windows
// are not kept, the press holds the reshuffle of the focus it causes, and the window's place (the
// layout leaves it to the hand), until the release. The window pressed is the user's latest choice
// (focus::FocusOnItsWay); a press on bare desktop chooses none.
void mouse_down_trigger(InputReader inputs, world::Res<config::Config> config, params::Windows windows,
                        SlidingStrips strips, MovingWindows moving, params::ShownRows rows,
                        world::Query<world::Entity, world::With<MouseHeldMarker>> held,
                        world::Query<world::Entity, world::With<VerifyFocus>> verifying,
                        world::Res<manager::WindowManager> window_manager,
                        std::optional<world::ResMut<focus::FocusOnItsWay>> on_its_way,
                        world::Res<world::VirtualTime> time, world::Commands commands);

// A release reshuffles the strip around every held window.
void mouse_up_trigger(InputReader inputs, world::Query<world::Entity, world::Ref<MouseHeldMarker>> held,
                      world::Commands commands);

// Every frame: a hold whose 5 s have run out starts them again while the OS still has a button
// down (a long drag, or the pointer held still), so that no report of the window's moves puts it
// back before the release. Once the OS has the buttons up, the release came and the daemon never
// saw it: the hold ends as a release ends it, reshuffling around the held window.
void keep_hold_while_button_down(world::Query<world::Entity, world::Ref<MouseHeldMarker>, world::Mut<Timeout>> holds,
                                 world::Res<manager::WindowManager> window_manager, world::Commands commands);

// A pointer at a display's left or right edge is carried onto the nearest display above or
// below, entering from the opposite side with some of its speed.
void horizontal_warp_mouse_trigger(InputReader inputs, world::Res<config::Config> config,
                                   world::Query<world::Ref<manager::display::Display>> displays,
                                   world::Res<manager::WindowManager> window_manager,
                                   world::Local<WarpVelocityState> state);

}  // namespace drovik::ecs::mouse
