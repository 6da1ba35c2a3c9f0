/*
 * Writes a float pair as debug text: its name, then x and y in that order.
 */
#include "ecs/geometry.h"

#include "util/debug.h"

namespace drovik::ecs {

void debug_fmt(util::DebugWriter& w, Vec2 v) { w.debug_tuple("Vec2").field(v.x).field(v.y).finish(); }

}  // namespace drovik::ecs
