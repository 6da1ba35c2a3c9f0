// Script values as Lua values, for drovik.state. Lives beside the other forms of ScriptValue,
// on the binding's base, which takes no metamethods and raises nothing while reading.

#include <algorithm>
#include <climits>
#include <optional>
#include <type_traits>
#include <variant>

#include <lua.hpp>

#include <fmt/format.h>

#include "lua_runtime/value.h"
#include "types/script_value.h"
#include "util/utf8.h"

namespace drovik::types::script_value {
namespace {

namespace rt = lua::runtime;

using Converted = std::expected<ScriptValue, std::string>;

// Copies the bytes into an owned std::string, so the stored value no longer depends on the Lua
// string. Both callers check for LUA_TSTRING first, so a number never arrives here.
std::expected<std::string, std::string> checked_text(lua_State* L, int index) {
  const rt::LuaString text = rt::string_at(L, index);
  if (const auto bad = util::utf8_error_offset(text.bytes))
    return std::unexpected(fmt::format("invalid UTF-8 sequence at byte {} of a string", *bad));
  return std::string(text.bytes);
}

// Lua numbers carry no mark of their former kind, so a Float 3.0 pushed by into_lua comes back as
// Int 3, while 2.5 stays a Float.
ScriptValue number_value(double number) {
  if (const auto whole = rt::integer_of(number)) return ScriptValue::integer(*whole);
  return ScriptValue::real(number);
}

// One Reader serves one conversion: the recursive calls share path_, which holds the tables
// currently being read, outermost first.
class Reader {
 public:
  explicit Reader(lua_State* L) : L_(L) {}

  Converted read(int index) {
    // List items are read at -1, and reading a nested table pushes more values, which would shift
    // a relative index onto the wrong slot.
    index = rt::absolute_index(L_, index);
    switch (lua_type(L_, index)) {
      case LUA_TNONE:
      case LUA_TNIL: return ScriptValue();
      case LUA_TBOOLEAN: return ScriptValue::boolean(lua_toboolean(L_, index) != 0);
      case LUA_TNUMBER: return number_value(lua_tonumber(L_, index));
      case LUA_TSTRING: {
        auto text = checked_text(L_, index);
        if (!text) return std::unexpected(text.error());
        return ScriptValue::str(std::move(*text));
      }
      case LUA_TTABLE: return read_table(index);
      default:
        return std::unexpected(
            fmt::format("cannot store a {} in drovik.state", rt::type_name(rt::type_of(L_, index))));
    }
  }

 private:
  // Walks the table twice: the first pass only classifies the keys, the second builds the list or
  // the map. Nested values go back through read, which returns here for inner tables.
  Converted read_table(int index) {
    // Both refusals come before going further in, so a cycle never recurses without end.
    if (path_.contains(L_, index)) return std::unexpected(std::string("a table that contains itself cannot be stored"));
    // The depth counts the tables already open around this one, so the 62nd level is still read
    // and the 63rd is refused.
    if (path_.depth() >= kMaxNesting) return std::unexpected(too_deeply_nested());
    // Must stay a named local: the table counts as open until this function returns, through all
    // the nested reads below.
    const auto scope = path_.enter(L_, index);
    const std::size_t len = lua_objlen(L_, index);
    // A list only when the traversal meets exactly the keys 1 to len: keys are unique, so len
    // of them, each a whole number within 1..len, are all of those keys.
    std::size_t count = 0;
    // Starts true, so an empty table (length 0, no keys) becomes an empty List; an empty Map
    // pushed to Lua therefore reads back as a List.
    bool only_positions = true;
    rt::for_each_raw_pair(L_, index, [&](int key, int) {
      ++count;
      if (lua_type(L_, key) != LUA_TNUMBER) {
        only_positions = false;
      } else {
        const auto whole = rt::integer_of(lua_tonumber(L_, key));
        // The test for below 1 comes before the cast, since a negative key would turn into a huge
        // unsigned number. With keys 1 and 3 only, a raw length of 1 fails here and a length of 3
        // fails the count, so the table becomes a Map either way.
        if (!whole || *whole < 1 || static_cast<std::uint64_t>(*whole) > len) only_positions = false;
      }
      return true;
    });
    // Each result is filled in place: moving a finished list or map into a new value trips a
    // false uninitialised-use warning of the optimiser.
    if (only_positions && count == len) {
      Converted out = ScriptValue::list({});
      auto& list = std::get<ScriptValue::List>(out->value());
      list.reserve(len);
      for (std::size_t i = 1; i <= len; ++i) {
        lua_rawgeti(L_, index, static_cast<int>(i));
        Converted item = read(-1);
        // Popped before the error check, so a failed item leaves the stack as balanced as a good
        // one.
        lua_pop(L_, 1);
        if (!item) return item;
        list.push_back(std::move(*item));
      }
      return out;
    }
    Converted out = ScriptValue::map({});
    auto& map = std::get<ScriptValue::Map>(out->value());
    // The callback can only return whether to go on, so the message of the first failure is
    // carried out through this variable.
    std::optional<std::string> failure;
    rt::for_each_raw_pair(L_, index, [&](int key, int value) {
      std::string name;
      if (lua_type(L_, key) == LUA_TSTRING) {
        auto text = checked_text(L_, key);
        if (!text) {
          failure = text.error();
          return false;
        }
        name = std::move(*text);
      } else if (const auto type = rt::type_of(L_, key); type == rt::Type::Integer) {
        name = fmt::format("{}", *rt::integer_of(lua_tonumber(L_, key)));
      } else {
        failure = fmt::format("drovik.state keys must be strings, got {}", rt::type_name(type));
        return false;
      }
      Converted item = read(value);
      if (!item) {
        failure = std::move(item.error());
        return false;
      }
      // The number key 1 and the string key "1" both give the name "1"; the one met later in the
      // traversal replaces the other.
      map.insert_or_assign(std::move(name), std::move(*item));
      return true;
    });
    if (failure) return std::unexpected(std::move(*failure));
    return out;
  }

  lua_State* L_;
  rt::TablePath path_;
};

}  // namespace

// Leaves exactly one new value on the stack, which the recursive calls below rely on for their
// relative indices.
void ScriptValue::into_lua(lua_State* L) const {
  std::visit(
      [L](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          lua_pushnil(L);
        } else if constexpr (std::is_same_v<T, bool>) {
          lua_pushboolean(L, v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // Lua's number is a double here, so an Int beyond 2^53 may be rounded: 9007199254740993
          // arrives as 9007199254740992.
          lua_pushnumber(L, static_cast<lua_Number>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          lua_pushnumber(L, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          lua_pushlstring(L, v.data(), v.size());
        } else if constexpr (std::is_same_v<T, List>) {
          // The size is only a preallocation hint, capped because the parameter is an int.
          lua_createtable(L, static_cast<int>(std::min<std::size_t>(v.size(), INT_MAX)), 0);
          int i = 0;
          for (const ScriptValue& item : v) {
            ++i;
            // The position has already advanced, so [1, Null, 3] fills keys 1 and 3. Read back,
            // that table is a Map with keys "1" and "3", not a List.
            if (item.kind() == Kind::Null) continue;
            item.into_lua(L);
            lua_rawseti(L, -2, i);
          }
        } else {
          lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(v.size(), INT_MAX)));
          for (const auto& [key, item] : v) {
            if (item.kind() == Kind::Null) continue;
            lua_pushlstring(L, key.data(), key.size());
            item.into_lua(L);
            // Takes the key and the item off the stack, leaving the table on top for the next
            // pair.
            lua_rawset(L, -3);
          }
        }
      },
      value_);
}

std::expected<ScriptValue, std::string> ScriptValue::from_lua(lua_State* L, int index) {
  return Reader(L).read(index);
}

}  // namespace drovik::types::script_value
