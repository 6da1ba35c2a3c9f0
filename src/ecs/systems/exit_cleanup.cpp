#include "ecs/systems/exit_cleanup.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ecs/layout/saturate.h"
#include "log/log.h"
#include "util/debug.h"

namespace drovik::ecs::systems {

namespace {
constexpr log::Target kExitCleanupLog{"drovik::ecs::systems"};

bool holds(const manager::IRect& r, std::int64_t x, std::int64_t y) {
  return r.min.x <= x && x <= r.max.x && r.min.y <= y && y <= r.max.y;
}
}  // namespace

manager::IRect exit_display_rect(const manager::display::Display& display) {
  const std::int32_t menu_bar = display.menubar_height_override.value_or(display.menubar_height);
  manager::IRect r = display.bounds;
  r.min.y = layout::saturate(std::int64_t{r.min.y} + std::max(display.notch_height, menu_bar));
  return r;
}

std::optional<ExitPlacement> exit_placement(const manager::IRect& frame, const std::vector<manager::IRect>& displays) {
  if (displays.empty()) return std::nullopt;
  const std::int64_t cx = (std::int64_t{frame.min.x} + frame.max.x) / 2;
  const std::int64_t cy = (std::int64_t{frame.min.y} + frame.max.y) / 2;
  const auto found = std::find_if(displays.begin(), displays.end(), [&](const manager::IRect& r) { return holds(r, cx, cy); });
  const manager::IRect& d = found != displays.end() ? *found : displays.front();
  const std::int64_t dw = layout::wide_width(d);
  const std::int64_t dh = layout::wide_height(d);
  std::int64_t w = layout::wide_width(frame);
  std::int64_t h = layout::wide_height(frame);
  bool resized = false;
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
                     world::Query<world::Mut<manager::windows::Window>> windows,
                     world::Query<world::Ref<manager::display::Display>> displays,
                     world::Res<manager::WindowManager> window_manager,
                     std::optional<world::MainResMut<overlay::OverlayManager>> overlays) {
  while (exits.next() != nullptr) {
    if (overlays) overlays->bypass_change_detection().remove_all();
    std::vector<manager::WindowId> ids;
    for (auto [window] : windows) ids.push_back((*window)->id());
    DROVIK_INFO(kExitCleanupLog, "exit cleanup: restoring {} window(s)", ids.size());
    (*window_manager)->dim_windows(ids, 0.0f);

    std::vector<manager::IRect> rects;
    for (auto [display] : displays) rects.push_back(exit_display_rect(*display));
    if (rects.empty()) continue;
    for (auto [handle] : windows) {
      manager::windows::WindowApi& window = *handle.bypass_change_detection();
      const std::optional<ExitPlacement> place = exit_placement(window.frame(), rects);
      if (!place) continue;
      if (place->resized) window.resize(place->size);
      DROVIK_INFO(kExitCleanupLog, "exit cleanup: window {} -> origin {}, size {}", window.id(), util::debug(place->origin),
                  util::debug(place->size));
      window.reposition(place->origin);
    }
  }
}

}  // namespace drovik::ecs::systems
