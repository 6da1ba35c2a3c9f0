// drovik.config, drovik.setup and drovik.match in a runtime of their own.
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/document.h"
#include "lua/config_table.h"
#include "lua_runtime/call.h"
#include "runtime_eval.h"

namespace drovik::lua::script_api_test {
namespace {

// One evaluation: a new runtime is built from `script`, then `expr` is evaluated in it and turned
// into text with `tostring`. Expected values are therefore texts such as `nil`, `true` or `5`, and
// no row can see what another one configured.
struct Row {
  const char* script;
  const char* expr;
  const char* expected;
};

// Takes a pointer range, with `end` one past the last row, so tables of different lengths share
// one loop.
void check_rows(const Row* begin, const Row* end) {
  for (const Row* row = begin; row != end; ++row)
    EXPECT_EQ(eval(row->script, row->expr), row->expected) << row->script << " | " << row->expr;
}

// The error text of calling `call` in an empty runtime, or "ok".
std::string error_of(const std::string& call) {
  // The `pcall` sits inside the expression, so an expected error comes back as an ordinary value
  // and does not trip the checks in `eval`. The joined string is a temporary that lives until
  // `eval` returns, which makes passing its `c_str()` valid.
  return eval("", ("(function() local ok, e = pcall(function() " + call + " end) return ok and 'ok' or e end)()").c_str());
}

// With no setup call the table shows the defaults, and an option without an effective value reads
// as nil. What the script passes is laid over that, including keys of its own such as `my_own`,
// but `bindings` does not appear. Setting only the border's colour leaves its width at 2.
TEST(DrovikConfig, ShowsEffectiveValuesOverlaidByTheScriptsTable) {
  const auto defaults = config::Config::defaults();
  ASSERT_TRUE(defaults);
  // Compared with the defaults object and not with a written number, so changing the default does
  // not break this check.
  const std::string sliver = eval("", "drovik.config.options.sliver_height");
  EXPECT_EQ(std::stod(sliver), defaults->sliver_height());
  const Row rows[] = {
      {"", "drovik.config.options.animation_speed", "nil"},
      {"", "drovik.config.default_workspaces", "1"},
      {"", "drovik.config.decorations.active.border.color", "#FFFFFF"},
      {"", "drovik.config.restore.missing_windows", "ignore"},
      {"", "drovik.config.swipe.gesture.direction", "Natural"},
      {"", "#drovik.config.options.preset_column_widths > 0", "true"},
      {"drovik.setup{options = {sliver_height = 5}}", "drovik.config.options.sliver_height", "5"},
      {"drovik.setup{options = {animation_speed = 3}}", "drovik.config.options.animation_speed", "3"},
      {"drovik.setup{options = {preset_column_widths = {0.5}}}",
       "#drovik.config.options.preset_column_widths .. ' ' .. drovik.config.options.preset_column_widths[1]", "1 0.5"},
      {"drovik.setup{decorations = {active = {border = {color = '#123456'}}}}",
       "drovik.config.decorations.active.border.color .. ' ' .. tostring(drovik.config.decorations.active.border.width)",
       "#123456 2"},
      {"drovik.setup{my_own = {x = 1}}", "drovik.config.my_own.x", "1"},
      {"drovik.setup{bindings = {['window balance'] = 'alt - b'}}", "drovik.config.bindings", "nil"},
      {"drovik.setup{options = {auto_center = true}}", "drovik.config.options.auto_center", "true"},
  };
  check_rows(std::begin(rows), std::end(rows));
}

// Builds the configuration directly from its inner values, which lets the test tell an unset count
// from a given 0.
TEST(DrovikConfig, DefaultWorkspacesIsAtLeastOne) {
  auto opened = runtime::State::open();
  ASSERT_TRUE(opened);
  lua_State* L = opened->get();
  for (const std::optional<std::uint32_t> given : {std::optional<std::uint32_t>(0), std::optional<std::uint32_t>(),
                                                   std::optional<std::uint32_t>(3)}) {
    config::InnerConfig inner;
    inner.default_workspaces = given;
    const config::Config config(std::move(inner));
    ASSERT_TRUE(runtime::push_protected(L, [&](lua_State* S) { api::config_to_lua_table(S, config); }));
    lua_getfield(L, -1, "default_workspaces");
    // 0 and unset both give 1, and 3 stays 3.
    EXPECT_EQ(lua_tonumber(L, -1), given && *given > 1 ? *given : 1);
    // Removes the field and the table under it, so the next round starts from the same height.
    lua_pop(L, 2);
  }
}

// A switch that may be unset reads as a boolean when set: as a number, false would be 0, which
// Lua counts as true.
TEST(DrovikConfig, OptionalSwitchesReadAsBooleans) {
  auto opened = runtime::State::open();
  ASSERT_TRUE(opened);
  lua_State* L = opened->get();
  for (const bool given : {false, true}) {
    config::InnerConfig inner;
    inner.options.animate_resize = given;
    const config::Config config(std::move(inner));
    ASSERT_TRUE(runtime::push_protected(L, [&](lua_State* S) { api::config_to_lua_table(S, config); }));
    lua_getfield(L, -1, "options");
    lua_getfield(L, -1, "animate_resize");
    // The type is checked first because `lua_toboolean` converts: it gives false for nil, so a
    // missing field would pass the next check when `given` is false.
    EXPECT_EQ(lua_type(L, -1), LUA_TBOOLEAN) << given;
    EXPECT_EQ(lua_toboolean(L, -1) != 0, given);
    // The switch, the `options` table and the whole configuration table.
    lua_pop(L, 3);
  }
}

// The destination in both rows is the set of defaults. The second row sets one option and reads a
// different one, which would be nil if the given `options` table replaced the whole map.
TEST(DrovikConfig, MergeReplacesListsAndMergesMaps) {
  const Row rows[] = {
      // A map given where the destination holds a list replaces the list.
      {"drovik.setup{options = {preset_column_widths = {a = 1}}}", "drovik.config.options.preset_column_widths.a", "1"},
      // Maps merge: the keys the script left out keep their effective values.
      {"drovik.setup{options = {auto_center = true}}", "type(drovik.config.options.sliver_width)", "number"},
  };
  check_rows(std::begin(rows), std::end(rows));
}

// Setup removes `bindings` from the caller's own table, as the assert inside the script shows, and
// registers the entry as a bind whose stored value is the command text, not a function. The
// options in the same table still reach the built configuration. Bind ids start at 1 while `binds`
// is indexed from 0, so the only bind has id 1 and sits at index 0.
TEST(DrovikSetup, BindingsBecomeBindsOfTheirCommandText) {
  auto rt = LuaRuntime::from_source(R"(
    local cfg = {options = {sliver_width = 7}, bindings = {['window focus west'] = 'alt - h'}}
    drovik.setup(cfg)
    assert(cfg.bindings == nil)
  )", no_world());
  ASSERT_TRUE(rt) << rt.error().display();
  const Registry& registry = *(*rt)->registry();
  ASSERT_EQ(registry.keys.size(), 1u);
  EXPECT_EQ(registry.keys[0].bind_id, 1u);
  lua_State* L = (*rt)->state();
  // `ref` is a slot in Lua's registry table; this pushes the value kept there so that it can be
  // read as a string.
  lua_rawgeti(L, LUA_REGISTRYINDEX, registry.binds[0].ref);
  EXPECT_STREQ(lua_tostring(L, -1), "window focus west");
  lua_pop(L, 1);
  ASSERT_TRUE((*rt)->built_config());
  EXPECT_EQ((*rt)->built_config()->sliver_width(), 7);
  EXPECT_FALSE((*rt)->built_config()->find_keybind(4, platform::Modifiers{}));
}

TEST(DrovikSetup, Refusals) {
  struct Case {
    const char* call;
    const char* error;
  };
  // A chord that cannot be parsed is reported under `drovik.bind` even though setup was called,
  // whereas a wrong shape of `bindings` is reported under `drovik.setup`. An empty table is
  // accepted.
  const Case cases[] = {
      {"drovik.setup('x')", "runtime error: drovik.setup: expected a table"},
      {"drovik.setup{bindings = {['window focus west'] = {'alt - h', 'alt - j'}}}",
       "runtime error: drovik.setup: expected a string as chord of a binding, got table"},
      {"drovik.setup{bindings = 'alt - h'}", "runtime error: drovik.setup: expected a table as bindings, got string"},
      {"drovik.setup{bindings = {['window balance'] = 'alt - nosuchkey'}}",
       "runtime error: drovik.bind: Invalid configuration: Unknown key 'nosuchkey' in keybinding: \"alt - nosuchkey\""},
      {"drovik.setup{options = {sliver_width = 'wide'}}", "deserialize error: options.sliver_width: invalid type: "},
      {"drovik.setup{}", "ok"},
  };
  for (const Case& c : cases) {
    const std::string got = error_of(c.call);
    // Only the start is compared, so the wording after a prefix such as `invalid type: ` is left
    // open. A shorter text is returned whole by `substr` and still fails.
    EXPECT_EQ(got.substr(0, std::string(c.error).size()), c.error) << c.call;
  }
}

// The second call fails on `'wide'`, yet its `bindings` key is already gone from `cfg` and its
// bind stays registered. Only the configuration is left as the first call set it, with a width of
// 7, so a script that catches the error keeps the new binding.
TEST(DrovikSetup, AFailureKeepsTheEarlierConfigurationButNotTheBindings) {
  auto rt = LuaRuntime::from_source(R"(
    drovik.setup{options = {sliver_width = 7}}
    local cfg = {options = {sliver_width = 'wide'}, bindings = {['window balance'] = 'alt - b'}}
    assert(not pcall(drovik.setup, cfg))
    assert(cfg.bindings == nil)
    assert(drovik.config.options.sliver_width == 7)
  )", no_world());
  ASSERT_TRUE(rt) << rt.error().display();
  ASSERT_TRUE((*rt)->built_config());
  EXPECT_EQ((*rt)->built_config()->sliver_width(), 7);
  // The first call had no bindings, so this one key comes from the call that failed.
  EXPECT_EQ((*rt)->registry()->keys.size(), 1u);
}

// Patterns for `app`, `bundle` and `title` may match anywhere in the text and respect case, so
// `Term` matches `MyTerm2` but not `terminal`. `floating` and `managed` compare truth as Lua sees
// it: 0 counts as true, and a missing field counts as false.
TEST(DrovikMatch, Predicates) {
  // `app_name` is preferred and `app` is used only when it is absent: with `app_name = 42` the
  // text tested is `42`, so a matching `app` does not help. Patterns are regular expressions, not
  // Lua patterns. The four backslashes here become two in the Lua source and one in the pattern,
  // `com\.x`, which matches a literal dot. In the last row a condition inherited through `__index`
  // counts, since an empty match would give true.
  const Row rows[] = {
      {"", "drovik.match{}({})", "true"},
      {"", "drovik.match{app = 'Term'}{app_name = 'Terminal'}", "true"},
      {"", "drovik.match{app = 'Term'}{app_name = 'MyTerm2'}", "true"},
      {"", "drovik.match{app = 'Term'}{app_name = 'terminal'}", "false"},
      {"", "drovik.match{app = '^Term'}{app_name = 'MyTerm2'}", "false"},
      {"", "drovik.match{app = 'Browser'}{app = 'Browser'}", "true"},
      {"", "drovik.match{app = 'Browser'}{app_name = 42, app = 'Browser'}", "false"},
      {"", "drovik.match{app = '42'}{app_name = 42}", "true"},
      {"", "drovik.match{app = 'Browser'}{}", "false"},
      {"", "drovik.match{bundle = 'com%.x'}{bundle = 'com.x'}", "false"},
      {"", "drovik.match{bundle = 'com\\\\.x'}{bundle_id = 'com.x'}", "true"},
      {"", "drovik.match{title = 'a.c'}{title = 'xabcx'}", "true"},
      {"", "drovik.match{role = 'AXWindow'}{}", "false"},
      {"", "drovik.match{role = 'AXWindow'}{role = 'axwindow'}", "false"},
      {"", "drovik.match{role = 'AXWindow'}{role = 'AXWindow'}", "true"},
      {"", "drovik.match{subrole = 'AXDialog'}{subrole = 'AXDialog', role = 'x'}", "true"},
      {"", "drovik.match{floating = false}{}", "true"},
      {"", "drovik.match{floating = 0}{floating = true}", "true"},
      {"", "drovik.match{floating = 0}{}", "false"},
      {"", "drovik.match{app = 'x', managed = true}{app_name = 'x', managed = 'yes'}", "true"},
      // The app test fails first: managed, whose read would raise, is never read.
      {"", "drovik.match{app = 'x', managed = true}(setmetatable({app_name = 'y'}, {__index = function() error('read') end}))",
       "false"},
      {"", "drovik.match(setmetatable({}, {__index = {app = 'x'}})){app_name = 'y'}", "false"},
  };
  check_rows(std::begin(rows), std::end(rows));
}

// Known fields are checked before unknown ones, so `{name = 'x', title = '('}` reports the
// unclosed group in `title` and not `name`. `drovik.on` builds its filter when it is called, so a
// bad pattern fails there, still under the name `drovik.match`.
TEST(DrovikMatch, BuildErrorsInTheirOrder) {
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"drovik.match{title = '('}", "runtime error: drovik.match: title: "},
      {"drovik.match{name = 'x'}", "runtime error: drovik.match: unknown field 'name'"},
      {"drovik.match{name = 'x', title = '('}", "runtime error: drovik.match: title: "},
      {"drovik.match{title = {}}", "runtime error: drovik.match: expected a string as field 'title', got table"},
      {"drovik.match{[true] = 1}", "runtime error: drovik.match: expected a string as field name, got boolean"},
      {"drovik.match('x')", "runtime error: drovik.match: expected a table, got string"},
      {"drovik.match{}('x')", "runtime error: drovik.match predicate: expected a table, got string"},
      {"drovik.on('exit', {app = '('}, print)", "runtime error: drovik.match: app: "},
      {"drovik.on('exit', {app = 'x'}, print)", "ok"},
  };
  for (const Case& c : cases) {
    const std::string got = error_of(c.call);
    EXPECT_EQ(got.substr(0, std::string(c.error).size()), c.error) << c.call << " gave " << got;
  }
}

}  // namespace
}  // namespace drovik::lua::script_api_test
