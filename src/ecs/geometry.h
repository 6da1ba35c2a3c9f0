#pragma once
// The world's vector types: integer two-vectors in screen points for positions and sizes, and
// float pairs for spring state.

#include <cstdint>

namespace drovik::util {
class DebugWriter;
}

namespace drovik::ecs {

// x, y (or width, height), in screen points.
struct IVec2 {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend constexpr bool operator==(IVec2, IVec2) = default;
};

// IVec2(96, 78)
void debug_fmt(util::DebugWriter& w, IVec2 v);

struct Vec2 {
  float x = 0;
  float y = 0;
  friend constexpr bool operator==(Vec2, Vec2) = default;
};

// Vec2(1.5, -2.0)
void debug_fmt(util::DebugWriter& w, Vec2 v);

}  // namespace drovik::ecs
