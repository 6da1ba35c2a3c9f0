#include "manager/display/display.h"

#include "util/debug.h"

namespace drovik::manager::display {

void debug_fmt(util::DebugWriter& w, const Display& d) {
  w.debug_struct("Display")
      .field("id", d.id)
      .field("bounds", d.bounds)
      .field("menubar_height", d.menubar_height)
      .field("menubar_height_override", d.menubar_height_override)
      .field("notch_height", d.notch_height)
      .finish();
}

}  // namespace drovik::manager::display
