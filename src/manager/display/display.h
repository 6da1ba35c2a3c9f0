#pragma once
// The component of a display entity: which display it is, its frame, and the heights at its top
// that windows keep clear of. The window manager fills id, bounds and menu-bar height; the world
// keeps the override equal to the configured menu-bar height and sets the notch height.

#include <optional>

#include "manager/types.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::manager::display {

struct Display {
  DisplayId id = 0;
  // In global screen coordinates.
  IRect bounds;
  std::int32_t menubar_height = 0;
  // Replaces menubar_height when present.
  std::optional<std::int32_t> menubar_height_override;
  // The camera housing at the top; 0 when there is none.
  std::int32_t notch_height = 0;

  friend bool operator==(const Display&, const Display&) = default;
};

// Display { id: 1, bounds: IRect { .. }, menubar_height: 24, menubar_height_override: None, notch_height: 0 }
void debug_fmt(util::DebugWriter& w, const Display& d);

}  // namespace drovik::manager::display
