/*
 * Loads scripts into a LuaRuntime with no world behind it and checks what their top level leaves:
 * the registry of binds and keys, the built configuration, or an error with its kind and text.
 * Whole scripts go through from_source or from_file, while single expressions go through eval,
 * which hands back the result as a string to compare.
 */
#include "lua/loaded_script.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lua_runtime/call.h"
#include "runtime_eval.h"
#include "support/scratch.h"

namespace drovik::lua::loaded_script_test {
namespace {

TEST(LuaRuntime, AnEmptyScript) {
  auto rt = LuaRuntime::from_source("", no_world());
  ASSERT_TRUE(rt);
  EXPECT_EQ(LuaRuntime::subscribed_event_mask(*(*rt)->registry()), 0u);
  EXPECT_TRUE((*rt)->registry()->binds.empty());
  // No configuration exists because the script never called drovik.setup, which differs from
  // having called it with nothing to set.
  EXPECT_FALSE((*rt)->built_config());
  // The global and the required module must be the same table, so that a script may use either.
  EXPECT_EQ(eval("", "require('drovik') == drovik"), "true");
  EXPECT_EQ(eval("", "type(drovik.exec) .. type(drovik.on) .. type(drovik.bind)"), "functionfunctionfunction");
}

// The top level's errors name the script's file and line, or the configuration key that
// drovik.setup was reading; each says its kind once.
TEST(LuaRuntime, TopLevelErrorsNameTheScriptAndLine) {
  test_support::TempFolder folder;
  const std::filesystem::path script = folder / "init.lua";
  struct Case {
    const char* source;
    runtime::LuaError::Kind kind;
    std::string display;
  };
  const std::string at = script.string();
  const Case cases[] = {
      {"-- mine\n\n\ndrovik.on(", runtime::LuaError::Kind::Syntax,
       "syntax error: " + at + ":4: unexpected symbol near '<eof>'"},
      {"local x = 1\nerror('boom')\n", runtime::LuaError::Kind::Runtime, "runtime error: " + at + ":2: boom"},
      {"drovik.setup{padding = {top = 'thirty'}}", runtime::LuaError::Kind::Runtime,
       "deserialize error: padding.top: invalid type: string \"thirty\", expected u16"},
      {"drovik.setup{decorations = {active = {border = {width = true}}}}", runtime::LuaError::Kind::Runtime,
       "deserialize error: decorations.active.border.width: invalid type: boolean `true`, expected f64"},
      {"drovik.bind('alt - b', {})", runtime::LuaError::Kind::Runtime,
       "runtime error: drovik.bind: handler must be a function or command string, got table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // from_file reads it. Truncating removes the case before.
    std::ofstream(script, std::ios::trunc) << c.source;
    auto rt = LuaRuntime::from_file(script, no_world());
    ASSERT_FALSE(rt);
    EXPECT_EQ(rt.error().kind(), c.kind);
    // The whole text is compared, so a kind named twice would fail here.
    EXPECT_EQ(rt.error().display(), c.display);
  }
}

TEST(LuaRuntime, ModuleSearchPathFromTheEnvironment) {
  // The default path is read before the variable is set, as the cases are built from it.
  const std::string plain = eval("", "package.path");
  struct Case {
    const char* value;
    std::string path;
  };
  // Entries from the variable go in front of the default path and empty ones vanish: ";a;" gives
  // "a;" and then the default, and ";;" gives the default alone.
  const Case cases[] = {{";;", plain}, {";a;", "a;" + plain}, {"b", "b;" + plain}};
  for (const Case& c : cases) {
    ::setenv("DROVIK_LUA_PATH", c.value, 1);
    EXPECT_EQ(eval("", "package.path"), c.path) << c.value;
  }
  ::unsetenv("DROVIK_LUA_PATH");
}

TEST(LuaRuntime, OnAndBindRefuseBadCalls) {
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"drovik.on('exit')", "drovik.on requires 2 or 3 arguments: (event_name, [filter,] handler)"},
      {"drovik.on(1, print)", "drovik.on: expected event name string as 1st argument"},
      {"drovik.on('window_focussed', print)", "drovik.on: unknown event 'window_focussed'; known events are exit, "},
      {"drovik.on('exit', 5, print)", "drovik.on: expected table or function as filter"},
      {"drovik.on('exit', print, 5)", "drovik.on: expected handler function as 3rd argument"},
      {"drovik.bind('alt - b', {})", "drovik.bind: handler must be a function or command string, got table"},
      {"drovik.bind('alt - b', true)", "drovik.bind: handler must be a function or command string, got boolean"},
      {"drovik.bind('alt - nosuchkey', 'window balance')", "drovik.bind: Invalid configuration: Unknown key 'nosuchkey'"},
      {"drovik.flash('x', {})", "drovik.flash: "},
  };
  for (const Case& c : cases) {
    // pcall gives false and then the error, and select(2, ...) keeps the error. It is searched,
    // not compared, since some cases hold just the start of the message.
    const std::string got = eval("", (std::string("select(2, pcall(function() ") + c.call + " end))").c_str());
    EXPECT_NE(got.find(c.error), std::string::npos) << c.call << " gave " << got;
  }
  auto rt = LuaRuntime::from_source("pcall(drovik.bind, 'alt - q', {}) drovik.bind('alt - b', 'window balance')",
                                    no_world());
  ASSERT_TRUE(rt);
  ASSERT_EQ((*rt)->registry()->keys.size(), 1u);
  // The refused bind uses up no id: the first call fails inside pcall, and the second still
  // becomes bind 1 and the only key.
  EXPECT_EQ((*rt)->registry()->keys[0].bind_id, 1u);
  // The two last names of the event table show that the list in the message runs to its end.
  EXPECT_NE(eval("", "select(2, pcall(drovik.on, 'nope', print))").find("system_woke, theme_changed"), std::string::npos);
}

}  // namespace
}  // namespace drovik::lua::loaded_script_test
