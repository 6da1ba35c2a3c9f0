#include "ecs/layout/placement.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <span>

#include "ecs/layout/saturate.h"
#include "util/numbers.h"

namespace drovik::ecs::layout {

namespace {

enum class Side : std::uint8_t { None, Left, Right };

Side opposite(Side s) { return s == Side::Left ? Side::Right : Side::Left; }

// Where a window parked past `side` waits: `rect` is where it would stand, moved to the place
// chosen. The places are tried from the one that shows least: for a parked row the bottom
// corners, then (a display below) the side edges at the row's height, then (neighbours on both
// sides) hanging below the bottom edge; for a window out of view the edge it went past, the
// opposite edge, then hanging below. The first that reaches no other display wins; failing that,
// the first that leaves most of the window on its own display. Failing that too (displays on both
// sides and below), the window waits on its display where the shown row covers it most: at the
// top of the usable area, as the row's windows stand; a parked row's at the left edge, where a
// row starts; a window out of view at the edge it went past, where its row runs on.
WideRect park(const PlacementInput& in, const PlacementOptions& options, Side side, const WideRect& rect) {
  const IRect& usable = in.usable;
  const IRect& display = in.display;
  const std::int64_t width = rect.right - rect.left;
  const std::int64_t height = rect.bottom - rect.top;
  const std::int64_t hp = in.horizontal_padding;
  const std::int64_t limit = std::int64_t{usable.max.y} - kBottomGuard;
  // sliver_width points of the body, inside its padding, show at the edge of `area`.
  auto edge_x = [&](Side s, const IRect& area) {
    return s == Side::Left ? std::int64_t{area.min.x} - options.padding.left + options.sliver_width + hp - width
                           : std::int64_t{area.max.x} + options.padding.right - options.sliver_width - hp;
  };
  // A parked row waits at the display's edge even where a Dock at the side covers it; a window
  // out of view shows its sliver beside the Dock.
  const IRect& parking = in.parking_area.value_or(usable);
  auto row_x = [&](Side s) { return edge_x(s, parking); };
  auto view_x = [&](Side s) { return edge_x(s, usable); };
  // Hanging below the display, it shows in the strip under the usable area (bottom padding, Dock),
  // off the shown windows: one point where there is no such strip, never more than the guard's.
  const std::int64_t under = std::int64_t{display.max.y} - usable.max.y;
  const std::int64_t shows = std::clamp<std::int64_t>(under, 1, kBottomGuard);
  const std::int64_t hang_y = std::max(limit, std::int64_t{display.max.y} - shows);
  auto hang_x = [&](Side s) { return s == Side::Left ? std::int64_t{display.min.x} : display.max.x - width; };
  // A parked row's windows stand below the display; at a side edge they keep the height they
  // have in the row, whose origin is the usable area's top less its padding.
  const std::int64_t own_y =
      in.parked_row ? std::int64_t{usable.min.y} - options.padding.top + (rect.top - in.origin.y) : rect.top;
  const std::int64_t edge_y = std::min(own_y, limit);

  struct Spot {
    std::int64_t x, y;
  };
  const Side other = opposite(side);
  const Spot row_spots[] = {{row_x(side), limit},   {row_x(other), limit},  {row_x(side), edge_y},
                            {row_x(other), edge_y}, {hang_x(side), hang_y}, {hang_x(other), hang_y}};
  const Spot window_spots[] = {
      {view_x(side), edge_y}, {view_x(other), edge_y}, {hang_x(side), hang_y}, {hang_x(other), hang_y}};
  const std::span<const Spot> spots = in.parked_row ? std::span<const Spot>(row_spots) : window_spots;
  auto at = [&](const Spot& s) { return WideRect{s.x, s.y, s.x + width, s.y + height}; };
  for (const Spot& s : spots)
    if (!reaches_another_display(at(s), display, in.displays)) return at(s);
  for (const Spot& s : spots)
    if (!larger_part_elsewhere(at(s), display, in.displays)) return at(s);
  const std::int64_t behind_x =
      in.parked_row || side == Side::Left ? std::int64_t{usable.min.x} : std::int64_t{usable.max.x} - width;
  return at(Spot{behind_x, usable.min.y});
}

}  // namespace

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

  // A window wholly beyond an edge is parked; one that straddles an edge keeps its real place
  // while the larger part of it is on its own display, as the OS then draws it there. The windows
  // of a parked row are all parked, from the right.
  Side side = Side::None;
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
  std::int64_t x = left;
  std::int64_t y = std::min(top, limit);
  if (side != Side::None) {
    const WideRect parked = park(in, options, side, WideRect{left, top, right, bottom});
    x = parked.left;
    y = parked.top;
  }
  const std::int64_t height = bottom - top;

  Placement out;
  out.waiting = side != Side::None;
  out.position = IVec2{saturate(x), saturate(y)};
  if (!in.resizing) {
    const IVec2 bounds{saturate(width), saturate(height)};
    if (bounds != in.bounds) out.bounds = bounds;
  }
  if (out.position == in.position) return out;

  // Only vertical travel decides: a move across the guard line (a row parked or brought back)
  // or longer than the jump limit is a row switch, animated only when the user asked for it; so
  // is every move of a parked row's window, wherever the row waits.
  const bool fast = in.scrolling || in.snap;
  const auto row_switch = options.virtual_workspace_animations ? Placement::Move::Animated : Placement::Move::Direct;
  if (!in.parked_row && y < limit && in.position.y < limit) {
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
  // Where a parked row's window as large as the usable area would wait.
  PlacementInput probe;
  probe.usable = usable;
  probe.display = display;
  probe.displays = displays;
  probe.parked_row = true;
  probe.size = probe.bounds = IVec2{saturate(wide_width(usable)), saturate(wide_height(usable))};
  probe.origin = IVec2{display.max.x, display.max.y};
  const std::optional<Placement> placed = place_window(probe, PlacementOptions{});
  return placed && placed->position.x < usable.min.x;
}

}  // namespace drovik::ecs::layout
