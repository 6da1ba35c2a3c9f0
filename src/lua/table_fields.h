#pragma once
// Setters of one field of the table on top of the Lua stack, for the tables the daemon hands to
// scripts (the configuration, event payloads). Under LuaJIT every number is a double, so an
// integer past 2^53 becomes the nearest one. Pushing may raise a Lua memory error: call them
// where Lua errors are caught.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <lua.hpp>

namespace drovik::lua {

void set_boolean(lua_State* L, const char* key, bool value);
void set_number(lua_State* L, const char* key, double value);
void set_integer(lua_State* L, const char* key, std::int64_t value);
void set_unsigned(lua_State* L, const char* key, std::uint64_t value);
void set_string(lua_State* L, const char* key, std::string_view value);
// The string, or the null value (runtime::push_null) when there is none.
void set_string_or_null(lua_State* L, const char* key, const std::optional<std::string>& value);

}  // namespace drovik::lua
