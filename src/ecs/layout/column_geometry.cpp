#include "ecs/layout/column_geometry.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>

#include "ecs/layout/layout_strip.h"
#include "ecs/layout/saturate.h"
#include "log/log.h"

namespace drovik::ecs::layout {

namespace {

inline constexpr log::Target kColumnGeometryLog{"drovik::ecs::layout"};

// A size given corner to corner in either direction, as width and height.
std::optional<IVec2> current_size(LayoutStrip::SizeOf size_of, world::Entity e) {
  std::optional<IVec2> size = size_of(e);
  if (!size) return std::nullopt;
  auto magnitude = [](std::int32_t v) { return saturate(v < 0 ? -std::int64_t{v} : std::int64_t{v}); };
  return IVec2{magnitude(size->x), magnitude(size->y)};
}

// The rows of a column, each as its windows: a stack's rows, or the column's windows as its
// one row.
template <class F>
void for_each_row(const Column& column, F&& f) {
  if (const auto* stack = std::get_if<Stack>(&column)) {
    for (const StackItem& row : stack->rows) f(row.window_iter());
  } else {
    std::visit(
        [&](const auto& part) {
          using Part = std::decay_t<decltype(part)>;
          if constexpr (std::is_same_v<Part, Tabs>)
            f(std::span<const world::Entity>(part.windows));
          else if constexpr (!std::is_same_v<Part, Stack>)
            f(std::span<const world::Entity>(&part.window, 1));
        },
        static_cast<const Column::variant&>(column));
  }
}

// Walks the columns left to right with one size lookup per window. For each column with a
// live window it gives the column and its x, having filled `row_sizes` with the current size
// of each row's first window (nothing for an empty row or a first window that is not live).
// The columns are packed edge to edge, each as wide as its widest live window.
template <class F>
void walk_columns(const LayoutStrip& strip, LayoutStrip::SizeOf size_of,
                  std::vector<std::optional<IVec2>>& row_sizes, F&& visit) {
  std::int64_t x = 0;
  for (const Column& column : strip.columns) {
    row_sizes.clear();
    std::optional<std::int32_t> width;
    for_each_row(column, [&](std::span<const world::Entity> row) {
      row_sizes.emplace_back();
      for (std::size_t i = 0; i < row.size(); ++i) {
        const std::optional<IVec2> size = current_size(size_of, row[i]);
        if (!size) continue;
        width = std::max(width.value_or(0), size->x);
        if (i == 0) row_sizes.back() = size;
      }
    });
    // A column without a live window takes no room.
    if (!width) continue;
    visit(column, saturate(x));
    x += *width;
  }
}

}  // namespace

bool distribute_row_heights(std::span<const std::int32_t> heights, std::int32_t available,
                            std::vector<std::int32_t>& out) {
  out.clear();
  const std::size_t n = heights.size();
  if (n == 0) return true;
  const std::int64_t reserve_all = std::int64_t{kMinRowHeight} * static_cast<std::int64_t>(n);

  // Place the first k rows, for k from all of them down to one; the first k that fits is used.
  for (std::size_t k = n; k >= 1; --k) {
    std::int64_t left = available;
    std::int64_t reserve = reserve_all;
    bool fits = true;
    for (std::size_t i = 0; i < k; ++i) {
      if (heights[i] < left) {
        left -= heights[i];
      } else if (left >= reserve) {
        left = 0;
      } else {
        fits = false;
        break;
      }
      reserve -= kMinRowHeight;
    }
    if (!fits) continue;

    std::int64_t rest = available;
    for (std::size_t i = 0; i + 1 < k; ++i) {
      out.push_back(heights[i]);
      rest -= heights[i];
    }
    if (k == n) {
      out.push_back(saturate(rest));
      return true;
    }
    const std::int64_t share = rest / static_cast<std::int64_t>(n - k + 1);
    if (share < kMinRowHeight) {
      out.clear();
      return false;
    }
    out.resize(n, saturate(share));
    return true;
  }
  return false;
}

void LayoutStrip::column_positions(SizeOf size_of, util::FunctionRef<void(const Column&, std::int32_t)> visit) const {
  DROVIK_TRACE(kColumnGeometryLog, "column_positions");
  std::vector<std::optional<IVec2>> row_sizes;
  walk_columns(*this, size_of, row_sizes, [&](const Column& column, std::int32_t x) { visit(column, x); });
}

void LayoutStrip::relative_positions(SizeOf size_of, std::int32_t layout_strip_height,
                                     util::FunctionRef<void(world::Entity, const IRect&)> visit) const {
  DROVIK_TRACE(kColumnGeometryLog, "relative_positions").kv("layout_strip_height", layout_strip_height);
  std::vector<std::optional<IVec2>> row_sizes;
  std::vector<std::int32_t> live_heights;
  std::vector<std::int32_t> heights;
  walk_columns(*this, size_of, row_sizes, [&](const Column& column, std::int32_t x) {
    // The top window is the first window of the first row. Without it the column keeps its
    // room but gets no places.
    if (row_sizes.empty() || !row_sizes.front()) return;
    const std::int32_t right = saturate(std::int64_t{x} + row_sizes.front()->x);
    auto place_row = [&](std::span<const world::Entity> row, std::int32_t y, std::int32_t height) {
      const IRect rect{{x, y}, {right, saturate(std::int64_t{y} + height)}};
      for (world::Entity e : row) visit(e, rect);
    };

    // A row whose first window is not live gets no place, no height and no room.
    const auto* stack = std::get_if<Stack>(&column);
    if (stack && is_tabbed_stack(*stack)) {
      for (std::size_t r = 0; r < stack->rows.size(); ++r) {
        if (row_sizes[r]) place_row(stack->rows[r].window_iter(), 0, layout_strip_height);
      }
      return;
    }

    live_heights.clear();
    for (const std::optional<IVec2>& size : row_sizes) {
      if (size) live_heights.push_back(size->y);
    }
    if (!distribute_row_heights(live_heights, layout_strip_height, heights)) return;
    // Heights go to the live rows in order, so a row of a gone window shifts nobody's height.
    std::size_t row = 0;
    std::size_t next = 0;
    std::int64_t y = 0;
    for_each_row(column, [&](std::span<const world::Entity> windows) {
      if (!row_sizes[row++]) return;
      const std::int32_t height = heights[next++];
      place_row(windows, saturate(y), height);
      y += height;
    });
  });
}

}  // namespace drovik::ecs::layout
