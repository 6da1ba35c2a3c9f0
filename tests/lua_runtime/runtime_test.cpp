// The Lua binding: how values are classified, and how errors cross between Lua and C++.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lua_runtime/call.h"
#include "lua_runtime/state.h"
#include "lua_runtime/value.h"

namespace drovik::lua::runtime::runtime_test {
namespace {

// Each test opens a state of its own, so no globals or stack contents carry over. Tests count on
// the empty stack at the start when they address results as index 1, 2 and so on.
class Lua : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = State::open();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // `L`.
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    state_.emplace(std::move(*opened));
    L = state_->get();
  }

  // Runs `code` and leaves its results on the stack.
  void run(const std::string& code, int results = 1) {
    // The leading '=' makes Lua take the rest as the chunk name verbatim, which is why the
    // expected messages begin with "test:1:".
    auto loaded = load(L, code, "=test");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    auto called = call(L, 0, results);
    ASSERT_TRUE(called.has_value()) << called.error().display();
  }

  // The error of running `code`, with the stack as it was.
  LuaError error_of(const std::string& code) {
    const int top = lua_gettop(L);
    auto ran = load(L, code, "=test");
    // Calls only what has loaded, so `ran` ends up with the syntax error or the outcome of the
    // call. Zero results are asked for, so the height must match on success too.
    if (ran) ran = call(L, 0, 0);
    EXPECT_EQ(lua_gettop(L), top) << code;
    return ran ? LuaError::runtime("no error") : ran.error();
  }

  // Owns the Lua state; `L` below is borrowed from it and is valid only while this holds it.
  std::optional<State> state_;
  lua_State* L = nullptr;
};

// A double counts as an integer only if 64 bits can hold it without loss. So -0.0 is out, as an
// integer has no negative zero. The range is lopsided: -2^63 is the smallest integer itself, while
// 2^63 is one past the largest. Doubles are 1024 apart just below 2^63 and 2048 apart just beyond
// -2^63, hence the two neighbours tested.
TEST(IntegerRule, WholeNumbersWithinTheSigned64BitRangeOnly) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double number;
    std::optional<std::int64_t> integer;
  } cases[] = {
      {3.0, 3},
      {-7.0, -7},
      {0.0, 0},
      {-0.0, std::nullopt},
      {2.5, std::nullopt},
      {-0x1p63, std::numeric_limits<std::int64_t>::min()},
      {0x1p63, std::nullopt},
      // The largest double below 2^63.
      {0x1p63 - 1024.0, 9223372036854774784},
      {-0x1p63 - 2048.0, std::nullopt},
      {kNaN, std::nullopt},
      {kInf, std::nullopt},
      {-kInf, std::nullopt},
      {1e300, std::nullopt},
      {5e-324, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(integer_of(c.number), c.integer);
  }
}

// A number is classified by its value, not by its spelling: 3.0 is an integer, 2^63 is not. What
// ffi.new makes is Other, while ffi.C is a userdata.
TEST_F(Lua, EveryKindHasItsTypeName) {
  const struct {
    const char* expression;
    Type type;
    const char* name;
  } cases[] = {
      {"nil", Type::Nil, "nil"},
      {"false", Type::Boolean, "boolean"},
      {"3", Type::Integer, "integer"},
      {"3.0", Type::Integer, "integer"},
      {"-2^63", Type::Integer, "integer"},
      {"-0.0", Type::Number, "number"},
      {"2^63", Type::Number, "number"},
      {"0/0", Type::Number, "number"},
      {"math.huge", Type::Number, "number"},
      {"2.5", Type::Number, "number"},
      {"'text'", Type::String, "string"},
      {"{}", Type::Table, "table"},
      {"print", Type::Function, "function"},
      {"function() end", Type::Function, "function"},
      {"coroutine.create(function() end)", Type::Thread, "thread"},
      {"newproxy()", Type::UserData, "userdata"},
      {"io.stdout", Type::UserData, "userdata"},
      {"ffi.new('int')", Type::Other, "other"},
      {"ffi.C", Type::UserData, "userdata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    run(std::string("return ") + c.expression);
    EXPECT_EQ(type_of(L, -1), c.type);
    EXPECT_EQ(type_name(type_of(L, -1)), c.name);
    lua_pop(L, 1);
  }
  push_null(L);
  EXPECT_EQ(type_of(L, -1), Type::LightUserData);
  EXPECT_EQ(type_name(type_of(L, -1)), "lightuserdata");
}

TEST_F(Lua, NullIsTheLightUserdataHoldingNullOnly) {
  push_null(L);
  EXPECT_TRUE(is_null(L, -1));
  int something = 0;
  lua_pushlightuserdata(L, &something);
  EXPECT_FALSE(is_null(L, -1));
  lua_pushnil(L);
  EXPECT_FALSE(is_null(L, -1));
  run("return false");
  EXPECT_FALSE(is_null(L, -1));
  // Scripts can hand it back: it is one value, equal to itself.
  lua_pushvalue(L, 1);
  // Pops the copy, so the null pushed first stays at index 1. The script's == holds because light
  // userdata compare by address.
  lua_setglobal(L, "null");
  run("local t = {x = null}; return t.x == null");
  EXPECT_TRUE(lua_toboolean(L, -1));
}

// Without the marker the raw length decides: {1, 2, a = 1} has length 2 and is a sequence despite
// its string key, while {a = 1} has length 0 and is not.
TEST_F(Lua, TableShapes) {
  const struct {
    const char* expression;
    bool mark;
    bool array;
  } cases[] = {
      {"{}", false, false},
      {"{a = 1}", false, false},
      {"{1, 2}", false, true},
      {"{1, 2, a = 1}", false, true},
      // The marker makes even an empty table a sequence.
      {"{}", true, true},
      {"{a = 1}", true, true},
      // Some other metatable is no marker, and the length is taken without __len.
      {"setmetatable({}, {__len = function() return 3 end})", false, false},
      // Neither is a string with a length.
      {"'abc'", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.expression << (c.mark ? " marked" : ""));
    run(std::string("return ") + c.expression);
    if (c.mark) {
      // The body can allocate and so raise a Lua error, hence protect. It takes the table off this
      // stack and gives no values back, so the marked table returns through a global.
      ASSERT_TRUE(protect(L, 1, [](lua_State* s) { mark_array(s, 1); lua_setglobal(s, "marked"); }));
      lua_getglobal(L, "marked");
    }
    EXPECT_EQ(has_array_marker(L, -1), c.mark);
    EXPECT_EQ(is_array_shaped(L, -1), c.array);
    lua_pop(L, 1);
  }
}

TEST_F(Lua, StringsAreCheckedNeverConverted) {
  run("return 'héllo', '\\255\\254', 'a\\0b', 12", 4);
  const LuaString text = string_at(L, 1);
  EXPECT_EQ(text.bytes, "héllo");
  EXPECT_TRUE(text.utf8);
  const LuaString bytes = string_at(L, 2);
  EXPECT_EQ(bytes.bytes, "\xFF\xFE");
  EXPECT_FALSE(bytes.utf8);
  // The explicit length keeps the zero byte; a view made from the literal alone would end after
  // "a".
  EXPECT_EQ(string_at(L, 3).bytes, std::string_view("a\0b", 3));
  EXPECT_TRUE(string_at(L, 3).utf8);
  // A number is no string, and stays a number.
  EXPECT_TRUE(string_at(L, 4).bytes.empty());
  // lua_tolstring would turn the number in its stack slot into a string, so the slot's type shows
  // whether it was used.
  EXPECT_EQ(lua_type(L, 4), LUA_TNUMBER);
}

TEST_F(Lua, RawTraversalIgnoresMetatablesAndStopsWhenAsked) {
  run(R"(
    local t = {10, 20, x = 30}
    return setmetatable(t, {
      __index = function() error("index") end,
      __pairs = function() error("pairs") end,
      __len = function() error("len") end,
    }))");
  const int top = lua_gettop(L);
  using Visited = std::expected<void, int>;
  std::vector<std::string> seen;
  const Visited all = for_each_raw_pair(L, -1, [&](int key, int value) -> Visited {
    // lua_tostring changes a number key in place, which would confuse a traversal that hands the
    // key back to lua_next. So the visitor converts a copy, then pops it.
    lua_pushvalue(L, key);
    seen.push_back(std::string(lua_tostring(L, -1)) + "=" + std::to_string(lua_tointeger(L, value)));
    lua_pop(L, 1);
    return {};
  });
  EXPECT_TRUE(all.has_value());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"1=10", "2=20", "x=30"}));
  EXPECT_EQ(lua_gettop(L), top);

  int visits = 0;
  const Visited stopped = for_each_raw_pair(L, -1, [&](int, int) -> Visited {
    // Refuses the second of three pairs: the error 2 comes back, the third pair is not visited,
    // and the stack is still restored from the middle of the traversal.
    if (++visits == 2) return std::unexpected(visits);
    return {};
  });
  EXPECT_EQ(stopped, std::unexpected(2));
  EXPECT_EQ(visits, 2);
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(Lua, TablePathTellsACycleFromASharedTable) {
  run("local shared = {} local outer = {a = shared, b = shared} return outer, shared", 2);
  TablePath path;
  EXPECT_FALSE(path.contains(L, 1));
  {
    // The guard keeps the table on the path until its scope ends. It needs a name, as an unnamed
    // result would be destroyed with the statement.
    const auto outer = path.enter(L, 1);
    EXPECT_TRUE(path.contains(L, 1));
    EXPECT_FALSE(path.contains(L, 2));
    {
      const auto shared = path.enter(L, 2);
      EXPECT_EQ(path.depth(), 2u);
      EXPECT_TRUE(path.contains(L, 2));
    }
    // Left again: the second place that holds it is no cycle.
    EXPECT_FALSE(path.contains(L, 2));
  }
  EXPECT_EQ(path.depth(), 0u);
  // Only tables are on a path.
  run("return 'x'");
  EXPECT_FALSE(path.contains(L, -1));
}

TEST_F(Lua, ErrorsOfLuaCodeAreReturned) {
  // Level 0 keeps error() from adding a position, so 'plain' arrives bare while 'placed' gets
  // "test:1:". Numbers become their text; for a table or nil the message names the type instead.
  const struct {
    const char* code;
    LuaError::Kind kind;
    const char* message;
  } cases[] = {
      {"return +", LuaError::Kind::Syntax, "test:1: unexpected symbol near '+'"},
      {"error('plain', 0)", LuaError::Kind::Runtime, "plain"},
      {"error('placed')", LuaError::Kind::Runtime, "test:1: placed"},
      {"error(42, 0)", LuaError::Kind::Runtime, "42"},
      {"error(2.5, 0)", LuaError::Kind::Runtime, "2.5"},
      {"error({})", LuaError::Kind::Runtime, "(error object is a table value)"},
      {"error()", LuaError::Kind::Runtime, "(error object is a nil value)"},
      {"local t = nil; return t.x", LuaError::Kind::Runtime, "test:1: attempt to index local 't' (a nil value)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const LuaError error = error_of(c.code);
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.message(), c.message);
  }
  EXPECT_EQ(LuaError::syntax("s").display(), "syntax error: s");
  EXPECT_EQ(LuaError::runtime("r").display(), "runtime error: r");
  EXPECT_EQ(LuaError::memory("m").display(), "memory error: m");
  EXPECT_EQ(LuaError::deserialize("d").display(), "deserialize error: d");
}

TEST_F(Lua, ProtectReturnsLuaErrorsAndThrowsCxxExceptionsOnOutsideLua) {
  // The arguments become the body's first values.
  run("return 'first', 2", 2);
  std::string seen;
  // The 2 moves the top two values into the body as indices 1 and 2, with nothing else beside
  // them. L is empty afterwards, so protect consumes its arguments.
  ASSERT_TRUE(protect(L, 2, [&](lua_State* s) {
    seen = std::string(lua_tostring(s, 1)) + "," + std::to_string(lua_tointeger(s, 2)) + "," +
           std::to_string(lua_gettop(s));
  }));
  EXPECT_EQ(seen, "first,2,2");
  EXPECT_EQ(lua_gettop(L), 0);

  // A finalizer that raises, run by the collector at an allocation inside the body.
  run(R"(
    local p = newproxy(true)
    getmetatable(p).__gc = function() error("finalizer failed", 0) end)", 0);
  const auto collected = protect(L, 0, [](lua_State* s) {
    // Each number makes a new string that is garbage once popped, so the collector runs within the
    // loop and finalizes the unreachable proxy. The error then surfaces in a body that raises
    // nothing itself.
    for (int i = 0; i < 100000; ++i) {
      lua_pushfstring(s, "garbage %d", i);
      lua_pop(s, 1);
    }
  });
  ASSERT_FALSE(collected.has_value());
  EXPECT_EQ(collected.error(), LuaError::runtime("finalizer failed"));
  EXPECT_EQ(lua_gettop(L), 0);

  // luaL_error puts a position in front only when a Lua function called it; here the caller is
  // C++, so the message is bare.
  const auto raised = protect(L, 0, [](lua_State* s) { luaL_error(s, "raised %d", 7); });
  ASSERT_FALSE(raised.has_value());
  EXPECT_EQ(raised.error(), LuaError::runtime("raised 7"));

  EXPECT_THROW(protect(L, 0, [](lua_State*) { throw std::out_of_range("thrown"); }), std::out_of_range);
  // The state is still fine afterwards.
  EXPECT_EQ(lua_gettop(L), 0);
  run("return 1 + 1");
  EXPECT_EQ(lua_tointeger(L, -1), 2);
}

// Counts the objects of a C function's body that are still alive.
int alive = 0;
struct Tracked {
  Tracked() { ++alive; }
  ~Tracked() { --alive; }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
};

// What the test function does, chosen by its first argument.
int test_function(lua_State* L) {
  // The body reports failure by return value or exception, and cpp_function raises it in Lua once
  // the body's locals are gone. An argument that matches no case reaches the boolean result.
  return cpp_function(L, [](lua_State* state) -> LuaResult<int> {
    const Tracked tracked;
    const std::string what = lua_tostring(state, 1);
    if (what == "error") return std::unexpected(LuaError::runtime("drovik.test: refused"));
    if (what == "deserialize") return std::unexpected(LuaError::deserialize("invalid type: map, expected u16"));
    if (what == "throw") throw std::runtime_error("thrown from C++");
    if (what == "bad_alloc") throw std::bad_alloc();
    if (what == "unknown") throw 42;
    if (what == "lua") {
      // A Lua error raised inside the body still reaches Lua as it is.
      lua_pushstring(state, "raised by the body");
      // Does not return. `tracked` and `what` still exist here, so `alive` falls back to 0 only if
      // raising the error unwinds this frame.
      lua_error(state);
    }
    lua_pushboolean(state, alive == 1);
    return 1;
  });
}

TEST_F(Lua, CFunctionsRaiseTheirErrorsAfterTheirCxxObjectsAreGone) {
  lua_pushcfunction(L, test_function);
  lua_setglobal(L, "f");
  const struct {
    const char* argument;
    const char* raised;
  } cases[] = {
      {"error", "runtime error: drovik.test: refused"},
      {"deserialize", "deserialize error: invalid type: map, expected u16"},
      {"throw", "runtime error: thrown from C++"},
      {"bad_alloc", "memory error: not enough memory"},
      {"unknown", "runtime error: unknown C++ exception"},
      {"lua", "raised by the body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // pcall gives false and the error at indices 1 and 2; clearing the stack after every case
    // keeps these indices right.
    run(std::string("return pcall(f, '") + c.argument + "')", 2);
    EXPECT_FALSE(lua_toboolean(L, 1));
    EXPECT_STREQ(lua_tostring(L, 2), c.raised);
    EXPECT_EQ(alive, 0);
    lua_settop(L, 0);
  }
  run("return f('fine')");
  EXPECT_TRUE(lua_toboolean(L, -1));
  EXPECT_EQ(alive, 0);
}

TEST_F(Lua, EveryStandardLibraryIsOpenAndRequirable) {
  run(R"(
    local missing = {}
    for _, name in ipairs({"coroutine", "table", "io", "os", "string", "bit", "math", "debug", "package",
                           "jit", "ffi"}) do
      if type(_G[name]) ~= "table" or require(name) ~= _G[name] then missing[#missing + 1] = name end
    end
    return table.concat(missing, ",")
  )");
  // The script joins the names that failed, so a mismatch prints every library concerned, not just
  // the first.
  EXPECT_STREQ(lua_tostring(L, -1), "");
}

}  // namespace
}  // namespace drovik::lua::runtime::runtime_test
