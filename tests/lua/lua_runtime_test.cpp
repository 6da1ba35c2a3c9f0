/*
 * Loads Lua text from memory into a LuaRuntime without a world and checks the outcome of its top
 * level. A good script leaves a registry of handlers, binds and keys, a bad one gives a LuaError
 * with a kind and a message. Short expressions run through eval, whose string result shows how the
 * drovik functions answer good and bad calls.
 */
#include "lua/lua_runtime.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "lua/runtime/call.h"
#include "runtime_eval.h"

namespace drovik::lua {
namespace {

TEST(LuaRuntime, AnEmptyScript) {
  auto rt = LuaRuntime::from_source("", no_world());
  ASSERT_TRUE(rt);
  // The mask is built from the registered handlers, so with none of them it is zero.
  EXPECT_EQ(LuaRuntime::subscribed_event_mask(*(*rt)->registry()), 0u);
  EXPECT_TRUE((*rt)->registry()->binds.empty());
  EXPECT_FALSE((*rt)->built_config());
  EXPECT_EQ(eval("", "require('drovik') == drovik"), "true");
  EXPECT_EQ(eval("", "type(drovik.exec) .. type(drovik.on) .. type(drovik.bind)"), "functionfunctionfunction");
}

TEST(LuaRuntime, TopLevelErrorsNameTheLoadingCode) {
  auto rt = LuaRuntime::from_source("error('boom')", no_world());
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().kind(), runtime::LuaError::Kind::Runtime);
  // Text loaded from memory has no script file to name, so its error carries the name of the
  // loading source. The expected part stops at the colon, leaving the line number open so that
  // edits to that source do not break the test.
  EXPECT_NE(rt.error().message().find("src/lua/lua_runtime.cpp:"), std::string::npos) << rt.error().message();
  EXPECT_NE(rt.error().message().find("boom"), std::string::npos);
  // An unfinished call fails while the text is being parsed, before any of it runs, and so has a
  // kind of its own.
  auto syntax = LuaRuntime::from_source("drovik.on(", no_world());
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().kind(), runtime::LuaError::Kind::Syntax);
}

TEST(LuaRuntime, ModuleSearchPathFromTheEnvironment) {
  const std::string plain = eval("", "package.path");
  struct Case {
    const char* value;
    std::string path;
  };
  // The value "b" has no separator and still yields "b;" before the default path, so the variable
  // adds to the search path and does not replace it.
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
  // The filter is optional and sits in the middle: with three arguments the second must be a table
  // or function and the third the handler. A misspelt event name is refused with the list of known
  // ones.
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
    const std::string got = eval("", (std::string("select(2, pcall(function() ") + c.call + " end))").c_str());
    // A call that wrongly succeeds gives no matching text, so it fails here as well and prints
    // what it gave.
    EXPECT_NE(got.find(c.error), std::string::npos) << c.call << " gave " << got;
  }
  auto rt = LuaRuntime::from_source("pcall(drovik.bind, 'alt - q', {}) drovik.bind('alt - b', 'window balance')",
                                    no_world());
  ASSERT_TRUE(rt);
  // The bind that failed inside pcall must leave no key behind; otherwise there would be two
  // entries and the id below would differ.
  ASSERT_EQ((*rt)->registry()->keys.size(), 1u);
  EXPECT_EQ((*rt)->registry()->keys[0].bind_id, 1u);
  EXPECT_NE(eval("", "select(2, pcall(drovik.on, 'nope', print))").find("system_woke, theme_changed"), std::string::npos);
}

}  // namespace
}  // namespace drovik::lua
