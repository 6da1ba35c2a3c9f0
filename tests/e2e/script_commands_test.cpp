// Commands a script sends from its key bindings, carried out by the daemon on the simulated
// desktop like the same commands from the client.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "suite.h"

namespace drovik::e2e::script_commands_test {
namespace {

// Option held: the mask and the left key's device bit.
constexpr const char* kLeftOption = "flags=524320";
constexpr const char* kJ = "key_code=38";
constexpr const char* kK = "key_code=40";

using ScriptCommands = SuiteE2E;

TEST_F(ScriptCommands, BoundFunctionsMoveTheFocusThroughTheCommandFunctions) {
  const fs::path script = d.root() / "script.lua";
  // With a script the configuration file is not read: the script sets the suite's layout itself.
  std::ofstream(script) << R"(
    drovik.setup{
      options = { preset_column_widths = { 0.25, 0.5, 0.75 }, sliver_width = 5 },
      padding = { top = 8, bottom = 8, left = 8, right = 8 },
    }
    drovik.bind('alt - j', function() drovik.run({ window = { focus = 'first' } }) end)
    drovik.bind('alt - k', function() drovik.window.focus('east') end)
  )";
  const ActiveRow row = start("basics.json", 5, "basics.toml", {"DROVIK_LUA=" + script.string()});
  ASSERT_GE(row.ids.size(), 3u);

  ASSERT_EQ(d.sim({"press_key", kJ, kLeftOption}).second, 0);
  EXPECT_EQ(settles(row.ids, row.ids[0]), "");
  for (std::size_t next = 1; next < 3; ++next) {
    ASSERT_EQ(d.sim({"press_key", kK, kLeftOption}).second, 0);
    EXPECT_EQ(settles(row.ids, row.ids[next]), "");
  }
}

}  // namespace
}  // namespace drovik::e2e::script_commands_test
