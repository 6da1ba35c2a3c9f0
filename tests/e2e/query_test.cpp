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
#include "desktop_view.h"
#include "fixture.h"
#include "transport/transport.h"
#include "types/wire.h"

namespace drovik::e2e::query_test {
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

// Retitles `window` until the subscription writing to `events` reports a title change, so that
// the subscription is known to have been taken; whether it did in time.
bool subscription_taken(const Daemon& d, const fs::path& events, int window) {
  int title = 0;
  return eventually([&] {
    if (read_file(events).find("window_title_changed") != std::string::npos) return true;
    (void)d.sim({"retitle_window", "id=" + std::to_string(window), "title=t" + std::to_string(++title)});
    return false;
  }, 20s);
}

// Ends the subscription `pid`; the events it wrote to `events`, one JSON value per line.
std::vector<nlohmann::json> ended_subscription(pid_t pid, const fs::path& events) {
  ::kill(pid, SIGKILL);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  std::vector<nlohmann::json> out;
  std::istringstream lines(read_file(events));
  for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line, nullptr, false));
  return out;
}

// The window ids of a document's rows whose `visible` is `wanted`.
std::set<int> windows_seen_as(const nlohmann::json& state, bool wanted) {
  std::set<int> out;
  for (const auto& row : state["virtual_workspaces"])
    for (const auto& w : row["windows"])
      if (w["visible"].get<bool>() == wanted) out.insert(w["window_id"].get<int>());
  return out;
}

// The ids `query on-screen` lists; none when it cannot be read.
std::optional<std::set<int>> on_screen_ids(const Daemon& d) {
  const auto run = d.run({"query", "on-screen"});
  const auto windows = nlohmann::json::parse(run.out, nullptr, false);
  if (run.status != 0 || !windows.is_array()) return std::nullopt;
  std::set<int> out;
  for (const auto& w : windows) out.insert(w["window_id"].get<int>());
  return out;
}

// On padded_rows.json (display 1 showing space 1 with two rows, display 2 showing space 3): only
// windows of the row their display shows, and more than a sliver of them, count as on screen,
// in the state, in `query on-screen` and in the on-screen events of a subscription.
TEST(QueryTest, OnlyTheShownRowsOfTheShownSpacesAreOnScreen) {
  Daemon d;
  d.use_config("padded_rows.toml");
  d.start({}, Daemon::desktop("padded_rows.json"));
  std::optional<nlohmann::json> state;
  ASSERT_TRUE(eventually([&] {
    const auto run = d.run({"query", "state"});
    state = nlohmann::json::parse(run.out, nullptr, false);
    return !d.running() || (run.status == 0 && state->is_object() &&
                            state->value("active", nlohmann::json::object()).value("focused_window_id", nlohmann::json()).is_number() &&
                            on_screen_ids(d) == std::set<int>{101, 102, 201});
  }, 20s) && d.running()) << d.stderr_text();
  // Which of the two windows the row shows on the right is read from the desktop once laid out.
  ASSERT_TRUE(laid_out(d)) << d.stderr_text();
  // Space 2 is not shown on display 1: its window is not visible.
  EXPECT_TRUE(windows_seen_as(*state, false).contains(301)) << state->dump();

  const fs::path events = d.root() / "subscription.txt";
  const pid_t subscription = d.launch({"subscribe"}, events);
  // The right window made full width leaves the left one a sliver on the display's left edge.
  const auto frame_x = [&](int id) {
    const auto [text, status] = d.sim({"window", "id=" + std::to_string(id)});
    const auto answer = nlohmann::json::parse(text, nullptr, false);
    return status == 0 && answer.contains("ok") ? answer["ok"]["frame"][0].get<double>() : 0.0;
  };
  const int right = frame_x(101) > frame_x(102) ? 101 : 102, left = right == 101 ? 102 : 101;
  ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(right)}).second, 0);
  ASSERT_TRUE(eventually([&] {
    const auto active = nlohmann::json::parse(d.run({"query", "active"}).out, nullptr, false);
    return active.is_object() && active.value("focused_window_id", 0) == right;
  })) << d.stderr_text();
  ASSERT_EQ(d.run({"send-cmd", "window", "fullwidth"}).status, 0);
  EXPECT_TRUE(eventually([&] { return on_screen_ids(d) == std::set<int>{right, 201}; }))
      << ::testing::PrintToString(on_screen_ids(d));
  EXPECT_TRUE(subscription_taken(d, events, 201)) << d.stderr_text();

  // Sent to the second row, which is parked: its corner shows 10 px in the display's corner.
  (void)d.run({"send-cmd", "window", "virtualsend", "south"});
  EXPECT_TRUE(eventually([&] { return on_screen_ids(d) == std::set<int>{left, 201}; }))
      << ::testing::PrintToString(on_screen_ids(d));
  const auto run = d.run({"query", "state"});
  state = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_EQ(windows_seen_as(*state, true), (std::set<int>{left, 201})) << run.out;

  // Half on each display, a floating window belongs to the one it overlaps more and is visible.
  ASSERT_TRUE(apply_edits(d, {LayoutOp::SetFloating{left, true}}));
  ASSERT_TRUE(eventually([&] {
    const auto now = nlohmann::json::parse(d.run({"query", "state"}).out, nullptr, false);
    for (const auto& row : now["virtual_workspaces"])
      for (const auto& w : row["windows"])
        if (w["window_id"] == left && w["floating"].get<bool>()) return true;
    return false;
  })) << "the window did not float";
  ASSERT_EQ(d.sim({"move_window", "id=" + std::to_string(left), "origin=[1700,100]"}).second, 0);
  EXPECT_TRUE(eventually([&] {
    const auto now = nlohmann::json::parse(d.run({"query", "on-screen"}).out, nullptr, false);
    if (!now.is_array()) return false;
    for (const auto& w : now)
      if (w["window_id"] == left) return w["display_id"] == 2 && w["frame"]["x"] == 1700;
    return false;
  })) << d.run({"query", "on-screen"}).out;

  // Every window the subscription heard of as on screen was one; the last it heard of are those.
  (void)d.sim({"retitle_window", "id=201", "title=last"});
  EXPECT_TRUE(eventually([&] { return read_file(events).find("\"last\"") != std::string::npos; }));
  std::optional<std::set<int>> last_heard;
  for (const nlohmann::json& event : ended_subscription(subscription, events)) {
    if (!event.is_object() || event.value("event", "") != "on_screen_changed") continue;
    last_heard.emplace();
    for (const auto& w : event["windows"]) {
      EXPECT_NE(w["window_id"], 301) << event.dump();
      EXPECT_TRUE(w["visible"].get<bool>()) << event.dump();
      last_heard->insert(w["window_id"].get<int>());
    }
  }
  EXPECT_EQ(last_heard, on_screen_ids(d));
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

// A subscriber taken while nothing happens hears of nothing that happened before: the first
// thing it hears of is the first change after it subscribed.
TEST(QueryTest, TheFirstSubscriberIsToldOfNothingThatHappenedBefore) {
  Daemon d;
  ASSERT_TRUE(start_settled(d)) << d.stderr_text();
  const fs::path events = d.root() / "subscription.txt";
  const pid_t subscription = d.launch({"subscribe"}, events);
  EXPECT_TRUE(subscription_taken(d, events, 101)) << d.stderr_text();
  for (const nlohmann::json& event : ended_subscription(subscription, events)) {
    ASSERT_TRUE(event.is_object()) << event.dump();
    // A title change also has the windows on screen compared, and nothing was sent before.
    EXPECT_THAT(event.value("event", ""), ::testing::AnyOf("window_title_changed", "on_screen_changed")) << event.dump();
  }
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
  // Focus goes back and forth until both subscriptions report it, each change heard before the
  // next as a user's would be: changes faster than a subscriber reads fill its queue, which the
  // daemon reports as it should.
  int target = other;
  auto toggle_focus = [&] {
    const std::size_t heard_before = focus_events(kept_out);
    d.sim({"focus_window", "id=" + std::to_string(target)});
    target = target == other ? focused : other;
    eventually([&] { return focus_events(kept_out) > heard_before || !d.running(); }, 2s);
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
}  // namespace drovik::e2e::query_test
