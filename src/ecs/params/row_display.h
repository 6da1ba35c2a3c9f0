#pragma once
// The display that holds a window's row. A window's width ratio is a share of that display's
// width, whichever display is active when the ratio is taken or applied: measured against the
// active display, a window on a display of another width comes back at another width. Also
// whether a row's display shows the row's space.

#include <cstdint>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "world/world.h"

namespace drovik::ecs::params {

using RowStrips = world::Query<world::Ref<layout::LayoutStrip>, world::Ref<world::Parent>>;
using RowDisplays = world::Query<world::Ref<manager::display::Display>, std::optional<world::Ref<DockPosition>>>;

// A display with its Dock.
struct DisplayWithDock {
  const manager::display::Display& display;
  std::optional<DockPosition> dock;
};

// The display whose row holds `window`; nothing for a window of no row on a display.
inline std::optional<DisplayWithDock> row_display(const RowStrips& strips, const RowDisplays& displays,
                                                  world::Entity window) {
  for (const auto& [strip, parent] : strips) {
    if (!strip->contains(window)) continue;
    const auto found = displays.get(parent->get());
    if (!found) continue;
    const auto& [display, dock] = *found;
    return DisplayWithDock{*display, dock ? std::optional<DockPosition>(**dock) : std::nullopt};
  }
  return std::nullopt;
}

// Whether the display entity shows the space, as the OS says. A display the OS cannot say of, or
// an entity that is no display, is taken to show it.
inline bool display_shows_space(const RowDisplays& displays, const manager::WindowManagerApi* window_manager,
                                world::Entity display, std::uint64_t space) {
  const auto found = displays.get(display);
  if (!found || window_manager == nullptr) return true;
  const Result<std::uint64_t> shown = window_manager->active_display_space(std::get<0>(*found)->id);
  return !shown || *shown == space;
}

// The display of every window that a row on a display holds, by window.
inline std::unordered_map<world::Entity, const manager::display::Display*> row_displays(const RowStrips& strips,
                                                                                        const RowDisplays& displays) {
  std::unordered_map<world::Entity, const manager::display::Display*> out;
  for (const auto& [strip, parent] : strips) {
    const auto found = displays.get(parent->get());
    if (!found) continue;
    const manager::display::Display& display = *std::get<0>(*found);
    for (const world::Entity window : strip->all_windows()) out.emplace(window, &display);
  }
  return out;
}

}  // namespace drovik::ecs::params
