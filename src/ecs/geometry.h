#pragma once
// The world's vector types: integer two-vectors in screen points for positions and sizes, and
// float pairs for spring state. The integer vector is the one the OS interfaces take, so
// positions and sizes pass to windows unchanged.

#include <cstdint>

#include "manager/types.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::ecs {

// x, y (or width, height), in screen points; prints as IVec2(96, 78).
using manager::IVec2;

struct Vec2 {
  float x = 0;
  float y = 0;
  friend constexpr bool operator==(Vec2, Vec2) = default;
};

// Vec2(1.5, -2.0)
void debug_fmt(util::DebugWriter& w, Vec2 v);

}  // namespace drovik::ecs
