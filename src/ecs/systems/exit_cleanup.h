#pragma once
// At exit, every window is undimmed and put where the user can reach it once the window manager
// has gone: centred on the display that holds its centre (the first display when none does),
// shrunk to nine tenths of that display in each dimension it overflows. Only the OS windows
// change; the world's components stay as they are.

#include <optional>

#include "ecs/geometry.h"
#include "manager/display/display.h"
#include "manager/types.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"
#include "overlay/overlay.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::systems {

// Where one window is put at exit, among the usable rectangles of the displays (none: it stays).
struct ExitPlacement {
  IVec2 origin;
  IVec2 size;
  // The size differs from the window's, which is then resized.
  bool resized = false;
};
std::optional<ExitPlacement> exit_placement(const manager::IRect& frame, const std::vector<manager::IRect>& displays);

// A display's rectangle below its menu bar or notch, whichever is taller.
manager::IRect exit_display_rect(const manager::display::Display& display);

// Acts once per exit request of the frame; the overlay windows go as well.
void cleanup_on_exit(world::MessageReader<world::AppExit> exits,
                     world::Query<world::Mut<manager::windows::Window>> windows,
                     world::Query<world::Ref<manager::display::Display>> displays,
                     world::Res<manager::WindowManager> window_manager,
                     std::optional<world::MainResMut<overlay::OverlayManager>> overlays);

}  // namespace drovik::ecs::systems
