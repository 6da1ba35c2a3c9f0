// Script values to and from Lua: what a script stores with drovik.state and what it reads back.
#include "types/script_value.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "lua_runtime/call.h"
#include "lua_runtime/state.h"
#include "util/debug.h"

namespace drovik::types::script_value::script_value_lua_test {
namespace {

// Both helpers work on the one Lua state opened in SetUp and pop what they put on its stack.
// Globals stay, so the `v` that `round` sets can be read again with `from("v")`.
class ScriptValueLua : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = lua::runtime::State::open();
    ASSERT_TRUE(opened);
    state_.emplace(std::move(*opened));
    L = state_->get();
  }

  // The diagnostic form of the value `expr` gives, or the conversion's error.
  std::string from(const std::string& expr) {
    // The chunk is "return " + expr, so `expr` has to be a single Lua expression; its one result
    // is then at the top of the stack, index -1.
    EXPECT_TRUE(lua::runtime::load(L, "return " + expr, "=test"));
    EXPECT_TRUE(lua::runtime::call(L, 0, 1));
    auto value = ScriptValue::from_lua(L, -1);
    lua_pop(L, 1);
    return value ? util::debug_string(*value) : "error: " + value.error();
  }

  // Pushes the value into Lua, runs `check` on it (as `v`) and gives its text.
  std::string round(const ScriptValue& value, const std::string& check) {
    // Setting a global can raise a Lua error, so the push runs inside `protect` and a failure
    // shows as a failed expectation.
    EXPECT_TRUE(lua::runtime::protect(L, 0, [&](lua_State* S) {
      value.into_lua(S);
      lua_setglobal(S, "v");
    }));
    EXPECT_TRUE(lua::runtime::load(L, "return tostring(" + check + ")", "=test"));
    EXPECT_TRUE(lua::runtime::call(L, 0, 1));
    // The text is copied before the pop, because Lua may collect the string once it is off the
    // stack.
    std::string out = lua_tostring(L, -1);
    lua_pop(L, 1);
    return out;
  }

  std::optional<lua::runtime::State> state_;
  // Borrowed from `state_`, and valid as long as that holds the state.
  lua_State* L = nullptr;
};

TEST_F(ScriptValueLua, FromLua) {
  struct Case {
    const char* lua;
    const char* value;
  };
  // Whole numbers that fit 64 bits become Int: -2^63 is the smallest such integer, while 2^63 is
  // one past the largest and stays a Float. -0.0 stays a Float as well, since an integer has no
  // negative zero. A table is a List only when its keys are exactly 1 to n; otherwise integer keys
  // turn into text. With `[1]` and `['1']` both become "1", and equal values make the result
  // independent of which is met last. Byte positions in the UTF-8 errors count from 0.
  const Case cases[] = {
      {"nil", "Null"},
      {"{}", "List([])"},
      {"{1, 2, 3}", "List([Int(1), Int(2), Int(3)])"},
      {"3.0", "Int(3)"},
      {"2.5", "Float(2.5)"},
      {"-0.0", "Float(-0.0)"},
      {"2^63", "Float(9.223372036854776e18)"},
      {"-2^63", "Int(-9223372036854775808)"},
      {"math.huge", "Float(inf)"},
      {"{x = 1}", R"(Map({"x": Int(1)}))"},
      {"{10, 20, x = true}", R"(Map({"1": Int(10), "2": Int(20), "x": Bool(true)}))"},
      // Under a count-equals-length rule y would be lost: four entries, length 4.
      {"{1, 2, nil, 4, y = 1}", R"(Map({"1": Int(1), "2": Int(2), "4": Int(4), "y": Int(1)}))"},
      {"{[1] = 'a', ['1'] = 'a'}", R"(Map({"1": Str("a")}))"},
      {"{[-2] = 1}", R"(Map({"-2": Int(1)}))"},
      {"{[1.5] = 1}", "error: drovik.state keys must be strings, got number"},
      {"{[true] = 1}", "error: drovik.state keys must be strings, got boolean"},
      {"{[{}] = 1}", "error: drovik.state keys must be strings, got table"},
      {"print", "error: cannot store a function in drovik.state"},
      {"coroutine.create(print)", "error: cannot store a thread in drovik.state"},
      {"{ok = 1, bad = io.stdout}", "error: cannot store a userdata in drovik.state"},
      {"5LL", "error: cannot store a other in drovik.state"},
      {"'ok\\255'", "error: invalid UTF-8 sequence at byte 2 of a string"},
      {"{['k\\255'] = 1}", "error: invalid UTF-8 sequence at byte 1 of a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(from(c.lua), c.value) << c.lua;
  // Only the prefix is compared, so the printed form of a NaN is left open.
  EXPECT_EQ(from("0/0").substr(0, 6), "Float(") << "NaN stays a float";
}

TEST_F(ScriptValueLua, NestingAndCyclesFailBeforeGoingDeeper) {
  // `nest(n)` gives n tables inside one another: 1 gives {}, 3 gives {{{}}}. The limit therefore
  // lies between 62, which converts, and 63, which is refused.
  const std::string nest = "(function(n) local t = {} for _ = 2, n do t = {t} end return t end)";
  EXPECT_EQ(from(nest + "(62)").rfind("List([List(", 0), 0u);
  EXPECT_EQ(from(nest + "(63)"), "error: " + too_deeply_nested());
  // The cycle has an error of its own, so it must be noticed before the depth limit is reached.
  EXPECT_EQ(from("(function() local t = {} t.self = t return t end)()"),
            "error: a table that contains itself cannot be stored");
  // Here `t` is met twice but not inside itself, so only the tables on the current path may count
  // as a cycle.
  EXPECT_EQ(from("(function() local t = {1} return {t, {t}} end)()"), "List([List([Int(1)]), List([List([Int(1)])])])")
      << "a table used twice is no cycle";
}

TEST_F(ScriptValueLua, ThroughAScriptAndBack) {
  // 2^53 + 1 lies halfway between two doubles and rounds to 2^53 as a Lua number.
  const ScriptValue big = ScriptValue::integer((std::int64_t{1} << 53) + 1);
  EXPECT_EQ(round(big, "v == 2^53"), "true");
  const ScriptValue holes = ScriptValue::list({ScriptValue::integer(1), ScriptValue(), ScriptValue::integer(3)});
  EXPECT_EQ(round(holes, "v[1] == 1 and v[2] == nil and v[3] == 3 and getmetatable(v) == nil"), "true");
  // Reads the `v` left by the line above: the Null became a hole, so keys 1 and 3 no longer form a
  // sequence and the list comes back as a map.
  EXPECT_EQ(from("v"), R"(Map({"1": Int(1), "3": Int(3)}))");
  ScriptValue::Map only_null;
  only_null.emplace("gone", ScriptValue());
  only_null.emplace("12", ScriptValue::str("digits"));
  // A text key of digits stays text on the way into Lua; it does not become the integer key 12.
  EXPECT_EQ(round(ScriptValue::map(only_null), "v.gone == nil and v['12'] == 'digits' and v[12] == nil"), "true");
  EXPECT_EQ(round(ScriptValue::real(2.0), "v"), "2");
  EXPECT_EQ(from("v"), "Int(2)");
  // Dividing by the value shows the sign of zero, which a comparison with 0 would hide.
  EXPECT_EQ(round(ScriptValue::real(-0.0), "1/v"), "-inf");
}

}  // namespace
}  // namespace drovik::types::script_value::script_value_lua_test
