#pragma once
// Configuration made by a script: drovik.setup hands its table here and gets back a handle with
// the same sections, keys, defaults and messages as the TOML file, but without key bindings: a
// script binds its keys with binds of its own.

#include <lua.hpp>

#include "config/config.h"
#include "lua_runtime/error.h"

namespace drovik::config {

// Reads the table at `index` into a new handle with a snapshot cell of its own. The table is only
// read (config/lua_source.h has the rules), never changed.
// - A value that is not a table fails with the runtime error "drovik.setup: expected a table".
// - The first problem of the reading fails with the deserialize error carrying its message,
//   after the dotted path of the key being read ("padding.top: invalid type: ..."); nothing is
//   logged and nothing of the document is kept.
// - The bindings section is read, so a malformed chord still fails, and then emptied.
// - Each window rule's pass-through chords are resolved against the process-wide layout key map,
//   built the first time one is needed; a chord that does not resolve is logged as an error
//   ("drovik.setup passthrough: {}") and left out.
lua::runtime::LuaResult<Config> config_from_lua(lua_State* L, int index);

}  // namespace drovik::config
