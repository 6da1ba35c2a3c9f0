#pragma once
// drovik.state: get, set and mutate of the script-state store that scripts share with the
// command line. Each waits for the world; mutate retries its function under compare-and-set.

#include <memory>
#include <string_view>

#include <lua.hpp>

#include "lua/world.h"
#include "lua_runtime/error.h"
#include "types/script_value.h"

namespace drovik::lua::api {

// How often mutate runs its function before giving up.
inline constexpr int kMutateAttempts = 8;

// Sets drovik.state on the table at `drovik` (an absolute index). Runs where a Lua error is
// caught.
void install_script_state(lua_State* L, int drovik, std::shared_ptr<world::DispatchWorld> dispatch);

}  // namespace drovik::lua::api

namespace drovik::lua::runtime {

// The value at `index` for the store, or "drovik.state.{function}: value cannot be stored: {}".
LuaResult<types::script_value::ScriptValue> from_lua_value(lua_State* L, int index, std::string_view function);

}  // namespace drovik::lua::runtime
