#pragma once

namespace drovik::main {

// The release number and the scripting engine, as printed by --version.
constexpr const char* version_text() { return DROVIK_VERSION " (LuaJIT)"; }

}  // namespace drovik::main
