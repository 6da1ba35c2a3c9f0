#pragma once
// GoogleTest prints values of the OS-interface types in their diagnostic forms.

#include <ostream>

#include "manager/display/display.h"
#include "manager/types.h"
#include "util/debug.h"

namespace drovik::manager {
inline void PrintTo(IVec2 v, std::ostream* os) { *os << util::debug_string(v); }
inline void PrintTo(const IRect& r, std::ostream* os) { *os << util::debug_string(r); }
}  // namespace drovik::manager

namespace drovik::manager::display {
inline void PrintTo(const Display& d, std::ostream* os) { *os << util::debug_string(d); }
}  // namespace drovik::manager::display
