#pragma once
// How the rows of a stacked column share the usable height of their display.

#include <cstdint>
#include <span>
#include <vector>

namespace drovik::ecs::layout {

// The least height a row is given when it has to give up its own height for a share.
inline constexpr std::int32_t kMinRowHeight = 200;

// The heights of a column's live rows, whose current heights (not negative) are `heights`, top
// to bottom, in `available` points, written to `out`. The rows keep their own heights and the
// last row takes what is left; when that does not work out, fewer rows from the top keep
// theirs and the others share the rest equally. kMinRowHeight is consulted only where a row
// does not fit in what is left, so a last row that fits may end up lower. False when the
// share would fall below kMinRowHeight, or nothing fits: the column then keeps its previous
// geometry.
bool distribute_row_heights(std::span<const std::int32_t> heights, std::int32_t available,
                            std::vector<std::int32_t>& out);

}  // namespace drovik::ecs::layout
