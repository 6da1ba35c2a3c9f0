/*
 * Diagnostic output goes through the fmt formatters, so it matches the display text.
 */
#include "world/entity.h"

#include "util/debug.h"

namespace drovik::world {

void debug_fmt(util::DebugWriter& w, Entity e) { w.raw(fmt::format("{}", e)); }

void debug_fmt(util::DebugWriter& w, SystemId id) { w.raw(fmt::format("{}", id)); }

}  // namespace drovik::world
