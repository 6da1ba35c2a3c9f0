#include "ecs/layout/placement.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "ecs/layout/saturate.h"
#include "util/numbers.h"

namespace drovik::ecs::layout {

std::optional<Placement> place_window(const PlacementInput& in, const PlacementOptions& options) {
  const IRect& usable = in.usable;
  const std::int64_t usable_height = wide_height(usable);
  // Vertical moves up to this far are animated; longer ones are row switches.
  const std::int64_t jump_limit = (8 * usable_height) / 10;
  if (jump_limit < 0) return std::nullopt;

  const std::int64_t hp = in.horizontal_padding;
  const std::int64_t x0 = in.layout_position.x;
  const std::int64_t x1 = x0 + in.size.x;
  const std::int64_t y0 = in.layout_position.y;
  const std::int64_t y1 = y0 + in.size.y;
  const std::int64_t width = std::abs(x1 - x0);
  const std::int64_t left = std::min(x0, x1) + in.origin.x;
  const std::int64_t right = std::max(x0, x1) + in.origin.x;
  std::int64_t top = std::min(y0, y1) + in.origin.y;
  std::int64_t bottom = std::max(y0, y1) + in.origin.y;

  // A window wholly beyond an edge keeps sliver_width points of its body (inside its padding)
  // in view, at the display's edge; one that straddles an edge the screen clips keeps its real
  // place.
  const std::int64_t limit = std::int64_t{usable.max.y} - kBottomGuard;
  std::int64_t x = left;
  bool parked = true;
  // Past an edge another display adjoins, a sliver's body would be drawn on that display: the
  // window stays on its own, hanging from the bottom guard line instead.
  const bool over_left = in.shared_left && left < *in.shared_left;
  const bool over_right = in.shared_right && right > *in.shared_right;
  if (over_left || over_right) {
    x = over_left ? std::int64_t{*in.shared_left} : std::int64_t{*in.shared_right} - width;
    const std::int64_t drop = std::max<std::int64_t>(limit - top, 0);
    top += drop;
    bottom += drop;
  } else if (right <= usable.min.x + hp) {
    x = std::int64_t{usable.min.x} - options.padding.left + options.sliver_width + hp - width;
  } else if (left >= usable.max.x - hp) {
    x = std::int64_t{usable.max.x} + options.padding.right - options.sliver_width - hp;
  } else {
    parked = false;
  }

  // A parked window is moved down to show less of its height; not the rows of a stack, nor the
  // windows of a strip that is being swiped.
  if (parked && !over_left && !over_right && !in.scrolling && !in.stacked) {
    const auto offset =
        util::saturating_round<std::int32_t>((1.0 - options.sliver_height) * static_cast<double>(usable_height) * 0.5);
    top += offset;
    bottom += offset;
  }

  const std::int64_t y = std::min(top, limit);

  Placement out;
  out.position = IVec2{saturate(x), saturate(y)};
  if (!in.resizing) {
    const IVec2 bounds{saturate(width), saturate(bottom - top)};
    if (bounds != in.bounds) out.bounds = bounds;
  }
  if (out.position == in.position) return out;

  // Only vertical travel decides: a move across the guard line (a row parked or brought back)
  // or longer than the jump limit is a row switch, animated only when the user asked for it.
  const bool fast = in.scrolling || in.snap;
  const auto row_switch = options.virtual_workspace_animations ? Placement::Move::Animated : Placement::Move::Direct;
  if (top < limit && in.position.y < limit) {
    if (fast) {
      out.move = Placement::Move::Direct;
    } else {
      const std::int64_t dy = std::abs(std::int64_t{out.position.y} - in.position.y);
      out.move = dy <= jump_limit ? Placement::Move::Animated : row_switch;
    }
  } else {
    out.move = fast ? Placement::Move::Direct : row_switch;
  }
  return out;
}

}  // namespace drovik::ecs::layout
