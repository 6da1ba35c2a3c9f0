/*
 * Writes a tap check's outcome as its bare variant name; a value outside the four variants would
 * write nothing.
 */
#include "platform/input/tap_health.h"

#include "util/debug.h"

namespace drovik::platform::input {

void debug_fmt(util::DebugWriter& w, TapHealth health) {
  switch (health) {
    case TapHealth::Healthy: w.raw("Healthy"); return;
    case TapHealth::Reenabled: w.raw("Reenabled"); return;
    case TapHealth::Rebuilt: w.raw("Rebuilt"); return;
    case TapHealth::Failed: w.raw("Failed"); return;
  }
}

}  // namespace drovik::platform::input
