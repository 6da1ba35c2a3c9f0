#pragma once

#include "util/release.h"

namespace drovik::main {

// The release number and the scripting engine, as printed by --version.
constexpr const char* version_text() { return DROVIK_RELEASE " (LuaJIT)"; }

}  // namespace drovik::main
