#pragma once
// The row systems of the workspace plugin: showing the active row and parking the others, the
// row-number flash and reaping (activation); the row commands and window moves between rows;
// renumbering clashing rows; following native space changes, creations and destructions, and
// native full screen.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "config/config.h"
#include "ecs/command_inbox.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/active_display.h"
#include "ecs/params/windows.h"
#include "ecs/workspace/markers.h"
#include "ecs/workspace/workspace.h"
#include "events/event.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "world/world.h"

namespace drovik::ecs::focus {
struct FocusHistory;
}

namespace drovik::ecs::workspace {

using DisplayQuery = world::Query<world::Entity, world::Ref<manager::display::Display>, std::optional<world::Ref<DockPosition>>>;
using Focused = world::Query<world::Entity, world::Ref<FocusedMarker>, world::With<manager::windows::Window>>;

// ---- Run conditions

// Row reaping is configured on (and the configuration exists).
bool reap_empty_workspaces(std::optional<world::Res<config::Config>> config);
// A strip gained ActiveWorkspaceMarker, or a display ActiveDisplayMarker, since the last check.
bool workspace_or_display_activated(world::Query<world::Entity, world::Added<ActiveWorkspaceMarker>> strips,
                                    world::Query<world::Entity, world::Added<ActiveDisplayMarker>> displays);

// ---- Activation

using ShowStrips =
    world::Query<world::Entity, world::Mut<Position>, world::Ref<layout::LayoutStrip>,
                 std::optional<world::Ref<world::Parent>>, std::optional<world::Ref<PreviousStripPosition>>,
                 std::optional<world::Ref<RepositionMarker>>, world::Has<SelectedVirtualMarker>,
                 world::Has<NativeFullscreenMarker>, world::Has<ActiveWorkspaceMarker>,
                 world::Without<manager::windows::Window>>;

// How a row is shown: as the active row, which hands the focus to a window of its own when it
// does not hold it, or on a display other than the active one, where the focus stays.
enum class RowShown : std::uint8_t { Active, Beside };

// The one step that shows a row on its display, whichever change shows it: parks the other rows
// of its space in their display's bottom-right corner, remembering where each stood and which
// window to focus there, and brings the row back from where it waits to its remembered place,
// with the window it focuses in view (an active row that does not hold the focus takes it).
void show_row(world::Entity row, RowShown shown, ShowStrips& strips, const DisplayQuery& displays,
              const params::Windows& windows, const Focused& focused, const config::Config& config,
              world::Commands& commands);

// Switches the rows of displays that are not active asked to switch (SwitchRowMarker), showing
// the row above or below beside the active display; nothing past the first or last row.
void switch_row_beside(world::Query<world::Entity, world::Ref<SwitchRowMarker>> asked, ShowStrips strips,
                       DisplayQuery displays, params::Windows windows, Focused focused,
                       world::Res<config::Config> config, world::Commands commands);

// Shows the newly active row (show_row).
void show_active_workspace(world::Query<world::Entity, world::Added<ActiveWorkspaceMarker>> activated,
                           ShowStrips strips, DisplayQuery displays, params::Windows windows, Focused focused,
                           world::Res<config::Config> config, world::Commands commands);

using CoastingStrips =
    world::Query<world::Entity, world::Ref<layout::LayoutStrip>, std::optional<world::Ref<world::Parent>>,
                 world::Has<ActiveWorkspaceMarker>, world::Has<SelectedVirtualMarker>,
                 world::Has<PreviousStripPosition>, world::Has<Scrolling>, world::Without<manager::windows::Window>>;

// When a row is activated or a space shown, a row sliding under a swipe or coasting stops where it
// stands once its space goes out of view (its display shows another row or space): nothing there
// would hold its coast to its ends, and it would carry the row away unseen. A row its display
// still shows, as when the user turns to another display, glides on to its rest.
void stop_coasts_out_of_view(world::MessageReader<events::Event> events,
                             world::Query<world::Entity, world::Added<ActiveWorkspaceMarker>> activated,
                             CoastingStrips strips, world::Query<world::Ref<manager::display::Display>> displays,
                             std::optional<world::Res<manager::WindowManager>> window_manager,
                             world::Commands commands);

// Per display, the strip last regarded as shown there.
struct FlashedStrips {
  std::unordered_map<world::Entity, world::Entity> shown;
};

using FlashStrips = world::Query<world::Entity, world::Ref<layout::LayoutStrip>, std::optional<world::Ref<world::Parent>>,
                                 world::Has<ActiveWorkspaceMarker>, world::Has<SelectedVirtualMarker>,
                                 world::Has<RestoredActivation>>;

// Shows the newly active row's number (counted from 1) for a second.
void flash_workspace_on_activation(world::Query<world::Entity, world::With<ActiveDisplayMarker>> active_display,
                                   world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
                                   FlashStrips strips, world::Res<manager::WindowManager> window_manager,
                                   world::Res<config::Config> config, world::Local<FlashedStrips> flashed,
                                   world::Commands commands);

// Despawns the empty rows (not row 0, not the newly active one) of the newly active row's space.
void reap_empty_virtual_workspaces(world::Query<world::Entity, world::Added<ActiveWorkspaceMarker>> activated,
                                   world::Query<world::Entity, world::Ref<layout::LayoutStrip>> strips,
                                   world::Commands commands);

// ---- Row commands and moves

using RowStrips = world::Query<world::Entity, world::Ref<layout::LayoutStrip>, world::Has<ActiveWorkspaceMarker>>;

// Switches, adds or creates rows of the current space: one command per run, the rest waiting.
// Commands sent during start-up wait for its end: the end of start-up shows and focuses the
// first row, which would undo them.
void switch_virtual_workspace_bind(world::MessageReader<events::Event> events, HandlerInbox inbox,
                                   params::Windows windows, params::ActiveDisplay active, RowStrips strips,
                                   world::Res<config::Config> config, world::Commands commands);

// Asks to move the focused window to another row: one command per run, the rest waiting, and
// those sent during start-up waiting for its end.
void move_virtual_workspace_bind(world::MessageReader<events::Event> events, HandlerInbox inbox,
                                 params::Windows windows, params::ActiveDisplay active, RowStrips strips,
                                 world::Res<config::Config> config, world::Commands commands);

using MoveStrips =
    world::Query<world::Entity, world::Mut<layout::LayoutStrip>, world::Mut<Position>, world::Has<ActiveWorkspaceMarker>,
                 std::optional<world::Mut<PreviousStripPosition>>, std::optional<world::Mut<Scrolling>>,
                 world::Without<manager::windows::Window>>;

// Carries out the moves that VirtualMoveMarker asks for.
void handle_virtual_window_moves(world::Query<world::Entity, world::Ref<VirtualMoveMarker>> requests,
                                 MoveStrips strips, params::Windows windows,
                                 world::Single<world::Entity, world::Ref<manager::display::Display>,
                                               std::optional<world::Ref<DockPosition>>, world::With<ActiveDisplayMarker>>
                                     display,
                                 world::Res<config::Config> config, world::Commands commands);

// Gives every row of a space that gained a row a number of its own.
void renumber_virtual_indexes(world::Query<world::Ref<layout::LayoutStrip>, world::Added<layout::LayoutStrip>> added,
                              world::Query<world::Entity, world::Mut<layout::LayoutStrip>> strips);

// ---- Native spaces and full screen

using SpaceStrips = world::Query<world::Entity, world::Mut<layout::LayoutStrip>, world::Has<ActiveWorkspaceMarker>,
                                 world::Has<SelectedVirtualMarker>, std::optional<world::Ref<NativeFullscreenMarker>>>;

// Activates the row of the space now shown on the active display, or builds the strip of a
// native full-screen space entered from the active row.
void workspace_change_handler(world::MessageReader<events::Event> events, params::Windows windows, SpaceStrips strips,
                              world::Single<world::Entity, world::Ref<manager::display::Display>,
                                            world::With<ActiveDisplayMarker>>
                                  display,
                              world::Res<manager::WindowManager> window_manager, world::Commands commands);

// Gives a new space its first row, on the display that lists the space (the active display when
// none does).
void workspace_created_handler(
    world::MessageReader<events::Event> events,
    world::Single<world::Entity, world::Ref<manager::display::Display>, world::With<ActiveDisplayMarker>> display,
    world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
    world::Query<world::Ref<layout::LayoutStrip>> strips, world::Res<manager::WindowManager> window_manager,
    world::Commands commands);

using FullscreenStrips =
    world::Query<world::Entity, world::Mut<layout::LayoutStrip>, std::optional<world::Ref<NativeFullscreenMarker>>,
                 world::Has<ActiveWorkspaceMarker>, world::Has<SelectedVirtualMarker>>;

// Forgets a destroyed space: its focus history and its rows, returning a full-screen window to
// the row it came from and handing the windows of its rows to where the OS put them
// (rehome_destroyed_space).
void workspace_destroyed_handler(world::MessageReader<events::Event> events, FullscreenStrips strips,
                                 params::Windows windows,
                                 std::optional<world::Res<manager::WindowManager>> window_manager,
                                 std::optional<world::ResMut<focus::FocusHistory>> history, world::Commands commands);

// The rows of a destroyed space give their windows up and go: each window joins the rows of the
// space the OS lists it on now (whole columns and tab groups together), a window the OS lists
// nowhere joins the row its display shows, and the focused window's row is shown. Rows whose
// display the OS no longer lists (an unplugged display) and orphaned rows are left to the
// display reconciliation, which keeps them for their display's return.
void rehome_destroyed_space(world::World& world, std::uint64_t space);

// Undoes the full-screen strips whose window left full screen. A strip that was shown until the
// space change (the active one, or the one that has just lost the marker to the space's row, when
// its window is on a space shown now) is left in front of the user: its window's row is shown and
// the window keeps the focus.
void fullscreen_exit_handler(world::MessageReader<events::Event> events,
                             world::RemovedComponents<ActiveWorkspaceMarker> deactivated, FullscreenStrips strips,
                             params::Windows windows, world::Res<manager::WindowManager> window_manager,
                             world::Commands commands);

// After a space change, each display other than the active one lays out one row of the space it
// shows: the selected row, shown as show_row shows it, when it waits parked or another row of
// that space is laid out beside it (the space change activates rows of the active display only).
// The row stays inactive and the focus where it is. After the active row is shown, so that every
// window that joined a row in this frame has its place.
void show_rows_of_other_displays(world::MessageReader<events::Event> events, ShowStrips strips,
                                 DisplayQuery displays,
                                 world::Query<world::Entity, world::With<ActiveDisplayMarker>> active_display,
                                 params::Windows windows, Focused focused,
                                 world::Res<manager::WindowManager> window_manager,
                                 world::Res<config::Config> config, world::Commands commands);

// After a space change, a display that shows a full-screen space no strip stands for (its window
// went full screen on a display other than the active one, or from no row the daemon knew) has
// the window found and given that space's full-screen strip.
void adopt_shown_full_screen_spaces(
    world::MessageReader<events::Event> events,
    world::Query<world::Ref<layout::LayoutStrip>, world::With<NativeFullscreenMarker>> strips,
    world::Res<manager::WindowManager> window_manager, world::Commands commands);

// Reads again the frame of each window in full screen that the OS reports moved or resized: the
// OS places such a window, never the layout, so only the window's record of its frame follows
// (the frame the state documents show).
void read_full_screen_frames(world::MessageReader<events::Event> events,
                             world::Query<world::Mut<manager::windows::Window>> windows);

// The window of `strip` that went full screen on space `space`, if one can be told.
std::optional<world::Entity> fullscreen_window_in_strip(std::uint64_t space, const layout::LayoutStrip& strip,
                                                        const params::Windows& windows,
                                                        const manager::WindowManagerApi& window_manager);

// Puts a window that left full screen back into the row and column it came from; with that row
// gone, into another row of its space. When the OS lists the window on another space (`listed`,
// its own having gone), into the shown row of that space; listed nowhere, at the end of the
// active row. When the full-screen strip was the active one (`shown`), the row that takes the
// window back becomes active and the window keeps the focus.
void restore_fullscreen_window(world::Entity window, const NativeFullscreenMarker& marker,
                               std::optional<std::uint64_t> listed, const FullscreenStrips& strips, bool shown,
                               world::Commands& commands);

}  // namespace drovik::ecs::workspace
