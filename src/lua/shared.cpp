/*
 * Compiles a filter table into a predicate function that tells whether a window record satisfies
 * every condition given. `matcher` checks the table, `build` reads and compiles its fields once,
 * and the resulting filter lives in an upvalue of the predicate. Each call of the predicate then
 * only reads fields of the record and compares. Both sides are read as Lua index expressions, so
 * metamethods may run and fail; such errors travel back as results. `install` puts the maker of
 * predicates next to the command functions.
 */
#include "lua/shared.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "config/document.h"
#include "lua/api.h"
#include "lua/command_functions.h"
#include "lua/operation.h"
#include "lua_runtime/call.h"
#include "lua_runtime/value.h"

namespace drovik::lua::shared {
namespace {

using runtime::LuaError;
using runtime::LuaResult;

// A filter compiled once; the predicate holds it for its whole life.
struct Filter {
  // An empty optional means the condition was not given and is skipped.
  std::optional<config::TitlePattern> app;
  std::optional<config::TitlePattern> bundle;
  std::optional<config::TitlePattern> title;
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  // Three states are needed: absent, must be true and must be false.
  std::optional<bool> floating;
  std::optional<bool> managed;
};

// The accepted keys, in no significant order. A new condition needs its name here as well as its
// reading in `build` and its test in `matches`.
constexpr std::array<std::string_view, 7> kFields = {"title", "app", "role", "bundle", "subrole", "managed",
                                                     "floating"};

// Pushes table[key] as an index expression would read it (an index metamethod runs).
LuaResult<void> get_field(lua_State* L, int table, const char* key) {
  // Made absolute first, because a negative index would point elsewhere after the push below. On
  // success exactly one value is left on the stack, and the callers pop it.
  table = runtime::absolute_index(L, table);
  lua_pushvalue(L, table);
  int ref = LUA_NOREF;
  auto read = runtime::protect(L, 1, [&](lua_State* S) {
    lua_getfield(S, 1, key);
    // The value leaves the protected call through a registry reference, which is released once the
    // value has been pushed again. For nil, `luaL_ref` gives LUA_REFNIL: that slot reads back as
    // nil, and releasing it does nothing.
    ref = luaL_ref(S, LUA_REGISTRYINDEX);
  });
  if (!read) return read;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  return {};
}

// A string field: a string or a number in its text form; none when nil.
LuaResult<std::optional<std::string>> optional_string(lua_State* L, int table, const char* key,
                                                      std::string_view function) {
  if (auto read = get_field(L, table, key); !read) return std::unexpected(read.error());
  std::optional<std::string> out;
  if (!lua_isnil(L, -1)) {
    auto text = api::string_arg(L, -1, function, fmt::format("field '{}'", key));
    if (!text) {
      // The field's value is popped on this path too, so the stack is balanced whether or not the
      // conversion worked.
      lua_pop(L, 1);
      return std::unexpected(text.error());
    }
    out = std::move(*text);
  }
  lua_pop(L, 1);
  return out;
}

// Keeps nil apart from false: `floating = false` becomes a condition, a missing `floating` does
// not. Other values follow Lua's truth, so 0 counts as true.
LuaResult<std::optional<bool>> optional_truth(lua_State* L, int table, const char* key) {
  if (auto read = get_field(L, table, key); !read) return std::unexpected(read.error());
  std::optional<bool> out;
  if (!lua_isnil(L, -1)) out = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return out;
}

// The record's text under `key`, or none when it cannot be read as one.
LuaResult<std::optional<std::string>> record_text(lua_State* L, int record, const char* key) {
  if (auto read = get_field(L, record, key); !read) return std::unexpected(read.error());
  std::optional<std::string> out;
  // The type is checked before the conversion so that a table or boolean in a record gives no text
  // instead of an error. An error raised while the field is read is still passed on.
  const int type = lua_type(L, -1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    if (auto text = api::string_arg(L, -1, "drovik.match", key)) out = std::move(*text);
  }
  lua_pop(L, 1);
  return out;
}

// Whether `pattern` finds a match in the record's `first` field, or in `fallback` when `first`
// is not a text.
LuaResult<bool> search(lua_State* L, int record, const config::TitlePattern& pattern, const char* first,
                       const char* fallback) {
  // The fallback is tried only when `first` holds no text. With an `app_name` that is present but
  // does not match, or is empty, `app` is not consulted.
  auto text = record_text(L, record, first);
  if (!text) return std::unexpected(text.error());
  if (!*text && fallback != nullptr) {
    text = record_text(L, record, fallback);
    if (!text) return std::unexpected(text.error());
  }
  return *text && pattern.matches(**text);
}

// Compares the whole text byte for byte, unlike the pattern search above; a record without text
// under `key` does not match.
LuaResult<bool> equal_text(lua_State* L, int record, const std::string& wanted, const char* key) {
  auto text = record_text(L, record, key);
  if (!text) return std::unexpected(text.error());
  return *text && **text == wanted;
}

// A missing field counts as false, so a filter with `managed = false` also accepts a record that
// has no `managed` at all.
LuaResult<bool> equal_truth(lua_State* L, int record, bool wanted, const char* key) {
  if (auto read = get_field(L, record, key); !read) return std::unexpected(read.error());
  const bool truth = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return truth == wanted;
}

// All given conditions must hold. Each block returns at once on an error or a mismatch, so later
// fields of the record are not read. A filter without conditions accepts every table.
LuaResult<bool> matches(lua_State* L, const Filter& f, int record) {
  if (f.app) {
    auto found = search(L, record, *f.app, "app_name", "app");
    if (!found || !*found) return found;
  }
  if (f.bundle) {
    auto found = search(L, record, *f.bundle, "bundle_id", "bundle");
    if (!found || !*found) return found;
  }
  if (f.title) {
    auto found = search(L, record, *f.title, "title", nullptr);
    if (!found || !*found) return found;
  }
  if (f.role) {
    auto same = equal_text(L, record, *f.role, "role");
    if (!same || !*same) return same;
  }
  if (f.subrole) {
    auto same = equal_text(L, record, *f.subrole, "subrole");
    if (!same || !*same) return same;
  }
  if (f.floating) {
    auto same = equal_truth(L, record, *f.floating, "floating");
    if (!same || !*same) return same;
  }
  if (f.managed) return equal_truth(L, record, *f.managed, "managed");
  return true;
}

// Only the type of the record is checked here; its fields may be missing or of other types. The
// filter was compiled when the predicate was made, so no pattern is compiled per call.
int predicate_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    if (lua_type(S, 1) != LUA_TTABLE)
      return std::unexpected(LuaError::runtime(fmt::format("drovik.match predicate: expected a table, got {}",
                                                           runtime::type_name(runtime::type_of(S, 1)))));
    const Filter* filter = Holder<Filter>::get(S, lua_upvalueindex(1));
    auto answer = matches(S, *filter, 1);
    if (!answer) return std::unexpected(answer.error());
    lua_pushboolean(S, *answer ? 1 : 0);
    return 1;
  });
}

// Expects an absolute index, which `matcher` provides. Absent fields leave their optional empty.
LuaResult<Filter> build(lua_State* L, int index) {
  Filter filter;
  const std::array<std::pair<const char*, std::optional<config::TitlePattern>*>, 3> patterns = {
      {{"app", &filter.app}, {"bundle", &filter.bundle}, {"title", &filter.title}}};
  for (const auto& [key, slot] : patterns) {
    auto text = optional_string(L, index, key, "drovik.match");
    if (!text) return std::unexpected(text.error());
    if (!*text) continue;
    // Compiling here makes a bad pattern fail in `drovik.match` itself, with the name of its
    // field, instead of at the first use of the predicate.
    auto compiled = config::TitlePattern::compile(**text);
    if (!compiled) return std::unexpected(LuaError::runtime(fmt::format("drovik.match: {}: {}", key, compiled.error())));
    *slot = std::move(*compiled);
  }
  for (const auto& [key, slot] : {std::pair{"role", &filter.role}, std::pair{"subrole", &filter.subrole}}) {
    auto text = optional_string(L, index, key, "drovik.match");
    if (!text) return std::unexpected(text.error());
    *slot = std::move(*text);
  }
  for (const auto& [key, slot] : {std::pair{"floating", &filter.floating}, std::pair{"managed", &filter.managed}}) {
    auto truth = optional_truth(L, index, key);
    if (!truth) return std::unexpected(truth.error());
    *slot = *truth;
  }
  // The callback can return only a bool, so its error is carried out in this variable. The check
  // comes after the values: a table with both a bad pattern and an unknown field reports the
  // pattern. It walks raw pairs, so a field supplied only by an index metamethod is read above but
  // not checked here.
  std::optional<LuaError> unknown;
  runtime::for_each_raw_pair(L, index, [&](int key, int) {
    auto name = api::string_arg(L, key, "drovik.match", "field name");
    if (!name) {
      unknown = name.error();
      return false;
    }
    if (std::ranges::find(kFields, *name) == kFields.end()) {
      unknown = LuaError::runtime(fmt::format("drovik.match: unknown field '{}'", *name));
      return false;
    }
    return true;
  });
  if (unknown) return std::unexpected(std::move(*unknown));
  return filter;
}

int match_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    // `matcher` leaves the predicate on top of the stack, which is the one result returned.
    if (auto made = matcher(S, 1); !made) return std::unexpected(made.error());
    return 1;
  });
}

}  // namespace

// Pushes the predicate on success. The filter is moved into shared ownership and bound as the
// first upvalue, where `predicate_fn` looks for it, so each predicate has its own filter.
LuaResult<void> matcher(lua_State* L, int index) {
  index = runtime::absolute_index(L, index);
  if (lua_type(L, index) != LUA_TTABLE)
    return std::unexpected(LuaError::runtime(
        fmt::format("drovik.match: expected a table, got {}", runtime::type_name(runtime::type_of(L, index)))));
  auto filter = build(L, index);
  if (!filter) return std::unexpected(filter.error());
  return runtime::push_protected(L, [&](lua_State* S) {
    Holder<Filter>::push(S, std::make_shared<Filter>(std::move(*filter)));
    lua_pushcclosure(S, predicate_fn, 1);
  });
}

void install(lua_State* L, int drovik, const CommandSink& sink) {
  install_commands(L, drovik, sink);
  lua_pushcfunction(L, match_fn);
  // `drovik` must be an absolute index: with the function pushed, a relative one would no longer
  // name the table.
  lua_setfield(L, drovik, "match");
}

}  // namespace drovik::lua::shared
