#pragma once
// Sliding a strip by hand: trackpad swipes and wheel scrolling move it, it coasts,
// snaps to a centred column, stays between its ends and comes to rest, or gives way to a window
// focused other than by the pointer once the fingers are off; paging swipes ask for
// focus one column at a time and vertical swipes switch rows. ScrollEventsPlugin registers it
// all (see ecs/scroll/physics.h and ecs/scroll/gestures.h for the rules themselves).

#include <optional>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/active_display.h"
#include "ecs/params/shown_rows.h"
#include "ecs/params/windows.h"
#include "ecs/resources.h"
#include "ecs/scroll/gestures.h"
#include "events/event.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::scroll {

struct ScrollEventsPlugin final : world::Plugin {
  void build(world::App& app) override;
};

// On a strip that was sliding under a swipe, or coasting after one, when a window opened in it or
// something other than the pointer focused a window: once the fingers lift, the coast gives way
// and the strip slides to that window.
struct ShowAfterSwipe {
  world::Entity window;
};

// A gesture's input with the row of the gesture it belongs to, as follow_gesture_row decided it
// when the gesture began (none: the display it was made on shows no row). The gesture systems read
// these rather than the frame's inputs: a frame that reads one gesture's last steps and the next
// one's first gives each step to its own gesture's row.
struct GestureEvent {
  events::Event event;
  std::optional<world::Entity> row;
};

using InputReader = world::MessageReader<events::InputEvent>;
using GestureReader = world::MessageReader<GestureEvent>;
// Every strip that slides, with the display it lies on.
using StripScroll =
    world::Query<world::Entity, world::Mut<Scrolling>, world::Mut<Position>, world::Ref<layout::LayoutStrip>,
                 std::optional<world::Ref<world::Parent>>, world::Has<ActiveWorkspaceMarker>>;
// The displays a sliding strip is measured against: each strip slides within its own display,
// whichever display is active (the active one stands in for a strip that has lost its display).
using ScrollDisplays = world::Query<world::Entity, world::Ref<manager::display::Display>,
                                    std::optional<world::Ref<DockPosition>>, world::Has<ActiveDisplayMarker>>;

// Decides the row each gesture acts on as it begins (GestureRow): the row shown where its
// touch-down was made, or its first wheel tick, as the event tap saw them; where neither says, the
// row under the pointer as the first step is read. Hands each gesture input on with its gesture's
// row.
void follow_gesture_row(InputReader inputs, params::ShownRows rows, world::ResMut<GestureRow> gesture,
                        world::MessageWriter<GestureEvent> steps, world::Res<config::Config> config,
                        world::Res<world::VirtualTime> time);

// Run conditions of paging_gesture: work is left (or paging is on), and, without input, the
// gesture still has something to finish.
bool paging_enabled(world::Res<config::Config> config, world::Res<PageGestureState> state);
bool paging_active(world::Res<config::Config> config, world::Res<PageGestureState> state);

// Turns the frame's paging swipes into page requests for their gesture's row, one per frame while
// none is in flight. A touch-down drops the pages still to come of its own row only: a swipe on
// another display just before it, read in the same frame, still pages its row.
void paging_gesture(GestureReader inputs, world::ResMut<PageGestureState> state,
                    world::MessageWriter<PageFocusRequest> requests, world::Res<config::Config> config,
                    world::Res<world::VirtualTime> time, world::Commands commands);

// Switches the gesture's row once per vertical swipe, and the wheel run's row for every vertical
// wheel tick.
void vertical_swipe_gesture(GestureReader inputs, params::ActiveDisplay active,
                            world::Local<VerticalGestureState> state, world::Res<config::Config> config,
                            world::Commands commands);

// With window steps, each wheel tick the tap lets through moves the focus one column in the wheel
// run's row: in the active row by the focus command, as a key would; in the row of another display
// by a step there (RowStepRequest).
void wheel_window_step(GestureReader inputs, params::ActiveDisplay active,
                       world::MessageWriter<RowStepRequest> requests, world::Res<config::Config> config,
                       world::Commands commands);

// Queues the switch to the row above or below, as a window command.
void switch_virtual_workspace(world::Commands& commands, const config::Config& config, double delta);

// The strip physics chain, in order. The swipe drives, and a touch-down stops, the row of the
// gesture each step belongs to; every strip that slides
// (the active one, or one whose display still shows it gliding on after another display became
// active) coasts, snaps, is held between its ends and comes to rest on its own display, by its
// motion in a display refresh (RefreshPeriod) however early a frame runs.
void swipe_gesture(
    GestureReader inputs, params::ActiveDisplay active,
    world::Query<world::Ref<Position>, std::optional<world::Mut<Scrolling>>, std::optional<world::Ref<world::Parent>>>
        strips,
    ScrollDisplays displays, world::Res<config::Config> config, world::Res<world::VirtualTime> time,
    world::Commands commands);
void apply_inertia(world::Query<world::Mut<Scrolling>> scrolling, world::Res<config::Config> config,
                   world::Res<world::VirtualTime> time);
void apply_snap_force(StripScroll scrolling, ScrollDisplays displays, params::Windows windows,
                      world::Res<config::Config> config, world::Res<world::VirtualTime> time);
void scrolling_integrator(StripScroll scrolling, ScrollDisplays displays, world::Res<config::Config> config,
                          world::Res<world::VirtualTime> time);
void apply_scrolling_constraints(StripScroll scrolling, ScrollDisplays displays, params::Windows windows,
                                 world::Res<config::Config> config);
// The active strip, come to rest on the active display, has the window under the pointer looked
// at again: a pointer move at the pointer's place, marked with the focus and the display it was
// decided against (events::Event::PointerLook). A strip that comes to rest holding the focus is
// marked with it (layout::GlideRest), for the stacking step to see once whether it went out of view.
using FocusedWindows = world::Query<world::Entity, world::Ref<manager::windows::Window>, world::With<FocusedMarker>>;
void swiping_timeout(StripScroll scrolling, ScrollDisplays displays, world::Res<world::VirtualTime> time,
                     std::optional<world::Res<RefreshPeriod>> refresh,
                     std::optional<world::Res<manager::WindowManager>> window_manager, FocusedWindows focused,
                     world::Commands commands);

// The row's glide has come to rest where it stands, by itself or stopped there (a display change
// stops every glide): the row is marked with the focus it holds (layout::GlideRest) and, given the
// display the row is the active one of, the window under the pointer is looked at again there.
void glide_rests(world::Commands& commands, world::Entity row, const layout::LayoutStrip& strip,
                 const FocusedWindows& focused, std::optional<manager::DisplayId> looked_at_on,
                 const manager::WindowManagerApi* window_manager);

// A window focused by a command, a click or the OS while the strip slides is one the user chose:
// the strip is to show it after the swipe (ShowAfterSwipe), and the coast must not carry it away
// nor bring another window under the pointer to take the focus back. A focus the pointer made
// (SkipReshuffle set) is the coast's own doing and leaves it be; so is a window on another
// display, of a row there or floating on it, where the glide carries nothing the user chose, and
// goes on to its rest.
void note_focus_during_swipe(world::Query<world::Entity, world::Added<FocusedMarker>> focused,
                             std::optional<world::Res<SkipReshuffle>> by_pointer,
                             world::Query<world::Entity, world::Ref<layout::LayoutStrip>,
                                          std::optional<world::Ref<world::Parent>>, world::Has<Scrolling>>
                                 strips,
                             world::Query<world::Entity, world::With<Scrolling>> sliding,
                             world::Query<world::Ref<manager::windows::Window>> windows,
                             world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
                             world::Commands commands);

// A window that opened or took the focus while the strip slid (ShowAfterSwipe): once the fingers
// are off, the coast stops and the strip slides to show the window, which the swipe's slide would
// otherwise leave wherever it carried it.
void show_window_after_swipe(world::Query<world::Entity, world::Ref<ShowAfterSwipe>,
                                          std::optional<world::Ref<Scrolling>>, world::Ref<layout::LayoutStrip>>
                                 strips,
                             world::Commands commands);

}  // namespace drovik::ecs::scroll
