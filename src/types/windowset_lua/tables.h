#pragma once
// The plain tables that window-set queries answer with. Each is made anew at every call, so a
// script that changes one changes nothing in the set. Both push functions allocate: run them where
// a Lua error is caught.

#include <lua.hpp>

#include "types/windowset/window_set.h"

namespace drovik::types::windowset_lua {

// A window as a table of its record's eleven fields in field order; an absent role, subrole or
// frame holds the null value, so every key is always present.
void push_window_table(lua_State* L, const windowset::WindowRec& window);

// A display as `id`, `active` and its frame's `x`, `y`, `width`, `height`.
void push_display_table(lua_State* L, const windowset::DisplaySet& display);

}  // namespace drovik::types::windowset_lua
