#pragma once
// The commands that size or place the focused window: stepping through the configured width or
// height presets, a given width, full width and back, balancing the strip, equalising a stack,
// centring and snapping. None touches an OS window: each queues targets (ResizeMarker,
// RepositionMarker, ReshuffleAroundMarker) that the layout and animation carry out in the same
// frame. Each handler carries out one of its commands per frame (commands/dispatch.h).

#include <span>

#include "commands/dispatch.h"
#include "config/config.h"
#include "ecs/params/active_display.h"
#include "ecs/params/row_display.h"
#include "ecs/params/windows.h"
#include "events/event.h"
#include "manager/window_manager.h"
#include "types/commands.h"
#include "world/system.h"

namespace drovik::commands {

using types::commands::ResizeDirection;

// How close to a preset (as a fraction of the display) a size must be to count as already there.
inline constexpr double preset_margin = 0.05;

// The next preset from the current ratio `current`, taken in list order: Grow takes the first
// entry above current + margin, Shrink (walking from the end) the first below current - margin.
// When none qualifies, `cycle` wraps to the other end of the list, otherwise the list's far end
// in that direction stays. An empty list gives 0.5.
double next_preset(std::span<const double> presets, double current, ResizeDirection direction, bool cycle);

// Resize, SetWidth: the focused window's width (every window of a stacked column with it),
// taking it out of full width. Widths here are shares of the usable width of the display that
// holds the window's row.
void resize_window(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                   ecs::params::ActiveDisplay active, ecs::params::RowStrips rows, ecs::params::RowDisplays displays,
                   world::Res<config::Config> config, world::Commands commands);

// ResizeVertical: trades height between the focused row of a stack and its neighbour below (above
// for the last row), stepping through the height presets; neither row gets below 200 points.
void resize_window_vertical(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                            ecs::params::ActiveDisplay active, world::Res<config::Config> config,
                            world::Commands commands);

// FullWidth: the whole usable frame of the window's display, leaving a stack; again, back to the
// width it had.
void full_width_window(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                       ecs::params::ActiveDisplayMut active, ecs::params::RowStrips rows,
                       ecs::params::RowDisplays displays, world::Res<config::Config> config, world::Commands commands);

// Balance: every window of the active strip (native full-screen columns aside) as wide as the
// focused one.
void balance_strip(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                   ecs::params::ActiveDisplay active, world::Commands commands);

// The one focused window, required: without exactly one the handler does not run and its
// command waits.
using FocusedWindow = world::Single<world::Entity, world::With<ecs::FocusedMarker>,
                                    world::With<manager::windows::Window>>;

// Equalize: the rows of the focused stack share the usable height evenly.
void equalize_column(HandlerEvents events, HandlerInbox inbox, FocusedWindow focused, ecs::params::Windows windows,
                     ecs::params::ActiveDisplay active, world::Res<config::Config> config, world::Commands commands);

// Center: the focused window to the display's horizontal centre (by scrolling its strip, or
// moving it when floating), then the pointer to the centre below the menu bar.
void command_center_window(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                           ecs::params::ActiveDisplay active, world::Res<manager::WindowManager> window_manager,
                           world::Commands commands);

// Snap: scrolls the strip by as little as shows the focused window whole.
void snap_window(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                 ecs::params::ActiveDisplay active, world::Res<config::Config> config, world::Commands commands);

}  // namespace drovik::commands
