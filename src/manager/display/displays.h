#pragma once
// The displays and their native spaces as the window server describes them, through the
// program's main connection: the four display operations of the window manager.

#include <utility>
#include <vector>

#include "errors/errors.h"
#include "macos/skylight.h"
#include "manager/display/display.h"
#include "manager/types.h"

namespace drovik::manager::display {

using DisplaySpaces = std::vector<std::pair<Display, std::vector<SpaceId>>>;

// Every active display in the active display list's order, with its frame, menu-bar height and
// space ids. A display whose UUID or managed-space entry cannot be found is left out; an entry
// without a usable "Spaces" list keeps the display with no spaces.
DisplaySpaces present_displays(macos::skylight::ConnectionId connection);
// The display with the active menu bar.
Result<DisplayId> active_display_id(macos::skylight::ConnectionId connection);
// The space the display shows now.
Result<SpaceId> active_display_space(macos::skylight::ConnectionId connection, DisplayId display);
// The display shows a native full-screen space; false when the display cannot be identified.
bool is_fullscreen_space(macos::skylight::ConnectionId connection, DisplayId display);

}  // namespace drovik::manager::display
