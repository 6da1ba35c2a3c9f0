#pragma once
// Which window of a strip lies in a direction from another: shared by the focus commands and
// the row commands, which try a stack neighbour before switching rows.

#include <cstdint>
#include <optional>

#include "ecs/layout/layout_strip.h"
#include "types/commands.h"
#include "world/entity.h"

namespace drovik::ecs::layout {

// The visible window of the column at `index`; none past the last column.
std::optional<world::Entity> visible_window_at(const LayoutStrip& strip, std::uint64_t index);

// The window of the same strip in `direction` from `window`: North and South move between the
// rows of a stack, West and East by one column, First, Last and Nth to a column's visible window
// (which may be `window` itself). None when the strip does not hold the window or nothing lies
// there.
std::optional<world::Entity> window_in_direction(const types::commands::Direction& direction, world::Entity window,
                                                 const LayoutStrip& strip);

}  // namespace drovik::ecs::layout
