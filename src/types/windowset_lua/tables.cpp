/*
 * Turns window and display records into fresh Lua tables. The setters push a value and pass it to
 * one raw store that consumes it, so the table under construction is back on top after each field,
 * and a push function ends with just its new table added to the stack.
 */
#include "types/windowset_lua/tables.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lua_runtime/value.h"

namespace drovik::types::windowset_lua {
namespace {

// The value on top goes under `key` of the table just below it, by a raw set.
void set_raw(lua_State* L, std::string_view key) {
  lua_pushlstring(L, key.data(), key.size());
  // The stack goes from table, value, key to table, key, value, the order lua_rawset expects; it
  // pops both and leaves the table on top.
  lua_insert(L, -2);
  lua_rawset(L, -3);
}

void set_integer(lua_State* L, std::string_view key, std::int64_t value) {
  lua_pushnumber(L, static_cast<lua_Number>(value));
  set_raw(L, key);
}

void set_boolean(lua_State* L, std::string_view key, bool value) {
  lua_pushboolean(L, value ? 1 : 0);
  set_raw(L, key);
}

void set_string(lua_State* L, std::string_view key, const std::string& value) {
  lua_pushlstring(L, value.data(), value.size());
  set_raw(L, key);
}

void set_optional_string(lua_State* L, std::string_view key, const std::optional<std::string>& value) {
  // A nil here would store no key at all, so absence needs a value of its own.
  if (value) lua_pushlstring(L, value->data(), value->size());
  else lua::runtime::push_null(L);
  set_raw(L, key);
}

// Fills whichever table is on top: a nested one for a window, the display's own for a display.
void set_frame_fields(lua_State* L, const windowset::Frame& frame) {
  set_integer(L, "x", frame.x);
  set_integer(L, "y", frame.y);
  set_integer(L, "width", frame.width);
  set_integer(L, "height", frame.height);
}

}  // namespace

void push_window_table(lua_State* L, const windowset::WindowRec& window) {
  // The 11 only reserves room for the keys set below.
  lua_createtable(L, 0, 11);
  set_integer(L, "id", window.id);
  set_string(L, "app_name", window.app_name);
  set_string(L, "bundle_id", window.bundle_id);
  set_string(L, "title", window.title);
  set_optional_string(L, "role", window.role);
  set_optional_string(L, "subrole", window.subrole);
  if (window.frame) {
    lua_createtable(L, 0, 4);
    set_frame_fields(L, *window.frame);
  } else {
    lua::runtime::push_null(L);
  }
  // Either branch leaves one value above the window table, the frame table or null, and this
  // stores it.
  set_raw(L, "frame");
  set_boolean(L, "floating", window.floating);
  set_boolean(L, "managed", window.managed);
  set_boolean(L, "visible", window.visible);
  set_boolean(L, "focused", window.focused);
}

void push_display_table(lua_State* L, const windowset::DisplaySet& display) {
  lua_createtable(L, 0, 6);
  set_integer(L, "id", display.id);
  set_boolean(L, "active", display.active);
  set_frame_fields(L, display.frame);
}

}  // namespace drovik::types::windowset_lua
