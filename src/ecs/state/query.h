#pragma once
// The state document and the window set, built fresh from the world whenever a query, a
// subscription or a script asks: which display, row and window are active, and every row of
// every space with its windows, their frames, displays and visibility. Nothing is kept between
// calls and neither build fails.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/stacking.h"
#include "ecs/params/windows.h"
#include "ecs/state/record.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "types/state.h"
#include "types/windowset/window_set.h"
#include "world/query.h"
#include "world/system.h"

namespace drovik::ecs::state {

// Every row (strip) with its display, and whether it is the active or the selected row.
using QueryStripQuery =
    world::Query<world::Entity, world::Ref<layout::LayoutStrip>, std::optional<world::Ref<world::Parent>>,
                 world::Has<ActiveWorkspaceMarker>, world::Has<SelectedVirtualMarker>>;
// The layout rectangle of every window that has one.
// A window's place, and whether it waits (its row parked, or out of view).
using FrameQuery = world::Query<world::Ref<Position>, world::Ref<Bounds>, world::Has<layout::WaitingMarker>,
                                world::With<manager::windows::Window>>;

// A read-only system parameter. It runs without a window manager (then no floating window
// outside the strips is found), but needs the configuration.
struct QueryStateParams {
  QueryStripQuery strips;
  DisplayQuery displays;
  params::Windows windows;
  ApplicationQuery applications;
  FrameQuery frames;
  std::optional<world::Res<manager::WindowManager>> window_manager;
  world::Res<config::Config> config;
  // The Dock of each display that has one: with the padding it gives the usable bottom.
  world::Query<world::Ref<DockPosition>> docks;

  struct State {};
  static std::optional<QueryStateParams> fetch(world::FetchContext& cx, State&);

  types::state::QueryState extract() const;
  types::windowset::WindowSet extract_window_set() const;
  // One window entity as the window set shows it; nothing when it is no window (with the
  // warning of Windows::get_all) or its application is not found. Visible only on a row that
  // is on screen (`on_screen_row`: the shown row of the space its display shows); where the OS
  // has it when it is in full screen (`full_screen`: its column is a full-screen one).
  std::optional<types::windowset::WindowRec> window_record(world::Entity entity, std::optional<world::Entity> focused,
                                                           std::int32_t sliver_width, bool on_screen_row,
                                                           bool full_screen = false) const;
};

// The display a rectangle (by its corners) overlaps most below the menu bar, and whether more
// than a sliver of it shows there (the geometry alone; the documents also want the window's row
// on screen). Equal overlaps go to the display enumerated later; nothing
// when no display overlaps it by at least one pixel each way.
std::optional<std::pair<std::uint32_t, bool>> window_visibility(manager::IVec2 min, manager::IVec2 max,
                                                                const DisplayQuery& displays,
                                                                std::int32_t sliver_width);

// Some window is floating.
bool has_floating_windows(const params::Windows& windows);

// The window server's windows of the space, in its order; empty when not enabled, without a
// window manager, or when the window server cannot say (logged at debug level).
std::vector<std::int32_t> untracked_floating_in_space(const manager::WindowManager* window_manager,
                                                      std::uint64_t space, bool enabled);

}  // namespace drovik::ecs::state
