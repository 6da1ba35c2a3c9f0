/*
 * Works out which part of a display is free for windows and how a rectangle relates to a set of
 * displays. The first two functions shrink a display's frame; the others measure overlap, most of
 * them through area_on. Sums are made in 64 bits, and only finished frames are saturated back to
 * 32.
 */
#include "ecs/layout/display_bounds.h"

#include <algorithm>

#include "config/config.h"
#include "ecs/layout/saturate.h"
#include "log/log.h"

namespace drovik::ecs::layout {

namespace {
inline constexpr log::Target kDisplayBoundsLog{"drovik::ecs::layout"};
}  // namespace

IRect actual_display_bounds(const manager::display::Display& display, std::optional<DockPosition> dock,
                            const config::Config& config) {
  const config::EdgePadding padding = config.edge_padding();
  // The notch and the menu bar overlap, so the taller counts, not their sum: a notch of 32 with a
  // menu bar of 24 insets by 32, and an override of 40 raises that to 40.
  const std::int64_t top_inset =
      std::max(display.notch_height, display.menubar_height_override.value_or(display.menubar_height));
  // Summed in 64 bits and saturated once, so that a large padding near the edge of the
  // coordinate space cannot wrap around.
  std::int64_t min_x = std::int64_t{display.bounds.min.x} + padding.left;
  const std::int64_t min_y = std::int64_t{display.bounds.min.y} + padding.top + top_inset;
  std::int64_t max_x = std::int64_t{display.bounds.max.x} - padding.right;
  std::int64_t max_y = std::int64_t{display.bounds.max.y} - padding.bottom;
  if (dock) {
    // A Dock without a known thickness takes no room.
    const std::int64_t size = dock->thickness().value_or(0);
    switch (dock->edge()) {
      case DockPosition::Edge::Bottom:
        max_y -= size;
        break;
      case DockPosition::Edge::Left:
        min_x += size;
        break;
      case DockPosition::Edge::Right:
        max_x -= size;
        break;
      case DockPosition::Edge::Hidden:
        break;
    }
  }
  const IRect usable{{saturate(min_x), saturate(min_y)}, {saturate(max_x), saturate(max_y)}};
  DROVIK_TRACE(kDisplayBoundsLog, "actual_display_bounds").kv("bounds", usable);
  return usable;
}

IRect area_below_menubar(const manager::display::Display& display) {
  IRect frame = display.bounds;
  const std::int32_t menubar = display.menubar_height_override.value_or(display.menubar_height);
  frame.min.y = saturate(std::int64_t{frame.min.y} + std::max(display.notch_height, menubar));
  return frame;
}

std::uint64_t area_on(const WideRect& r, const IRect& display) {
  // The overlap runs from the larger start to the smaller end. A rectangle from 0 to 100 and a
  // display from 60 to 200 share 100 - 60 = 40 points.
  const std::int64_t w = std::min<std::int64_t>(r.right, display.max.x) - std::max<std::int64_t>(r.left, display.min.x);
  const std::int64_t h = std::min<std::int64_t>(r.bottom, display.max.y) - std::max<std::int64_t>(r.top, display.min.y);
  // Both sides must be positive before they are multiplied, since two negative gaps would give a
  // positive area.
  return w > 0 && h > 0 ? static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) : 0;
}

bool reaches_another_display(const WideRect& rect, const IRect& own, std::span<const IRect> displays) {
  return std::ranges::any_of(displays, [&](const IRect& b) { return b != own && area_on(rect, b) > 0; });
}

bool larger_part_elsewhere(const WideRect& rect, const IRect& own, std::span<const IRect> displays) {
  const std::uint64_t here = area_on(rect, own);
  return std::ranges::any_of(displays, [&](const IRect& b) {
    if (b == own) return false;
    const std::uint64_t there = area_on(rect, b);
    // Without the first condition, a rectangle that touches no display would pass with 0 >= 0.
    return there > 0 && there >= here;
  });
}

std::optional<std::size_t> display_holding(const WideRect& rect, std::span<const IRect> displays) {
  if (displays.empty()) return std::nullopt;
  // The sides are already 64-bit, so adding two that came from 32-bit coordinates cannot overflow.
  const std::int64_t cx = (rect.left + rect.right) / 2;
  const std::int64_t cy = (rect.top + rect.bottom) / 2;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const IRect& d = displays[i];
    if (d.min.x <= cx && cx <= d.max.x && d.min.y <= cy && cy <= d.max.y) return i;
  }
  std::size_t best = 0;
  std::uint64_t most = 0;
  // The strict comparison keeps the earlier display when two hold equal areas.
  for (std::size_t i = 0; i < displays.size(); ++i)
    if (const std::uint64_t area = area_on(rect, displays[i]); area > most) {
      most = area;
      best = i;
    }
  if (most > 0) return best;
  // Off every display: the one across the shortest gap. Squared gaps of up to 2^33 points
  // overflow 64 bits, so they are compared as doubles.
  const auto gap = [](std::int64_t lo, std::int64_t hi, std::int32_t min, std::int32_t max) {
    // Zero where the two ranges meet, otherwise the distance between their nearest ends: 10 to 50
    // against 100 to 300 gives 100 - 50 = 50.
    return static_cast<double>(std::max<std::int64_t>({0, std::int64_t{min} - hi, lo - std::int64_t{max}}));
  };
  double least = 0;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const double dx = gap(rect.left, rect.right, displays[i].min.x, displays[i].max.x);
    const double dy = gap(rect.top, rect.bottom, displays[i].min.y, displays[i].max.y);
    const double distance = dx * dx + dy * dy;
    // The first display sets the mark, because no distance could fall below the initial 0.
    if (i == 0 || distance < least) {
      least = distance;
      best = i;
    }
  }
  return best;
}

std::int64_t width_ratio_reference(const manager::display::Display& display) { return wide_width(display.bounds); }

bool holds_point(const IRect& frame, manager::IVec2 point) {
  // With frames from 0 to 1000 and from 1000 to 2000 side by side, x = 1000 belongs to the second
  // alone. display_holding differs: it counts both edges as inside.
  return point.x >= frame.min.x && point.x < frame.max.x && point.y >= frame.min.y && point.y < frame.max.y;
}

}  // namespace drovik::ecs::layout
