#pragma once
// Windows found in native full screen, rather than seen entering it: at start-up, at a restart,
// when a window is discovered late, or after a display scan. Such a window fills a space of its
// own, which must be laid out as a full-screen strip, never as a plain row.

#include "world/world.h"

namespace drovik::ecs::display {

// Gives every managed window in full screen that no full-screen strip holds the full-screen strip
// of the space the OS lists it on: a plain row of that space becomes it (the others go), else one
// is made under the display that lists the space, the active one when the active display shows
// that space. The window leaves any other row; that row, or else the first row of a space of the
// display no window fills, is where it goes back when it leaves full screen.
void adopt_full_screen_windows(world::World& world);

}  // namespace drovik::ecs::display
