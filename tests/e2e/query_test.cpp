// Reading the daemon's state from the command line: a state query answers the desktop's windows
// with their frames, displays and visibility, and a subscription hears the user focus another
// window on the desktop.

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/client.h"
#include "fixture.h"
#include "transport/transport.h"
#include "types/wire.h"

namespace drovik::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace mach = macos::mach;
namespace wire = types::wire;
using types::windowset::LayoutOp;

// The state document once the three windows of the shown space are in the active row.
std::optional<nlohmann::json> settled_state(const Daemon& d) {
  const auto run = d.run({"query", "state"});
  if (run.status != 0) return std::nullopt;
  auto state = nlohmann::json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces")) return std::nullopt;
  // Settled once a window has the focus too; it is null early in start-up.
  if (!state["active"]["focused_window_id"].is_number()) return std::nullopt;
  for (const auto& row : state["virtual_workspaces"])
    if (row.value("active", false) && row["windows"].size() == 3) return state;
  return std::nullopt;
}

// Starts the daemon on the start-up desktop; its settled state, none when it ended first or did
// not settle in time.
std::optional<nlohmann::json> start_settled(Daemon& d) {
  d.start({}, Daemon::desktop("startup.json"));
  std::optional<nlohmann::json> state;
  eventually([&] { return (state = settled_state(d)).has_value() || !d.running(); }, 20s);
  return state;
}

// The window that has the focus and one of the two others it can be given to.
std::pair<int, int> focused_and_other(const nlohmann::json& state) {
  const int focused = state["active"].value("focused_window_id", 0);
  return {focused, focused == 102 ? 101 : 102};
}

TEST(QueryTest, OnScreenListsTheVisibleWindowsLeftToRight) {
  Daemon d;
  ASSERT_TRUE(start_settled(d)) << d.stderr_text();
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
  const std::optional<nlohmann::json> state = start_settled(d);
  ASSERT_TRUE(state) << d.stderr_text();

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
  const std::optional<nlohmann::json> state = start_settled(d);
  ASSERT_TRUE(state) << d.stderr_text();
  const auto [focused, other] = focused_and_other(*state);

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
  // Every focus line names one of the two windows the focus moved between.
  std::istringstream lines(subscription->out);
  int focus_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object() || event.value("event", "") != "window_focused") continue;
    ++focus_lines;
    const auto id = event.value("window_id", nlohmann::json());
    ASSERT_TRUE(id.is_number()) << line;
    EXPECT_THAT(id.get<int>(), ::testing::AnyOf(focused, other)) << line;
  }
  EXPECT_GT(focus_lines, 0);
}

// Sends the edits as a scripting client of the corner does, from a child process so that the
// corner's variables stay out of this one; whether they were delivered.
bool apply_edits(const Daemon& d, std::vector<LayoutOp> ops) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const std::string& variable : d.environment()) ::putenv(::strdup(variable.c_str()));
    const auto body = wire::MessagePack::encode(wire::Request(wire::Request::WindowSetApply{std::move(ops)}));
    const auto service = client::connect();
    if (!body || !service) ::_exit(2);
    const auto sent = wire::send_message(*service, mach::type_copy_send, *body,
                                         wire::SendOptions{.reply_port = mach::port_null,
                                                           .carried = mach::port_null,
                                                           .timeout_ms = 5000});
    ::_exit(sent ? 0 : 3);
  }
  int raw = 0;
  if (!eventually([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, 20s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
    return false;
  }
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

// Where a window shows in the state document: (row, floating) for every listing of it.
std::vector<std::pair<std::uint32_t, bool>> listings(const nlohmann::json& state, int id) {
  std::vector<std::pair<std::uint32_t, bool>> out;
  for (const auto& row : state["virtual_workspaces"])
    for (const auto& w : row["windows"])
      if (w["window_id"] == id) out.emplace_back(row["number"].get<std::uint32_t>(), w["floating"].get<bool>());
  return out;
}

TEST(QueryTest, AFloatedWindowIsListedOnceOnItsRow) {
  Daemon d;
  ASSERT_TRUE(start_settled(d)) << d.stderr_text();
  ASSERT_TRUE(apply_edits(d, {LayoutOp::SetFloating{102, true}}));

  std::optional<nlohmann::json> state;
  const bool floated = eventually(
      [&] {
        const auto run = d.run({"query", "state"});
        state = nlohmann::json::parse(run.out, nullptr, false);
        if (!state->is_object()) return false;
        const auto seen = listings(*state, 102);
        return seen.size() != 1 || seen.front().second;
      },
      20s);
  ASSERT_TRUE(floated && state) << d.stderr_text();
  // The window server lists it on the shown space as well: still one listing.
  EXPECT_EQ(listings(*state, 102), (std::vector<std::pair<std::uint32_t, bool>>{{1, true}})) << state->dump();
  EXPECT_EQ(listings(*state, 101), (std::vector<std::pair<std::uint32_t, bool>>{{1, false}})) << state->dump();
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

TEST(QueryTest, AKilledSubscriberIsDroppedAndTheOthersStillHear) {
  Daemon d;
  const std::optional<nlohmann::json> state = start_settled(d);
  ASSERT_TRUE(state) << d.stderr_text();
  const auto [focused, other] = focused_and_other(*state);

  const fs::path doomed_out = d.root() / "doomed.txt", kept_out = d.root() / "kept.txt";
  const pid_t doomed = d.launch({"subscribe"}, doomed_out);
  const pid_t kept = d.launch({"subscribe"}, kept_out);
  auto focus_events = [](const fs::path& out) {
    const std::string text = read_file(out);
    std::size_t n = 0;
    for (std::size_t at = text.find("window_focused"); at != std::string::npos; at = text.find("window_focused", at + 1))
      ++n;
    return n;
  };
  // Focus goes back and forth until both subscriptions report it.
  int target = other;
  auto toggle_focus = [&] {
    d.sim({"focus_window", "id=" + std::to_string(target)});
    target = target == other ? focused : other;
  };
  const bool subscribed = eventually(
      [&] {
        if (focus_events(doomed_out) > 0 && focus_events(kept_out) > 0) return true;
        toggle_focus();
        return false;
      },
      20s);
  ::kill(doomed, SIGKILL);
  int raw = 0;
  ::waitpid(doomed, &raw, 0);
  ASSERT_TRUE(subscribed) << d.stderr_text();

  // Focus changes after the kill: the first finds the port gone, the later ones reach the other.
  const std::size_t before = focus_events(kept_out);
  const bool heard = eventually(
      [&] {
        if (focus_events(kept_out) >= before + 3 || !d.running()) return true;
        toggle_focus();
        return false;
      },
      20s);
  EXPECT_TRUE(heard && d.running()) << d.stderr_text();
  EXPECT_EQ(d.run({"query", "active"}).status, 0) << "the daemon still answers";
  EXPECT_THAT(d.stderr_text(), Not(HasSubstr("pushing broadcast event"))) << "a gone subscriber is no failure";

  ::kill(kept, SIGKILL);
  ::waitpid(kept, &raw, 0);
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

}  // namespace
}  // namespace drovik::e2e
