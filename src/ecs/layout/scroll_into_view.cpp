/*
 * Works out where a strip's origin must go for a window to be seen, in 64-bit steps saturated to
 * 32 bits at the end. A reshuffle decides first whether a hand-set offset stands, then picks a
 * screen x for the window, clamps it and subtracts the window's place in the strip to get an
 * origin. The plain scroll into view clamps to the same range, on both axes.
 */
#include "ecs/layout/scroll_into_view.h"

#include <algorithm>
#include <cstdlib>

#include "ecs/layout/saturate.h"

namespace drovik::ecs::layout {

namespace {

constexpr std::int64_t kWidthTolerance = 2;

struct Range {
  std::int64_t lo;
  std::int64_t hi;
  bool holds(std::int64_t v) const { return lo <= v && v <= hi; }
  std::int64_t clamp(std::int64_t v) const { return std::clamp(v, lo, hi); }
};

// Where a window of that extent may start so that the clamp leaves it alone: wholly inside,
// or, when wider than the viewport, covering it.
Range placement(std::int32_t min, std::int32_t max, std::int32_t extent) {
  // In a viewport from 0 to 1000, a window 300 wide may start at 0 to 700, one 1200 wide at -200
  // to 0. Ordering the two ends keeps lo <= hi, which std::clamp requires.
  const std::int64_t far = std::int64_t{max} - extent;
  return {std::min<std::int64_t>(min, far), std::max<std::int64_t>(min, far)};
}

}  // namespace

StripSignature strip_signature(const LayoutStrip& strip, const params::Windows& windows) {
  StripSignature out;
  for (const world::Entity window : strip.all_columns()) {
    const std::optional<params::WindowLayout> layout = windows.layout(window);
    if (!layout) continue;
    out.emplace_back(window, layout->resize ? layout->resize->x : layout->bounds.x);
  }
  return out;
}

bool signatures_match(const StripSignature& recorded, const StripSignature& current) {
  // Passing both ends compares lengths too, so an added or removed column is a mismatch.
  return std::equal(recorded.begin(), recorded.end(), current.begin(), current.end(),
                    [](const auto& a, const auto& b) {
                      return a.first == b.first && std::llabs(std::int64_t{a.second} - b.second) <= kWidthTolerance;
                    });
}

ReshuffleOutcome reshuffle_origin(const ReshuffleInput& in) {
  const manager::IRect& v = in.viewport;
  const std::int64_t w = in.size.x;
  const std::int64_t left = std::int64_t{in.target.x} + in.layout_position.x;
  const std::int64_t right = left + w;
  const std::int64_t top = std::int64_t{in.target.y} + in.layout_position.y;
  const std::int64_t visible =
      in.parked_elsewhere
          ? 0
          : std::max<std::int64_t>(0, std::min<std::int64_t>(right, v.max.x) - std::max<std::int64_t>(left, v.min.x));
  const Range xs = placement(v.min.x, v.max.x, in.size.x);
  const Range ys = placement(v.min.y, v.max.y, in.size.y);

  ReshuffleOutcome out;
  // Returns before the manual check, so a hand-set offset survives.
  if (in.keep_out_of_view && visible < w) {
    out.kind = ReshuffleOutcome::Kind::LeaveAlone;
    return out;
  }
  if (in.manual) {
    if (!in.resizing && in.manual_matches && xs.holds(left) && ys.holds(top)) {
      out.kind = ReshuffleOutcome::Kind::KeepManual;
      return out;
    }
    // Stays set even when the outcome below is LeaveAlone; the caller drops the offset before it
    // looks at the kind.
    out.drop_manual = true;
  }

  std::int64_t x = left;
  if (in.auto_center) {
    x = (std::int64_t{in.display_frame.min.x} + in.display_frame.max.x) / 2 - w / 2;
  } else if (in.resizing) {
    x = std::int64_t{in.anchor} - w / 2;
  }
  std::int64_t origin_x = xs.clamp(x) - in.layout_position.x;

  // A strip that does not slide continuously shows no empty space past either end.
  if (!in.auto_center && !in.continuous && in.used_width) {
    // With 1500 used in a viewport from 0 to 1000 the origin stays within -500 to 0; with 800
    // used, lo is 200, above hi, and the strip is not clamped.
    const Range ends{std::int64_t{v.max.x} - *in.used_width, v.min.x};
    if (ends.lo < ends.hi) origin_x = ends.clamp(origin_x);
  }
  out.origin = IVec2{saturate(origin_x), v.min.y};

  if (in.hidden_ratio > 0 && !in.resizing) {
    const double hidden = 1.0 - static_cast<double>(visible) / static_cast<double>(std::max<std::int64_t>(w, 1));
    const std::int64_t distance = std::llabs(std::int64_t{in.position.x} - out.origin.x);
    // A 400 wide window showing 300 is 0.25 hidden: at a ratio of 0.3 it stays put if the strip
    // would travel at most 100.
    if (hidden <= in.hidden_ratio && w - visible >= distance) {
      out.kind = ReshuffleOutcome::Kind::LeaveAlone;
      return out;
    }
  }
  out.kind = ReshuffleOutcome::Kind::Move;
  return out;
}

IVec2 ensure_visible_origin(const manager::IRect& viewport, IVec2 target, IVec2 layout_position, IVec2 size) {
  const auto axis = [](std::int32_t min, std::int32_t max, std::int32_t origin, std::int32_t offset,
                       std::int32_t extent) {
    const std::int64_t place = std::int64_t{origin} + offset;
    // A window already in range gives back the target, which the caller takes as nothing to do.
    return saturate(placement(min, max, extent).clamp(place) - offset);
  };
  return IVec2{axis(viewport.min.x, viewport.max.x, target.x, layout_position.x, size.x),
               axis(viewport.min.y, viewport.max.y, target.y, layout_position.y, size.y)};
}

}  // namespace drovik::ecs::layout
