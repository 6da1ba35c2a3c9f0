/*
 * Feeds the geometry values to the debug writer, the rectangle handing its corners on as nested
 * points.
 */
#include "manager/types.h"

#include "util/debug.h"

namespace drovik::manager {

void debug_fmt(util::DebugWriter& w, IVec2 v) { w.debug_tuple("IVec2").field(v.x).field(v.y).finish(); }

void debug_fmt(util::DebugWriter& w, const IRect& r) {
  w.debug_struct("IRect").field("min", r.min).field("max", r.max).finish();
}

}  // namespace drovik::manager
