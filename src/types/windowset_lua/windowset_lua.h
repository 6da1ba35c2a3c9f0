#pragma once
// The window set as a Lua value: a full userdata holding one WindowSet, recognised by its
// metatable, released by its finaliser. The methods scripts call on it are added to the same
// metatable: see methods.h.

#include <lua.hpp>

#include "lua_runtime/error.h"
#include "types/windowset/window_set.h"

namespace drovik::types::windowset_lua {

// Pushes the metatable every window-set userdata of this state carries, creating it on first
// use. Runs where a Lua error is caught.
void push_metatable(lua_State* L);

// Pushes a new userdata holding `set`. Runs where a Lua error is caught (it allocates).
void push(lua_State* L, windowset::WindowSet set);
// The same, returning the error of an allocation that failed; nothing is pushed then.
lua::runtime::LuaResult<void> create(lua_State* L, windowset::WindowSet set);

// Whether the value at `index` is a window-set userdata.
bool is_window_set(lua_State* L, int index);
// The set held by the value at `index`; null when it is no window set or has been finalised.
// Valid while the value lives.
const windowset::WindowSet* borrow(lua_State* L, int index);

}  // namespace drovik::types::windowset_lua
