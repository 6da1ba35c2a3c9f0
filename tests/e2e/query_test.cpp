// Reading the daemon's state from the command line: a state query answers the desktop's windows
// with their frames, displays and visibility, and a subscription hears the user focus another
// window on the desktop.

#include <atomic>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e {
namespace {

using ::testing::HasSubstr;

// The state document once the three windows of the shown space are in the active row.
std::optional<nlohmann::json> settled_state(const Daemon& d) {
  const auto run = d.run({"query", "state"});
  if (run.status != 0) return std::nullopt;
  auto state = nlohmann::json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces")) return std::nullopt;
  for (const auto& row : state["virtual_workspaces"])
    if (row.value("active", false) && row["windows"].size() == 3) return state;
  return std::nullopt;
}

TEST(QueryTest, OnScreenListsTheVisibleWindowsLeftToRight) {
  Daemon d;
  d.start({}, Daemon::desktop("startup.json"));
  ASSERT_TRUE(eventually([&] { return settled_state(d).has_value() || !d.running(); }, 20s) && d.running())
      << d.stderr_text();
  const auto on_screen = d.run({"query", "on-screen"});
  ASSERT_EQ(on_screen.status, 0) << on_screen.err;
  const auto windows = nlohmann::json::parse(on_screen.out, nullptr, false);
  ASSERT_TRUE(windows.is_array() && !windows.empty()) << on_screen.out;
  int last_x = std::numeric_limits<int>::min();
  for (const auto& w : windows) {
    EXPECT_TRUE(w["visible"].get<bool>()) << w.dump();
    EXPECT_GE(w["frame"]["x"].get<int>(), last_x) << on_screen.out;
    last_x = w["frame"]["x"].get<int>();
  }
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

TEST(QueryTest, TheStateListsTheDesktopsWindowsWithFramesDisplaysAndVisibility) {
  Daemon d;
  d.start({}, Daemon::desktop("startup.json"));
  std::optional<nlohmann::json> state;
  const bool settled = eventually([&] { return (state = settled_state(d)).has_value() || !d.running(); }, 20s);
  ASSERT_TRUE(settled && state) << d.stderr_text();

  std::set<int> ids;
  for (const auto& row : (*state)["virtual_workspaces"]) {
    if (!row["active"]) continue;
    for (const auto& w : row["windows"]) {
      ids.insert(w["window_id"].get<int>());
      EXPECT_TRUE(w["frame"].is_object()) << w.dump();
      if (w["visible"].get<bool>()) {
        EXPECT_EQ(w["display_id"], 1) << w.dump();
      }
    }
  }
  EXPECT_EQ(ids, (std::set<int>{101, 102, 201}));
  EXPECT_EQ((*state)["active"]["display_id"], 1);
  EXPECT_EQ((*state)["active"]["native_workspace_id"], 1);
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

TEST(QueryTest, ASubscriberHearsTheUserFocusAnotherWindow) {
  Daemon d;
  d.start({}, Daemon::desktop("startup.json"));
  std::optional<nlohmann::json> state;
  ASSERT_TRUE(eventually([&] { return (state = settled_state(d)).has_value() || !d.running(); }, 20s) && state)
      << d.stderr_text();
  const int focused = (*state)["active"].value("focused_window_id", 0);
  const int other = focused == 102 ? 101 : 102;

  std::optional<Daemon::Run> subscription;
  std::atomic<bool> ended{false};
  std::thread follower([&] {
    subscription = d.run({"subscribe"});
    ended = true;
  });
  const std::string wanted = "\"window_id\":" + std::to_string(other);
  // Focus goes back and forth until the subscription has been taken and reports the change.
  const bool heard = eventually(
      [&] {
        const std::string out = read_file(d.root() / "run-out.txt");
        if (ended || (out.find("window_focused") != std::string::npos && out.find(wanted) != std::string::npos))
          return true;
        d.sim({"focus_window", "id=" + std::to_string(focused)});
        d.sim({"focus_window", "id=" + std::to_string(other)});
        return false;
      },
      20s);
  EXPECT_TRUE(heard);
  EXPECT_FALSE(ended) << "the subscription ended while the daemon ran";
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
  follower.join();
  ASSERT_TRUE(subscription);
  EXPECT_EQ(subscription->status, 0) << subscription->err;
  EXPECT_THAT(subscription->out, HasSubstr("\"bundle_id\":\"com.apple.Terminal\""));
}

}  // namespace
}  // namespace drovik::e2e
