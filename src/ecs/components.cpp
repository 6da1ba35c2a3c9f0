/*
 * Writes the Dock position and the unmanaged reason as text. Each name table is indexed by the
 * enum's numeric value, so it must keep the enum's order and grow with it.
 */
#include "ecs/components.h"

#include <array>
#include <string_view>

#include "util/debug.h"

namespace drovik::ecs {

void debug_fmt(util::DebugWriter& w, const DockPosition& dock) {
  static constexpr std::array<std::string_view, 4> names = {"Bottom", "Left", "Right", "Hidden"};
  const std::string_view name = names[static_cast<std::size_t>(dock.edge())];
  if (auto thickness = dock.thickness()) w.debug_tuple(name).field(*thickness).finish();
  else w.raw(name);
}

void debug_fmt(util::DebugWriter& w, Unmanaged reason) {
  static constexpr std::array<std::string_view, 3> names = {"Floating", "Minimized", "Hidden"};
  w.raw(names[static_cast<std::size_t>(reason)]);
}

}  // namespace drovik::ecs
