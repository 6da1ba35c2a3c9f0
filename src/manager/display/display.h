#pragma once
// The component of a display entity: which display it is, its frame, and the heights at its top
// that windows keep clear of. The window manager fills id, bounds and menu-bar height; the world
// keeps the override equal to the configured menu-bar height and sets the notch height.

#include <optional>
#include <string>
#include <string_view>

#include "errors/errors.h"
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

  // The display's UUID text. InvalidInput "{}: can not create uuid from {}." when the display
  // has no UUID (it is not connected), "{}: can not create string from {}." when it cannot be
  // written out.
  static Result<std::string> uuid_from_id(DisplayId id);
  // The display with that UUID. NotFound "{}: can not convert from {}." when the text is no
  // UUID, and when no connected display has it: display 0 is no display.
  static Result<DisplayId> id_from_uuid(std::string_view uuid);

  friend bool operator==(const Display&, const Display&) = default;
};

// Display { id: 1, bounds: IRect { .. }, menubar_height: 24, menubar_height_override: None, notch_height: 0 }
void debug_fmt(util::DebugWriter& w, const Display& d);

}  // namespace drovik::manager::display
