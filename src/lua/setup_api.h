#pragma once
// drovik.setup: the script's configuration. Its bindings become binds (the key the command text,
// the value the chord), the rest is read as the configuration file would be, and drovik.config
// shows the result overlaid by the script's own table.

#include <memory>

#include <lua.hpp>

#include "lua/loaded_script.h"

namespace drovik::lua::api {

// Sets drovik.setup on the table at `drovik` (an absolute index); it writes the registry, the
// runtime's configuration slot and drovik.config. Runs where a Lua error is caught.
void install_setup(lua_State* L, int drovik, std::shared_ptr<Registry> registry,
                   std::shared_ptr<BuiltConfigSlot> slot);

}  // namespace drovik::lua::api
