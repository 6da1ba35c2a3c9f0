/*
 * Writes the serial number in the debug-struct form, the high half before the low.
 */
#include "platform/process/serial_number.h"

#include "util/debug.h"

namespace drovik::platform::process {

void debug_fmt(util::DebugWriter& w, const ProcessSerialNumber& psn) {
  w.debug_struct("ProcessSerialNumber").field("high", psn.high).field("low", psn.low).finish();
}

}  // namespace drovik::platform::process
