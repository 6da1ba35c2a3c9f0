#pragma once
// The strip component of one workspace row. The layout module owns it and gives it its
// columns and operations; the world model only needs the row's identity to spawn it.

#include <cstdint>

namespace drovik::ecs::layout {

struct LayoutStrip {
  // The native space the row belongs to.
  std::uint64_t id = 0;
  // The row within the space; 0 is the first.
  std::uint32_t virtual_index = 0;
};

}  // namespace drovik::ecs::layout
