// The user's script in the running daemon: the configuration it builds is in force from start-up,
// and its handler, run on what the user does on the desktop, stores what the command line then
// reads.

#include <signal.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e::script_test {
namespace {

// The state document once start-up has ended: a window has the focus.
std::optional<nlohmann::json> settled_state(const Daemon& d) {
  const auto run = d.run({"query", "state"});
  if (run.status != 0) return std::nullopt;
  auto state = nlohmann::json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("active")) return std::nullopt;
  if (!state["active"]["focused_window_id"].is_number()) return std::nullopt;
  return state;
}

TEST(ScriptTest, TheScriptsConfigurationHoldsAndItsHandlerStoresWhatTheClientReads) {
  Daemon d;
  const fs::path script = d.root() / "script.lua";
  std::ofstream(script) << R"(
    drovik.setup{
      default_workspaces = 3,
      bindings = {['window focus west'] = 'alt - h'},
    }
    drovik.on('window_focused', function(e)
      drovik.state.set('focused', e.window_id)
      drovik.flash('focused ' .. e.window_id)
    end)
  )";
  d.start({}, Daemon::desktop("startup.json"), {"DROVIK_LUA=" + script.string()});
  std::optional<nlohmann::json> state;
  ASSERT_TRUE(eventually([&] { return (state = settled_state(d)).has_value() || !d.running(); }, 20s) && state)
      << d.stderr_text();
  EXPECT_THAT(d.stderr_text(), ::testing::HasSubstr("Loaded Lua script " + script.string()));

  // Three rows on the space shown, as the script configured.
  const auto active_space = (*state)["active"]["native_workspace_id"];
  int rows = 0;
  for (const auto& row : (*state)["virtual_workspaces"]) rows += row["native_workspace_id"] == active_space;
  EXPECT_EQ(rows, 3) << state->dump();

  // The user brings the application not in front to the front; one of its windows takes the
  // focus, and the handler stores its id.
  const bool browser_in_front = (*state)["active"]["focused_app_name"] == "Safari";
  const auto [out, status] = d.sim({"activate_application", browser_in_front ? "pid=501" : "pid=502"});
  ASSERT_EQ(status, 0) << out;
  const std::set<int> expected = browser_in_front ? std::set<int>{101, 102} : std::set<int>{201, 202};
  EXPECT_TRUE(eventually([&] {
    const auto read = d.run({"state", "get", "focused"});
    const auto got = nlohmann::json::parse(read.out, nullptr, false);
    return read.status == 0 && got.is_object() && got["value"].is_number() && expected.contains(got["value"].get<int>());
  })) << d.run({"state", "get", "focused"}).out << d.stderr_text();

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

}  // namespace
}  // namespace drovik::e2e::script_test
