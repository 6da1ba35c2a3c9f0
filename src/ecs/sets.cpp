/*
 * Turns a set of each frame stage into its name for debug output, using the enumerator's value as
 * the index into a constant table.
 */
#include "ecs/sets.h"

#include <array>
#include <string_view>

#include "util/debug.h"

namespace drovik::ecs {

void debug_fmt(util::DebugWriter& w, PreUpdateSet set) {
  static constexpr std::array<std::string_view, 3> names = {"Pump", "Demux", "Dispatch"};
  // The index is not range-checked, so the value must be a declared enumerator.
  w.raw(names[static_cast<std::size_t>(set)]);
}

void debug_fmt(util::DebugWriter& w, UpdateSet set) {
  // Follows the enum's declaration order: Layout has value 5 and picks the sixth entry, so a set
  // inserted or moved there must change here too.
  static constexpr std::array<std::string_view, 7> names = {"Input",     "Events", "Spawn",       "Focus",
                                                            "Workspace", "Layout", "Housekeeping"};
  w.raw(names[static_cast<std::size_t>(set)]);
}

void debug_fmt(util::DebugWriter& w, PostUpdateSet set) {
  static constexpr std::array<std::string_view, 3> names = {"Animate", "Ui", "Bookkeeping"};
  w.raw(names[static_cast<std::size_t>(set)]);
}

}  // namespace drovik::ecs
