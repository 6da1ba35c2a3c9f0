#pragma once
// At exit, every window is undimmed and put where the user can reach it once the window manager
// has gone: centred on its own display, shrunk to nine tenths of that display in each dimension
// it overflows. A window's own display is its row's, else the one that holds its centre, else
// the larger part of it, else the nearest: a window waiting out of view stays on its display,
// and so in its space. Only the OS windows change; the world's components stay as they are.

#include <cstddef>
#include <optional>
#include <vector>

#include "ecs/geometry.h"
#include "ecs/layout/layout_strip.h"
#include "manager/display/display.h"
#include "manager/types.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"
#include "overlay/overlay.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::systems {

// Where one window is put at exit, among the usable rectangles of the displays (none: it stays):
// on `row_display`, the index of its row's display when it has one, else on the display that
// holds it.
struct ExitPlacement {
  IVec2 origin;
  IVec2 size;
  // The size differs from the window's, which is then resized.
  bool resized = false;
};
std::optional<ExitPlacement> exit_placement(const manager::IRect& frame, const std::vector<manager::IRect>& displays,
                                            std::optional<std::size_t> row_display = std::nullopt);

// A display's rectangle below its menu bar or notch, whichever is taller.
manager::IRect exit_display_rect(const manager::display::Display& display);

// Acts once per exit request of the frame; the overlay windows go as well.
void cleanup_on_exit(world::MessageReader<world::AppExit> exits,
                     world::Query<world::Entity, world::Mut<manager::windows::Window>> windows,
                     world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
                     world::Query<world::Ref<layout::LayoutStrip>, world::Ref<world::Parent>> strips,
                     world::Res<manager::WindowManager> window_manager,
                     std::optional<world::MainResMut<overlay::OverlayManager>> overlays);

}  // namespace drovik::ecs::systems
