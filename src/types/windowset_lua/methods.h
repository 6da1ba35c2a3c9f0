#pragma once
// The methods scripts call on a window set: sixteen queries that answer with plain values and
// twelve edits that answer with a new set, leaving the receiver as it was.

#include <lua.hpp>

namespace drovik::types::windowset_lua {

// Pushes a new table of the methods by name, added in their fixed order. Runs where a Lua error is
// caught (it allocates).
void push_methods(lua_State* L);

}  // namespace drovik::types::windowset_lua
