#pragma once
// drovik.config: the configuration as a script reads it, every option with its effective value,
// overlaid by what the script itself gave drovik.setup.

#include <lua.hpp>

#include "config/config.h"

namespace drovik::lua::api {

// Pushes a new table of `config`'s effective values. Runs where a Lua error is caught.
void config_to_lua_table(lua_State* L, const config::Config& config);

// Copies the table at `source` over the table at `destination`: maps (tables of raw length 0)
// merge key by key at every depth, anything else (lists included) replaces the destination's
// value whole. Reads and writes of the destination go through its metatable; the source is
// walked raw. Runs where a Lua error is caught.
void merge_lua_tables(lua_State* L, int destination, int source);

}  // namespace drovik::lua::api
