// The user's script in the running daemon: the configuration it builds is in force from start-up,
// over a TOML file named beside it, and its handler, run on what the user does on the desktop,
// stores what the command line then reads. A reload of the script leaves the daemon with the
// threads it had; a script or TOML file removed and written again later is reloaded still. The
// script state itself answers each write from the command line and outlives a restart.

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "suite.h"

namespace drovik::e2e::script_test {
namespace {

// The state document once start-up has ended: a window has the focus.
std::optional<nlohmann::json> settled_state(const Daemon& d) {
  const auto run = d.query();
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

// ---- reloading the script

// The names of the process's threads, sorted; a name comes once per thread.
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    names.push_back(name);
  }
  std::ranges::sort(names);
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Whether the daemon's display link rests: the desktop logged no start of it, or a stop after
// the last one. None when the call log cannot be read.
std::optional<bool> link_rests(const Daemon& d) {
  const auto [text, status] =
      d.sim({"call_log", R"(calls=["corevideo::display_link_start","corevideo::display_link_stop"])"});
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object() || !answer.contains("ok")) return std::nullopt;
  const auto& calls = answer["ok"]["calls"];
  return calls.empty() || calls.back()["call"] == "corevideo::display_link_stop";
}

// The thread names of the idle daemon: its display link rests, and they read the same twice
// around a look at the link (a stopped link's thread ends just after its stop is logged). A
// flash or an animation keeps the link going for a second after it ends, and a loaded machine
// stretches all of it, so this waits for the state rather than for a time.
std::optional<std::vector<std::string>> idle_thread_names(const Daemon& d) {
  std::vector<std::string> names;
  const bool idle = eventually(
      [&] {
        if (link_rests(d) != true) return false;
        const std::vector<std::string> first = thread_names(d.pid());
        if (link_rests(d) != true) return false;
        names = thread_names(d.pid());
        return names == first;
      },
      30s);
  if (!idle) return std::nullopt;
  return names;
}

// Whether the log tells of a reload of the script from byte `from` on.
bool reloaded_since(const Daemon& d, std::size_t from) {
  return d.stderr_text().find("Reloaded Lua script", from) != std::string::npos;
}

// Whatever way an editor saves the script (in place, by a rename over it, or by removing and
// writing it again, at once or later), the reload leaves the idle daemon with the threads it had before (what the
// "Lua reloaded" flash starts ends once it has gone), and the new script handles the events.
TEST(ScriptTest, AReloadLeavesTheDaemonItsThreadsAndTheNewScriptInCharge) {
  for (const char* desktop : {"startup.json", "two_displays.json"}) {
    SCOPED_TRACE(desktop);
    Daemon d;
    // The script of the start with no configuration, where the daemon looks for it.
    const fs::path script = d.root() / "config/drovik/init.lua";
    fs::create_directories(script.parent_path());
    const auto version = [](int v) {
      return "drovik.on('window_focused', function(e) drovik.state.set('version', " + std::to_string(v) + ") end)\n";
    };
    std::ofstream(script) << version(0);
    d.start({}, Daemon::desktop(desktop));
    ASSERT_TRUE(eventually([&] { return settled_state(d).has_value() || !d.running(); }, 20s) && d.running())
        << d.stderr_text();
    ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=30000"}).second, 0);
    const std::optional<std::vector<std::string>> before = idle_thread_names(d);
    ASSERT_TRUE(before) << "the display link never rested after start-up\n" << d.stderr_text();

    // Back to the threads of the idle daemon, with its display link stopped.
    const auto idle_as_before = [&] {
      std::vector<std::string> now;
      std::optional<bool> rests;
      EXPECT_TRUE(
          eventually([&] { return (now = thread_names(d.pid())) == *before && (rests = link_rests(d)) == true; }, 30s))
          << "before: " << joined(*before) << "\nnow:    " << joined(now)
          << "\nthe display link rests: " << (rests ? (*rests ? "yes" : "no") : "unknown");
    };

    using Save = void (*)(const fs::path&, const std::string&);
    const std::pair<const char*, Save> saves[] = {
        {"in place", [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::app) << text; }},
        {"by rename",
         [](const fs::path& p, const std::string& text) {
           const fs::path saved = fs::path(p).concat(".new");
           std::ofstream(saved) << text;
           fs::rename(saved, p);
         }},
        {"removed and written again",
         [](const fs::path& p, const std::string& text) {
           fs::remove(p);
           std::ofstream(p) << text;
         }},
        // Long after the removal was seen: the path is looked after until it is back.
        {"removed, and written again a while later",
         [](const fs::path& p, const std::string& text) {
           fs::remove(p);
           std::this_thread::sleep_for(1500ms);
           std::ofstream(p) << text;
         }},
    };
    int v = 0;
    for (const auto& [how, save] : saves) {
      SCOPED_TRACE(how);
      ++v;
      // One save can reach the daemon as several reports (a rename is a write and a rename; a
      // removal comes before the new file), and reports that land in different frames reload
      // the script once each: a reload is waited for from this save on, not counted over all.
      const std::size_t from = d.stderr_text().size();
      save(script, version(v));
      ASSERT_TRUE(eventually([&] { return reloaded_since(d, from); }, 30s)) << d.stderr_text();
      // Each reload flashes, which runs the display link: once it rests again, every reload of
      // this save is done, and the focus moves after the last one.
      idle_as_before();
      // The new handler stores its version when the focus moves.
      const auto [out, status] = d.sim({"activate_application", v % 2 == 1 ? "pid=502" : "pid=501"});
      ASSERT_EQ(status, 0) << out;
      EXPECT_TRUE(eventually(
          [&] {
            return d.run({"state", "get", "version"}).out == "{\"value\":" + std::to_string(v) + "}\n";
          },
          20s))
          << d.run({"state", "get", "version"}).out << d.stderr_text();
      // What the focus move animated ends too.
      idle_as_before();
    }
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(), 0);
  }
}

// The TOML file too: removed, and written again a while later with a window rule, it is reloaded
// and the rule sizes the next window (half the display).
TEST(ScriptTest, ATomlFileWrittenAgainAWhileAfterItsRemovalTakesEffect) {
  for (const char* desktop : {"startup.json", "two_displays.json"}) {
    SCOPED_TRACE(desktop);
    Daemon d;
    const fs::path toml = d.root() / "drovik.toml";
    std::ofstream(toml) << "[options]\n";
    d.start({}, Daemon::desktop(desktop), {"DROVIK_CONFIG=" + toml.string()});
    ASSERT_TRUE(eventually([&] { return settled_state(d).has_value() || !d.running(); }, 20s) && d.running())
        << d.stderr_text();
    ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300"}).second, 0);

    fs::remove(toml);
    std::this_thread::sleep_for(1500ms);
    const std::size_t from = d.stderr_text().size();
    std::ofstream(toml) << "[options]\n[windows.wide]\ntitle = \"wide\"\nwidth = 0.5\n";
    ASSERT_TRUE(eventually([&] {
      return d.stderr_text().find("Reloading configuration file; " + toml.string(), from) != std::string::npos;
    }, 20s)) << d.stderr_text();
    const int wide = answered_id(d.sim({"open_window", "pid=501", "title=wide", "frame=[200,200,640,480]"}));
    ASSERT_NE(wide, 0);
    std::optional<Frame> frame;
    // Half of the 1920 or of the 1440 wide display it opened on.
    EXPECT_TRUE(eventually([&] { return (frame = frame_of(d, wide)) && (frame->width == 960 || frame->width == 720); },
                           20s))
        << (frame ? frame->width : -1.0) << "\n" << d.stderr_text();
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(), 0);
  }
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
