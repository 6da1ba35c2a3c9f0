#pragma once
// The usable area of a display: the part of its frame into which windows are laid out.

#include <optional>

#include "ecs/components.h"
#include "manager/display/display.h"
#include "manager/types.h"

namespace drovik::config {
class Config;
}

namespace drovik::ecs::layout {

using manager::IRect;

// The display's frame less the configured edge padding, less the menu bar (its configured
// height when set) or the notch, whichever is taller, at the top, and less the Dock on its
// side when it shows. Not clamped: paddings larger than the display give a rectangle whose
// min exceeds its max.
IRect actual_display_bounds(const manager::display::Display& display, std::optional<DockPosition> dock,
                            const config::Config& config);

// The display's frame below the menu bar or the notch, whichever is taller: no padding, no Dock.
IRect area_below_menubar(const manager::display::Display& display);

// The width a window's WidthRatio is a fraction of: the display's whole width. Whatever turns a
// width into a ratio or a ratio back into a width uses this one, so that a round trip keeps the
// width.
std::int64_t width_ratio_reference(const manager::display::Display& display);

}  // namespace drovik::ecs::layout
