// A script reads the daemon's state: its bind stores the on-screen document it queried, and the
// command line finds there what its own on-screen query answers.

#include <signal.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e::script_query_test {
namespace {

// The state document once start-up has ended: a window has the focus.
bool settled(const Daemon& d) {
  const auto run = d.run({"query", "state"});
  const auto state = nlohmann::json::parse(run.out, nullptr, false);
  return run.status == 0 && state.is_object() && state["active"]["focused_window_id"].is_number();
}

TEST(ScriptQueryTest, ABindsOnScreenQueryMatchesTheClients) {
  Daemon d;
  const fs::path script = d.root() / "script.lua";
  std::ofstream(script) << R"(
    drovik.bind('alt - q', function()
      drovik.state.set('on_screen', drovik.query('on-screen'))
      drovik.state.set('count', #drovik.query_on_screen())
    end)
  )";
  d.start({}, Daemon::desktop("startup.json"), {"DROVIK_LUA=" + script.string()});
  ASSERT_TRUE(eventually([&] { return settled(d) || !d.running(); }, 20s) && d.running()) << d.stderr_text();

  // Each press stores the document anew, until it matches what the client reads once the
  // layout has settled.
  nlohmann::json stored;
  nlohmann::json answered;
  const bool same = eventually(
      [&] {
        if (d.sim({"press_key", "key_code=12", "flags=524320"}).second != 0) return false;
        const auto read = d.run({"state", "get", "on_screen"});
        const auto got = nlohmann::json::parse(read.out, nullptr, false);
        if (read.status != 0 || !got.is_object() || !got["value"].is_string()) return false;
        stored = nlohmann::json::parse(got["value"].get<std::string>(), nullptr, false);
        const auto query = d.run({"query", "on-screen"});
        answered = nlohmann::json::parse(query.out, nullptr, false);
        return query.status == 0 && stored.is_array() && !stored.empty() && stored == answered;
      },
      20s);
  EXPECT_TRUE(same) << "stored " << stored.dump() << "\nanswered " << answered.dump() << "\n" << d.stderr_text();
  const auto count = nlohmann::json::parse(d.run({"state", "get", "count"}).out, nullptr, false);
  EXPECT_TRUE(count.is_object() && count["value"] == stored.size()) << count.dump();

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

}  // namespace
}  // namespace drovik::e2e::script_query_test
