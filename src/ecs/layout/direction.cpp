/*
 * Finds the window a direction leads to by first locating the starting window's column. North and
 * South stay within that column's stack, West and East ask the strip for its neighbour, and the
 * rest pick a column by position. Nothing wraps around: a step past an end gives none.
 */
#include "ecs/layout/direction.h"

#include <algorithm>
#include <cstddef>
#include <variant>

namespace drovik::ecs::layout {

namespace {

using types::commands::Direction;

// The window of the stack row next to the window's, `step` rows down; none outside a stack.
std::optional<world::Entity> stack_row_neighbour(const Column& column, world::Entity window, int step) {
  const auto* stack = std::get_if<Stack>(&column);
  if (!stack) return std::nullopt;
  const auto& rows = stack->rows;
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.contains(window); });
  if (row == rows.end()) return std::nullopt;
  const auto index = row - rows.begin();
  // Both values are signed, so a step of -1 from row 0 gives -1 and fails the range check below
  // instead of wrapping to a huge index.
  const auto target = index + step;
  if (target < 0 || target >= static_cast<std::ptrdiff_t>(rows.size())) return std::nullopt;
  return rows[static_cast<std::size_t>(target)].first();
}

}  // namespace

std::optional<world::Entity> visible_window_at(const LayoutStrip& strip, std::uint64_t index) {
  // Compared in 64 bits before the cast below narrows the index.
  if (index >= strip.columns.size()) return std::nullopt;
  return strip.columns[static_cast<std::size_t>(index)].top();
}

std::optional<world::Entity> window_in_direction(const Direction& direction, world::Entity window,
                                                 const LayoutStrip& strip) {
  const auto index = strip.index_of(window);
  // A window outside the strip ends the search even for First, Last and Nth, which do not need its
  // column.
  if (!index) return std::nullopt;
  switch (direction.kind()) {
    case Direction::North: return stack_row_neighbour(strip.columns[*index], window, -1);
    case Direction::South: return stack_row_neighbour(strip.columns[*index], window, +1);
    case Direction::West: return strip.left_neighbour(window);
    case Direction::East: return strip.right_neighbour(window);
    case Direction::First: return visible_window_at(strip, 0);
    case Direction::Last:
      return strip.columns.empty() ? std::nullopt : visible_window_at(strip, strip.columns.size() - 1);
    // The position serves directly as an index counted from zero.
    case Direction::Nth: return visible_window_at(strip, direction.position());
  }
  return std::nullopt;
}

}  // namespace drovik::ecs::layout
