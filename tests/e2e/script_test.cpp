// The user's script in the running daemon: the configuration it builds is in force from start-up,
// over a TOML file named beside it, and its handler, run on what the user does on the desktop,
// stores what the command line then reads. The script state itself answers each write from the
// command line and outlives a restart.

#include <signal.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "suite.h"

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
  // A TOML file named as well is ignored while the script is in charge, and the log warns so.
  const fs::path toml = Daemon::config("basics.toml");
  d.start({}, Daemon::desktop("startup.json"), {"DROVIK_LUA=" + script.string(), "DROVIK_CONFIG=" + toml.string()});
  std::optional<nlohmann::json> state;
  ASSERT_TRUE(eventually([&] { return (state = settled_state(d)).has_value() || !d.running(); }, 20s) && state)
      << d.stderr_text();
  EXPECT_THAT(d.stderr_text(), ::testing::HasSubstr("Loaded Lua script " + script.string()));
  EXPECT_THAT(d.stderr_text(), ::testing::HasSubstr(script.string() + " is in charge; the TOML configuration " +
                                                    toml.string() + " is ignored\n"));
  EXPECT_THAT(d.stderr_text(), ::testing::ContainsRegex(" WARN [^\n]* is in charge; the TOML configuration "));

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

// ---- the script state

// A daemon whose scripts' state is written and read with the command line.
class ScriptStateE2E : public SuiteE2E {};

TEST_F(ScriptStateE2E, TheScriptStateAnswersEachWriteAndOutlivesARestart) {
  ASSERT_TRUE(d.start_ready());
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<Step> steps = {
      {{"get", "k"}, 0, R"({"value":null})"},
      {{"set", "k", R"({"a":1})"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"get", "k"}, 0, R"({"value":{"a":1}})"},
      {{"set", "k", R"({"a":1})"}, 0, R"({"changed":false,"outcome":"applied"})"},
      {{"cas", "k", R"({"a":1})", "2"}, 0, R"({"changed":true,"outcome":"applied"})"},
      // Read as {"a":1}, it has changed since: nothing is written, and the value now is told.
      {{"cas", "k", R"({"a":1})", "3"}, 0, R"({"current":{"Int":2},"outcome":"conflict"})"},
      {{"get", "k"}, 0, R"({"value":2})"},
      // "-" is no value: create only when absent, and remove.
      {{"cas", "gone", "-", R"("x")"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"cas", "gone", "-", R"("y")"}, 0, R"({"current":{"Str":"x"},"outcome":"conflict"})"},
      {{"cas", "gone", R"("x")", "-"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"set", "other", "true"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"remove", "other"}, 0, R"({"changed":true,"outcome":"applied"})"},
      {{"remove", "other"}, 0, R"({"changed":false,"outcome":"applied"})"},
      {{"get", "other"}, 0, R"({"value":null})"},
  };
  for (const Step& step : steps) {
    std::vector<std::string> args = step.args;
    args.insert(args.begin(), "state");
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto run = d.run(args);
    EXPECT_EQ(run.status, step.status) << run.err;
    EXPECT_EQ(run.out, step.out + "\n");
  }
  EXPECT_EQ(stop(), 0);

  ASSERT_TRUE(d.start_ready());
  EXPECT_EQ(d.run({"state", "get", "k"}).out, "{\"value\":2}\n");
  EXPECT_EQ(d.run({"state", "get", "gone"}).out, "{\"value\":null}\n");
  EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace drovik::e2e::script_test
