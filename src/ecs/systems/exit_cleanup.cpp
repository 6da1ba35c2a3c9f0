/*
 * Puts the OS windows back within reach when the program exits. For each exit request it removes
 * the overlays, lifts the dimming, collects the usable rectangle of each display, maps windows to
 * displays through their rows, and then moves each window to the place exit_placement computes.
 * That function is pure arithmetic on rectangles, so the placement rules can be changed or checked
 * without a world.
 */
#include "ecs/systems/exit_cleanup.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "log/log.h"
#include "util/debug.h"

namespace drovik::ecs::systems {

namespace {
constexpr log::Target kExitCleanupLog{"drovik::ecs::systems"};
}  // namespace

manager::IRect exit_display_rect(const manager::display::Display& display) {
  return layout::area_below_menubar(display);
}

std::optional<ExitPlacement> exit_placement(const manager::IRect& frame, const std::vector<manager::IRect>& displays,
                                            std::optional<std::size_t> row_display) {
  std::optional<std::size_t> index = row_display;
  // An index beyond the list is treated like a missing one, and the window's frame then decides
  // the display.
  if (!index || *index >= displays.size())
    index = layout::display_holding({frame.min.x, frame.min.y, frame.max.x, frame.max.y}, displays);
  if (!index) return std::nullopt;
  const manager::IRect& d = displays[*index];
  // Sizes are held in 64 bits, so the differences and the multiplication by 9 cannot overflow; the
  // results are saturated at the end.
  const std::int64_t dw = layout::wide_width(d);
  const std::int64_t dh = layout::wide_height(d);
  std::int64_t w = layout::wide_width(frame);
  std::int64_t h = layout::wide_height(frame);
  bool resized = false;
  // Overflow in one dimension caps both at nine tenths. A 2000 by 950 window on a 1600 by 1000
  // display at 0,0 becomes 1440 by 900, although 950 would fit, and its origin is 80,50. A window
  // of exactly the display's size is not resized.
  if (w > dw || h > dh) {
    w = std::min(w, dw * 9 / 10);
    h = std::min(h, dh * 9 / 10);
    resized = true;
  }
  return ExitPlacement{{layout::saturate(d.min.x + (dw - w) / 2), layout::saturate(d.min.y + (dh - h) / 2)},
                       {layout::saturate(w), layout::saturate(h)},
                       resized};
}

void cleanup_on_exit(world::MessageReader<world::AppExit> exits,
                     world::Query<world::Entity, world::Mut<manager::windows::Window>> windows,
                     world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
                     world::Query<world::Ref<layout::LayoutStrip>, world::Ref<world::Parent>> strips,
                     world::Res<manager::WindowManager> window_manager,
                     std::optional<world::MainResMut<overlay::OverlayManager>> overlays) {
  while (exits.next() != nullptr) {
    if (overlays) overlays->bypass_change_detection().remove_all();
    std::vector<manager::WindowId> ids;
    for (auto [entity, window] : windows) ids.push_back((*window)->id());
    DROVIK_INFO(kExitCleanupLog, "exit cleanup: restoring {} window(s)", ids.size());
    (*window_manager)->dim_windows(ids, 0.0f);

    std::vector<manager::IRect> rects;
    std::unordered_map<world::Entity, std::size_t> display_index;
    for (auto [entity, display] : displays) {
      // The index must be taken before the push, while the list's size is still the position this
      // display will get.
      display_index.emplace(entity, rects.size());
      rects.push_back(exit_display_rect(*display));
    }
    // Without displays there is nowhere to move windows, but overlays and dimming have been dealt
    // with by now.
    if (rects.empty()) continue;
    // A window of a row belongs to the row's display, wherever the row has it wait out of view.
    std::unordered_map<world::Entity, std::size_t> row_display;
    // Rows whose parent is not a listed display are skipped, and emplace keeps the first display
    // found for a window. Windows left out of the map are placed by their frame.
    for (auto [strip, parent] : strips)
      if (const auto found = display_index.find(parent->get()); found != display_index.end())
        for (const world::Entity window : strip->all_windows()) row_display.emplace(window, found->second);
    for (auto [entity, handle] : windows) {
      manager::windows::WindowApi& window = *handle.bypass_change_detection();
      const auto own = row_display.find(entity);
      const std::optional<ExitPlacement> place =
          exit_placement(window.frame(), rects, own != row_display.end() ? std::optional(own->second) : std::nullopt);
      if (!place) continue;
      // The origin was computed for the reduced size, so the shrink comes before the move.
      if (place->resized) window.resize(place->size);
      DROVIK_INFO(kExitCleanupLog, "exit cleanup: window {} -> origin {}, size {}", window.id(), util::debug(place->origin),
                  util::debug(place->size));
      window.reposition(place->origin);
    }
  }
}

}  // namespace drovik::ecs::systems
