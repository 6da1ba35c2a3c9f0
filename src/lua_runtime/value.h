#pragma once
// Lua values as the system sees them: the kinds and their names, the rule that makes a number an
// integer, the null value, the array marker, checked strings, raw traversal and the path of
// tables being read, which tells a cycle from a table used twice.
//
// Nothing here calls a metamethod or allocates in Lua, except mark_array on its first use in a
// state, so these reads never raise a Lua error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <lua.hpp>

namespace drovik::lua::runtime {

enum class Type : std::uint8_t {
  Nil,
  Boolean,
  LightUserData,
  // A number that the integer rule makes whole (see integer_of).
  Integer,
  // Every other number.
  Number,
  String,
  Table,
  Function,
  Thread,
  UserData,
  // A kind foreign to plain Lua, such as FFI data.
  Other,
};

// "nil", "boolean", "lightuserdata", "integer", "number", "string", "table", "function",
// "thread", "userdata", "other": the words that messages name kinds by.
std::string_view type_name(Type type);

Type type_of(lua_State* L, int index);

// The integer a number stands for: a whole value, not negative zero, from -2^63 inclusive to
// 2^63 exclusive (3.0 is the integer 3). None for fractions, NaN, infinities, -0.0 and whole
// values out of that range.
std::optional<std::int64_t> integer_of(double number);

// The null value: a light userdata holding a null pointer. Tables handed to scripts mark an
// absent optional value with it, and scripts give it back for "no value".
void push_null(lua_State* L);
bool is_null(lua_State* L, int index);

// Gives the table at `index` the array marker, so that it reads as a sequence even when empty.
// The first use in a state creates the marker: call it where a Lua error is caught.
void mark_array(lua_State* L, int index);
bool has_array_marker(lua_State* L, int index);
// A table that carries the array marker or whose length (the border the length operator
// reports, without metamethods) is above zero.
bool is_array_shaped(lua_State* L, int index);

struct LuaString {
  std::string_view bytes;
  bool utf8 = false;
};

// The bytes of the string at `index`, never converted from a number, and whether they are valid
// UTF-8. Valid while the string stays where it is.
LuaString string_at(lua_State* L, int index);

// `index` as a position from the bottom of the current frame, so that pushes do not move it.
int absolute_index(lua_State* L, int index);

// Calls visit(key_index, value_index) for each pair of the table at `table`, by raw traversal
// in Lua's own order, until a call's result converts to false; returns that result, or a
// default-constructed (successful) one. `visit` finds the key and the value on top of the stack
// and leaves the stack and the table as they were.
template <class Visit>
auto for_each_raw_pair(lua_State* L, int table, Visit&& visit) -> decltype(visit(0, 0)) {
  table = absolute_index(L, table);
  lua_pushnil(L);
  while (lua_next(L, table) != 0) {
    const int value = lua_gettop(L);
    auto result = visit(value - 1, value);
    lua_pop(L, 1);
    if (!result) {
      lua_pop(L, 1);
      return result;
    }
  }
  return {};
}

// The tables being read, from the outermost inwards. A table met again while it is still on the
// path is a cycle; one met in two places that are not nested in each other is not.
class TablePath {
 public:
  // Takes the table at `index` onto the path until the returned scope ends.
  class Scope {
   public:
    explicit Scope(TablePath& path) : path_(path) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() { path_.tables_.pop_back(); }

   private:
    TablePath& path_;
  };

  [[nodiscard]] Scope enter(lua_State* L, int index);
  // Whether the value at `index` is a table on the path.
  bool contains(lua_State* L, int index) const;
  std::size_t depth() const { return tables_.size(); }

 private:
  std::vector<const void*> tables_;
};

}  // namespace drovik::lua::runtime
