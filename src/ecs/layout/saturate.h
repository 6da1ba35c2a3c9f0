#pragma once
// Geometry is 32-bit with 64-bit intermediates; results are saturated back, never wrapped.

#include <algorithm>
#include <cstdint>
#include <limits>

#include "manager/types.h"

namespace drovik::ecs::layout {

inline std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Width and height without wrapping: the corners may lie the whole 32-bit range apart.
inline std::int64_t wide_width(const manager::IRect& r) { return std::int64_t{r.max.x} - r.min.x; }
inline std::int64_t wide_height(const manager::IRect& r) { return std::int64_t{r.max.y} - r.min.y; }

}  // namespace drovik::ecs::layout
