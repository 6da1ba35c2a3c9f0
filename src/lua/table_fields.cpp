/*
 * Each setter pushes its value, which puts the table at -2, and lua_setfield pops it again, so the
 * table is back on top for the next call.
 */
#include "lua/table_fields.h"

#include "lua_runtime/value.h"

namespace drovik::lua {

void set_boolean(lua_State* L, const char* key, bool value) {
  lua_pushboolean(L, value ? 1 : 0);
  lua_setfield(L, -2, key);
}

void set_number(lua_State* L, const char* key, double value) {
  lua_pushnumber(L, value);
  lua_setfield(L, -2, key);
}

// For example 9007199254740993 (2^53 + 1) arrives as 9007199254740992.
void set_integer(lua_State* L, const char* key, std::int64_t value) {
  lua_pushnumber(L, static_cast<lua_Number>(value));
  lua_setfield(L, -2, key);
}

void set_unsigned(lua_State* L, const char* key, std::uint64_t value) {
  lua_pushnumber(L, static_cast<lua_Number>(value));
  lua_setfield(L, -2, key);
}

void set_string(lua_State* L, const char* key, std::string_view value) {
  lua_pushlstring(L, value.data(), value.size());
  lua_setfield(L, -2, key);
}

// A plain nil would leave the key out of the table.
void set_string_or_null(lua_State* L, const char* key, const std::optional<std::string>& value) {
  if (value)
    lua_pushlstring(L, value->data(), value->size());
  else
    runtime::push_null(L);
  lua_setfield(L, -2, key);
}

}  // namespace drovik::lua
