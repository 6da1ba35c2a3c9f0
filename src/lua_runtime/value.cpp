/*
 * Reads and classifies values on the Lua stack, and keeps two conventions that plain Lua lacks:
 * null is a light userdata holding a null pointer, and an array, even an empty one, can be marked
 * by a metatable shared through the registry. The readers leave the stack as they found it.
 * TablePath recognises tables by address.
 */
#include "lua_runtime/value.h"

#include <algorithm>
#include <bit>

#include "util/utf8.h"

namespace drovik::lua::runtime {
namespace {

// The registry key of the array marker's metatable: this byte's address.
const char kArrayMarkerKey = 0;

// Pushes nil until mark_array() has run once in this state.
void push_array_marker(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kArrayMarkerKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
}

}  // namespace

std::string_view type_name(Type type) {
  switch (type) {
    case Type::Nil: return "nil";
    case Type::Boolean: return "boolean";
    case Type::LightUserData: return "lightuserdata";
    case Type::Integer: return "integer";
    case Type::Number: return "number";
    case Type::String: return "string";
    case Type::Table: return "table";
    case Type::Function: return "function";
    case Type::Thread: return "thread";
    case Type::UserData: return "userdata";
    case Type::Other: break;
  }
  return "other";
}

Type type_of(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL: return Type::Nil;
    case LUA_TBOOLEAN: return Type::Boolean;
    case LUA_TLIGHTUSERDATA: return Type::LightUserData;
    // 3.0 is an Integer, while 3.5 and -0.0 are Numbers.
    case LUA_TNUMBER: return integer_of(lua_tonumber(L, index)) ? Type::Integer : Type::Number;
    case LUA_TSTRING: return Type::String;
    case LUA_TTABLE: return Type::Table;
    case LUA_TFUNCTION: return Type::Function;
    case LUA_TTHREAD: return Type::Thread;
    case LUA_TUSERDATA: return Type::UserData;
    default: return Type::Other;
  }
}

// The upper bound is exclusive because 2^63 itself does not fit, and casting it would be
// undefined. 2.5 is cut to 2, which turns back into 2.0 and differs, so it is refused.
std::optional<std::int64_t> integer_of(double number) {
  // The negated test also turns NaN away.
  if (!(number >= -0x1p63 && number < 0x1p63)) return std::nullopt;
  const auto whole = static_cast<std::int64_t>(number);
  // Bit for bit, so that -0.0 does not pass for 0.
  if (std::bit_cast<std::uint64_t>(static_cast<double>(whole)) != std::bit_cast<std::uint64_t>(number))
    return std::nullopt;
  return whole;
}

void push_null(lua_State* L) { lua_pushlightuserdata(L, nullptr); }

bool is_null(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TLIGHTUSERDATA && lua_touserdata(L, index) == nullptr;
}

void mark_array(lua_State* L, int index) {
  // Must come before the push: an index of -1 would afterwards mean the marker instead of the
  // table.
  index = absolute_index(L, index);
  push_array_marker(L);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, const_cast<char*>(&kArrayMarkerKey));
    // The registry takes this copy; the original stays on top for lua_setmetatable, which pops it
    // and replaces any metatable the table had.
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  lua_setmetatable(L, index);
}

bool has_array_marker(lua_State* L, int index) {
  // lua_getmetatable pushes nothing when it returns 0, so this early return leaves the stack
  // level.
  if (lua_type(L, index) != LUA_TTABLE || lua_getmetatable(L, index) == 0) return false;
  push_array_marker(L);
  const bool marked = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return marked;
}

// {1, 2} passes by its length and a marked {} by its marker; an unmarked {} or {x = 1} does not.
bool is_array_shaped(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TTABLE && (lua_objlen(L, index) > 0 || has_array_marker(L, index));
}

LuaString string_at(lua_State* L, int index) {
  // Tested first because lua_tolstring would turn a number into a string in place. The view points
  // into Lua's own memory, so the string must stay reachable while it is used.
  if (lua_type(L, index) != LUA_TSTRING) return {};
  std::size_t length = 0;
  const char* bytes = lua_tolstring(L, index, &length);
  const std::string_view view(bytes, length);
  return {view, util::is_valid_utf8(view)};
}

int absolute_index(lua_State* L, int index) {
  // With five values on the stack, -1 becomes 5. Pseudo-indexes, from LUA_REGISTRYINDEX down, do
  // not depend on the top and pass unchanged.
  return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

TablePath::Scope TablePath::enter(lua_State* L, int index) {
  tables_.push_back(lua_topointer(L, index));
  return Scope(*this);
}

// Identity counts, not content: an equal but separate table is not contained.
bool TablePath::contains(lua_State* L, int index) const {
  return lua_type(L, index) == LUA_TTABLE && std::ranges::find(tables_, lua_topointer(L, index)) != tables_.end();
}

}  // namespace drovik::lua::runtime
