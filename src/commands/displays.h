#pragma once
// The commands that cross displays: sending the focused window to the row shown on another
// display (where it keeps its share of the width once it has arrived), and putting the pointer
// on another display with the focus on the window it lands on. Each handler carries out one of
// its commands per frame (commands/dispatch.h).

#include <cstdint>
#include <optional>

#include "commands/dispatch.h"
#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/active_display.h"
#include "ecs/params/windows.h"
#include "events/event.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "world/system.h"

namespace drovik::commands {

// The top of the display's area below its menu bar (or notch).
std::int32_t usable_top(const manager::display::Display& display);

// The rows shown on displays other than the active one, with the display each belongs to.
using ShownRows = world::Query<world::Entity, world::Mut<ecs::layout::LayoutStrip>, world::Ref<world::Parent>,
                               std::optional<world::Ref<ecs::NativeFullscreenMarker>>,
                               world::With<ecs::SelectedVirtualMarker>, world::Without<ecs::ActiveWorkspaceMarker>>;

// Every row, to find the one that holds the focused window.
using HoldingRows =
    world::Query<world::Entity, world::Mut<ecs::layout::LayoutStrip>, std::optional<world::Ref<ecs::NativeFullscreenMarker>>>;

// ToNextDisplay: the focused strip window moves, centred below the menu bar, to the end of the
// row shown on the first other display; with Follow the pointer goes along, with Stay the
// focus passes to its former neighbour. 150 ms later it takes its share of the new width and
// the full usable height. When that display's row cannot be found, or the window or that
// display is in full screen, nothing moves. The window
// leaves the row that holds it: when that is a row parked behind the shown one (the OS kept the
// focus on it), the focus goes along with the window.
void to_next_display(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                     ecs::params::ActiveDisplayMut active, ShownRows rows, HoldingRows holding,
                     world::Res<config::Config> config, world::Res<manager::WindowManager> window_manager,
                     world::Commands commands);

// What a window sent to another display carries to its later resize.
struct MovedWindow {
  // Its width as a share of the usable width it left; none when that width was not positive.
  std::optional<double> ratio;
  // The display entity of the row that took it.
  world::Entity display;
  world::Entity window;
};

using SwipedRows = world::Query<world::Ref<ecs::layout::LayoutStrip>, world::Ref<ecs::Scrolling>>;

// Runs refresh_moved_window_size about 150 ms from now, later again while the user swipes the row
// that holds the window.
void schedule_moved_window_refresh(const MovedWindow& moved, world::Commands& commands);

using DisplaysWithDock =
    world::Query<world::Ref<manager::display::Display>, std::optional<world::Ref<ecs::DockPosition>>>;
using WindowBounds = world::Query<world::Ref<ecs::Bounds>>;

// The deferred step of ToNextDisplay: the moved window takes `ratio` of the new display's usable
// width (its own width without a ratio) and all its usable height, and its strip settles round
// it. Nothing when the display or the window has gone.
void refresh_moved_window_size(const MovedWindow& moved, const DisplaysWithDock& displays, const WindowBounds& bounds,
                               const config::Config& config, world::Commands& commands);

// Every display, and every strip with whether it is the selected row of its space.
using AllDisplays = world::Query<world::Ref<manager::display::Display>>;
using RowsBySelection = world::Query<world::Ref<ecs::layout::LayoutStrip>, world::Has<ecs::SelectedVirtualMarker>>;

// Mouse ToNextDisplay: the pointer moves to the first display whose area below the menu bar it
// is not in, onto the window of that display's row that overlaps it most, which takes focus;
// onto the area's centre when the row has no window.
void mouse_to_next_display(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows, AllDisplays displays,
                           RowsBySelection rows, world::Res<manager::WindowManager> window_manager,
                           world::Commands commands);

}  // namespace drovik::commands
