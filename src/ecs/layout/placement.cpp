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
  // in view, at the display's edge; one that straddles an edge keeps its real place while the
  // larger part of it is on its own display, as the OS then draws it there. The windows of a
  // parked row all go to the corner past the right edge the row is parked at.
  enum class Side : std::uint8_t { None, Left, Right };
  Side side = Side::None;
  bool hung = false;
  if (right <= usable.min.x + hp) {
    side = Side::Left;
  } else if (in.parked_row || left >= usable.max.x - hp) {
    side = Side::Right;
  } else if (larger_part_elsewhere(WideRect{left, top, right, bottom}, in.display, in.displays)) {
    side = left + right < std::int64_t{in.display.min.x} + in.display.max.x ? Side::Left : Side::Right;
  }

  // A parked window is moved down to show less of its height; not the rows of a stack, nor the
  // windows of a strip that is being swiped.
  if (side != Side::None && !in.scrolling && !in.stacked) {
    const auto offset =
        util::saturating_round<std::int32_t>((1.0 - options.sliver_height) * static_cast<double>(usable_height) * 0.5);
    top += offset;
    bottom += offset;
  }
  const std::int64_t limit = std::int64_t{usable.max.y} - kBottomGuard;
  std::int64_t y = std::min(top, limit);

  // A sliver goes to the edge it went past unless another display adjoins that edge where the
  // window stands, then to the opposite edge; with displays on both sides it hangs from the guard
  // line, wholly inside its display.
  const std::int64_t height = bottom - top;
  auto adjoined = [&](Side s) { return edge_adjoined(in.display, s == Side::Right, y, y + height, in.displays); };
  if (side != Side::None && adjoined(side)) {
    const Side opposite = side == Side::Left ? Side::Right : Side::Left;
    if (!adjoined(opposite)) {
      side = opposite;
    } else {
      hung = true;
    }
  }
  std::int64_t x = left;
  if (hung) {
    x = side == Side::Left ? std::int64_t{in.display.min.x} : std::int64_t{in.display.max.x} - width;
    y = limit;
  } else if (side == Side::Left) {
    x = std::int64_t{usable.min.x} - options.padding.left + options.sliver_width + hp - width;
  } else if (side == Side::Right) {
    x = std::int64_t{usable.max.x} + options.padding.right - options.sliver_width - hp;
  }

  Placement out;
  out.position = IVec2{saturate(x), saturate(y)};
  if (!in.resizing) {
    const IVec2 bounds{saturate(width), saturate(height)};
    if (bounds != in.bounds) out.bounds = bounds;
  }
  if (out.position == in.position) return out;

  // Only vertical travel decides: a move across the guard line (a row parked or brought back)
  // or longer than the jump limit is a row switch, animated only when the user asked for it.
  const bool fast = in.scrolling || in.snap;
  const auto row_switch = options.virtual_workspace_animations ? Placement::Move::Animated : Placement::Move::Direct;
  if (y < limit && in.position.y < limit) {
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

bool parks_at_left(const IRect& usable, const IRect& display, std::span<const IRect> displays) {
  const std::int64_t guard = std::int64_t{usable.max.y} - kBottomGuard;
  return edge_adjoined(display, true, guard, display.max.y, displays) &&
         !edge_adjoined(display, false, guard, display.max.y, displays);
}

}  // namespace drovik::ecs::layout
