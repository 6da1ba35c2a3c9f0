/*
 * Finds managed windows that are in full screen but in no full-screen strip, and gives such a
 * strip to those the OS lists on a space without one. A first pass reads the world and the OS and
 * collects the matches; a second changes the rows, one match at a time. The set of filled spaces
 * links the two, as it is complete before the second pass looks for rows to return to. What a
 * window needs for its way back (a row, its space and a column) is kept in the marker on its
 * strip.
 */
#include "ecs/display/full_screen.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ecs/components.h"
#include "ecs/display/strips.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/workspace/markers.h"
#include "log/log.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"

namespace drovik::ecs::display {

namespace {

inline constexpr log::Target kFullScreenLog{"drovik::ecs::display"};

using layout::LayoutStrip;
using manager::display::Display;

// A window in full screen on a space no full-screen strip stands for.
struct Found {
  world::Entity window;
  std::uint64_t space = 0;
  world::Entity display;
  bool active = false;                // the active display shows the space
  std::vector<std::uint64_t> spaces;  // the display's, in the OS's order
};

// The first row of a space of the display that no window fills: the selected row, else the
// lowest.
std::optional<world::Entity> desktop_row(world::World& world, const Found& found,
                                         const std::set<std::uint64_t>& full_spaces) {
  // The first space with a plain row ends the search, so a selected row on a later space does not
  // win over an unselected one on an earlier space.
  for (const std::uint64_t space : found.spaces) {
    if (full_spaces.contains(space)) continue;
    workspace::SelectedElseLowest<world::Entity> best;
    for (const auto& [entity, strip, fullscreen, selected] :
         world.query<world::Entity, world::Ref<LayoutStrip>, world::Has<NativeFullscreenMarker>,
                     world::Has<SelectedVirtualMarker>>()) {
      if (fullscreen || strip->id != space) continue;
      best.offer(selected, strip->virtual_index, entity);
    }
    if (best.row) return best.row;
  }
  return std::nullopt;
}

// Expects found.space to be in full_spaces already: that keeps desktop_row from choosing a row of
// this same space, which is about to be despawned or turned into the full-screen strip.
void give_full_screen_strip(world::World& world, const Found& found, const std::set<std::uint64_t>& full_spaces) {
  // Where the window goes back to: the row that holds it now, unless that is a row of its own
  // space, as at start-up, where the row it came from cannot be known.
  std::optional<world::Entity> back;
  std::size_t column = 0;
  std::vector<std::pair<std::tuple<bool, std::uint32_t>, world::Entity>> rows;  // of the space
  for (const auto& [entity, strip, fullscreen, active] :
       world.query<world::Entity, world::Ref<LayoutStrip>, world::Has<NativeFullscreenMarker>,
                   world::Has<ActiveWorkspaceMarker>>()) {
    if (fullscreen) continue;
    if (strip->id == found.space) {
      // The active row sorts first, as !active is false for it, then the lower virtual_index.
      // Inactive rows 0 and 1 with an active row 2 sort as 2, 0, 1, so the active row is the one
      // reused.
      rows.emplace_back(std::tuple<bool, std::uint32_t>{!active, strip->virtual_index}, entity);
    } else if (const Result<std::size_t> at = strip->index_of(found.window)) {
      back = entity;
      // Read before the window is taken out of the row below, while its column can still be found.
      column = *at;
    }
  }
  if (back) {
    if (auto row = world.get_mut<LayoutStrip>(*back)) row->get_mut().remove(found.window);
  } else if (back = desktop_row(world, found, full_spaces); back) {
    // No place of its own there: it goes back after the windows the row has by then, which stay
    // where they are.
    column = std::numeric_limits<std::size_t>::max();
  }
  // Stays 0 when there is no row to go back to; the marker then holds a default entity as well.
  const std::uint64_t back_space = back ? world.get<LayoutStrip>(*back)->id : 0;

  // The space's plain rows give way to one full-screen strip; whatever else they held goes back
  // with the window.
  std::sort(rows.begin(), rows.end());
  // Collected before the rows are despawned or overwritten, since either would lose their lists of
  // windows.
  std::vector<world::Entity> others;
  for (const auto& [key, row] : rows)
    for (const world::Entity window : world.get<LayoutStrip>(row)->all_windows())
      if (window != found.window) others.push_back(window);
  if (back)
    if (auto row = world.get_mut<LayoutStrip>(*back))
      for (const world::Entity window : others) row->get_mut().append(window);
  // Starts at 1 because the first row is kept and becomes the full-screen strip.
  for (std::size_t i = 1; i < rows.size(); ++i) world.despawn(rows[i].second);

  const Display* info = world.get<Display>(found.display);
  const IVec2 origin = info ? strip_origin(*info) : IVec2{};
  const NativeFullscreenMarker marker{back.value_or(world::Entity()), back_space, column};
  world::Entity strip;
  if (!rows.empty()) {
    strip = rows.front().second;
    // Replaces the whole LayoutStrip, columns and virtual_index included, on the same entity.
    world.insert(strip, LayoutStrip::fullscreen(found.space, found.window));
    // The row may have been parked. If this component stayed, refresh_strip_layout would take the
    // strip for a parked row and move it away from the display's origin.
    world.remove<workspace::PreviousStripPosition>(strip);
    world.insert(strip, marker, Position{origin});
    if (!world.has<SelectedVirtualMarker>(strip)) world.insert(strip, SelectedVirtualMarker{});
    const auto* parent = world.get<world::Parent>(strip);
    if (!parent || parent->get() != found.display) world.set_parent(strip, found.display);
  } else {
    strip = world.spawn(LayoutStrip::fullscreen(found.space, found.window), marker, Position{origin});
    world.set_parent(strip, found.display);
    if (found.active) {
      world.insert(strip, ActiveWorkspaceMarker{});
    } else {
      world.insert(strip, SelectedVirtualMarker{});
    }
  }
  DROVIK_DEBUG(kFullScreenLog, "window {} found in full screen on space {}: strip {}, back to {} at {}", found.window,
               found.space, strip, marker.strip, column);
}

}  // namespace

// Does nothing without a WindowManager resource. Windows adopted by an earlier call are found in
// held and left alone, so repeated calls make no second strip for them.
void adopt_full_screen_windows(world::World& world) {
  const auto* window_manager = world.get_resource<manager::WindowManager>();
  if (!window_manager) return;
  const manager::WindowManagerApi& wm = **window_manager;

  std::unordered_set<world::Entity> held;
  std::set<std::uint64_t> full_spaces;
  for (const auto& [strip, fullscreen] : world.query<world::Ref<LayoutStrip>, world::Has<NativeFullscreenMarker>>()) {
    if (!fullscreen) continue;
    full_spaces.insert(strip->id);
    for (const world::Entity window : strip->all_windows()) held.insert(window);
  }
  // Keyed by the OS's window id, which is what the space listings below contain.
  std::unordered_map<manager::WindowId, world::Entity> full;
  for (const auto& [window, entity] :
       world.query<world::Ref<manager::windows::Window>, world::Entity, world::Without<Unmanaged>>())
    if (!held.contains(entity) && window.get()->is_full_screen()) full.emplace(window.get()->id(), entity);
  if (full.empty()) return;

  std::map<manager::DisplayId, std::pair<world::Entity, bool>> displays;  // entity, active
  for (const auto& [entity, info, active] :
       world.query<world::Entity, world::Ref<Display>, world::Has<ActiveDisplayMarker>>())
    displays.emplace(info->id, std::pair{entity, active});
  std::vector<Found> found;
  for (const auto& [record, spaces] : wm.present_displays()) {
    const auto display = displays.find(record.id);
    if (display == displays.end()) continue;
    // If this fails, the match merely counts as not active; its strip is still made.
    const Result<manager::SpaceId> shown = wm.active_display_space(record.id);
    for (const std::uint64_t space : spaces) {
      if (full_spaces.contains(space)) continue;
      const Result<std::vector<manager::WindowId>> listed = wm.windows_in_workspace(space);
      // A space whose windows cannot be listed is skipped, and the remaining spaces are still
      // looked at.
      if (!listed) continue;
      for (const manager::WindowId id : *listed) {
        const auto window = full.find(id);
        if (window == full.end()) continue;
        const bool active = display->second.second && shown && *shown == space;
        found.push_back({window->second, space, display->second.first, active, spaces});
        // Erasing the window keeps it from getting a second strip if a later space lists it too.
        full.erase(window);
        full_spaces.insert(space);
        break;
      }
    }
  }
  // Run after the scan so that full_spaces holds all the matches. With spaces 5, 6 and 1, and
  // windows filling 5 and 6, the window from 5 can go back to a row of 1; handled during the scan,
  // it could have been sent to a plain row of 6.
  for (const Found& f : found) give_full_screen_strip(world, f, full_spaces);
}

}  // namespace drovik::ecs::display
