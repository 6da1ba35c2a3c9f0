#pragma once
// Work on many rows at once after windows changed space or display, or a display changed: moving
// windows into the space the OS now shows them on (with their columns and tab groups), tidying
// the rows of a space (no empty rows, numbers without gaps, a selected row), and re-anchoring a
// row to its display. Each takes the world exclusively and runs from a queued command, so the
// observers of the markers it sets run at once and a later step sees what an earlier one did.

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>

#include "ecs/geometry.h"
#include "ecs/layout/layout_strip.h"
#include "manager/display/display.h"
#include "manager/types.h"
#include "world/world.h"

namespace drovik::ecs::display {

// Where the shown rows of the display stand: the top-left corner of its usable rectangle (the
// frame below the menu bar or the notch).
IVec2 strip_origin(const manager::display::Display& display);
// Where rows that are not shown stand: just inside the frame's bottom-right corner.
IVec2 parked_position(const manager::display::Display& display);
// The same corner of a usable rectangle (whose bottom-right is the frame's).
IVec2 parked_position(const manager::IRect& usable);

// The first window that carries FocusedMarker.
std::optional<world::Entity> first_focused(world::World& world);

// The focused window's row, when it lies on a display that shows its space, becomes the active
// row and its display the active display, and, `into_view`, the window is scrolled into view at
// once: after rows were rebuilt behind the user's back, the keyboard focus must stay on a window
// that can be seen. A row of a space no display shows stays parked.
void show_focused_row(world::World& world, bool into_view = true);

// The shown row of the display: the selected row of the space the OS shows there, else that
// space's lowest row, else the active row when it lies on the display. Rows of `except` and
// full-screen strips are passed over.
std::optional<world::Entity> shown_row(world::World& world, world::Entity display,
                                       std::optional<std::uint64_t> except = std::nullopt);

// Per strip, the usable rectangle its display had before a reconciliation replaced the display's
// record.
using MigrationMap = std::unordered_map<world::Entity, manager::IRect>;

// Despawns the empty rows of the space (keeping one when all are empty and not orphaned),
// numbers the rest from 0 in their order, and promotes the first when the space lost its
// active or selected row or has none selected. Full-screen strips are left alone.
void compact_workspace_strips(world::World& world, std::uint64_t space);

// Makes the strip its space's shown row: un-parks it where it stood (else moves it to the
// display's strip origin), and selects or activates it when asked.
void promote_strip_to_first(world::World& world, world::Entity strip, std::optional<world::Entity> display,
                            bool select, bool activate);

// Re-anchors the strip to its display: without a previous rectangle at the strip origin (a
// parked row at the parked position) with its manual scroll dropped; with one, moved by as much
// as the strip origin moved. Every window is laid out and committed again, and `keep_visible`,
// when it is the strip's, is scrolled into view at once.
void refresh_strip_layout(world::World& world, world::Entity strip, std::optional<manager::IRect> previous,
                          std::optional<world::Entity> keep_visible);

// After a display change: moves the windows that changed space into the rows of every (display,
// space) pair, compacts the spaces they left and re-anchors every strip, the map giving each
// strip's display rectangle from before the change. A row keeps its place on its display; the
// focused window is brought into view only where the change took it out of view, so a swipe that
// took it out stands.
void migrate_moved_windows_across_displays(world::World& world, const MigrationMap& previous);

// Moves the managed windows that the OS lists on `space` out of other spaces' strips into new
// or empty rows of `space` on `display`, keeping whole columns and tab groups together; those in
// no strip at all join it too. Adds the spaces it took windows from to `touched`. After a display
// change (`previous`: the displays' rectangles before it), a window the OS filed there only because
// a frame the daemon wrote before it heard of the change fell on `display` stays in its row and is
// written back onto its row's display.
void migrate_moved_windows_to_space(world::World& world, world::Entity display, std::uint64_t space,
                                    std::set<std::uint64_t>& touched, const MigrationMap* previous = nullptr);

// Files the columns taken from one row into the space: into its empty row 0, else as a new
// row after the last (parked, unless it is row 0).
void place_extracted_strip(world::World& world, world::Entity display, const manager::IRect& usable,
                           std::uint64_t space, layout::LayoutStrip extracted);

}  // namespace drovik::ecs::display
