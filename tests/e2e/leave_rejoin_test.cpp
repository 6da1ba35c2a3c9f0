// Windows minimised, restored, hidden, closed, retitled and tabbed on the simulated desktop, and the
// appearance turning dark, as the state query and the desktop show them.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_view.h"
#include "fixture.h"

namespace drovik::e2e::leave_rejoin_test {
namespace {

// Starts the daemon on the three windows of space 1 (Terminal's 101 and 102, Safari's 201) and
// waits for start-up to end: all three in the row, one of them focused, and the desktop laid out.
std::optional<ActiveRow> start_settled(Daemon& d, const std::vector<std::string>& overrides = {}) {
  d.start({}, Daemon::desktop("startup.json"), overrides);
  std::optional<ActiveRow> row;
  const bool settled = eventually([&] {
    row = active_row(d);
    return (row && row->ids.size() == 3 && row->focused != 0) || !d.running();
  }, 20s);
  if (!settled || !d.running() || !laid_out(d)) return std::nullopt;
  return row;
}

std::vector<int> without(std::vector<int> ids, int id) {
  std::erase(ids, id);
  return ids;
}

// The window the focus is handed to once `leaving` leaves the row: the one whose centre is nearest
// the 1920 px display's centre, the leftmost on a tie.
int nearest_centre(const std::vector<Frame>& shown, int leaving) {
  int best = 0;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const Frame& f : shown) {
    if (f.id == leaving) continue;
    const auto x0 = static_cast<std::int64_t>(f.x);
    const std::int64_t distance = std::abs((x0 + x0 + static_cast<std::int64_t>(f.width)) / 2 - 960);
    if (distance < best_distance) {
      best = f.id;
      best_distance = distance;
    }
  }
  return best;
}

// Whether the daemon and the desktop both have `id` focused, and the row is `ids`.
bool row_and_focus(const Daemon& d, const std::vector<int>& ids, int id) {
  const auto row = active_row(d);
  return row && row->ids == ids && row->focused == id && focused_window(d) == id;
}

std::string describe(const Daemon& d) {
  const auto row = active_row(d);
  std::ostringstream out;
  out << "row " << ::testing::PrintToString(row ? row->ids : std::vector<int>{}) << " focused "
      << (row ? row->focused : 0) << ", in front " << focused_window(d) << "\n"
      << d.stderr_text();
  return out.str();
}

TEST(LeaveRejoinTest, MinimisedWindowsComeBackAndClosedOnesHandTheFocusToTheCentre) {
  Daemon d;
  const std::optional<ActiveRow> settled = start_settled(d);
  ASSERT_TRUE(settled) << d.stderr_text();

  // The focused window is Terminal's leftmost, and Safari's window is nearest the centre: the
  // desktop moves its front application only when the daemon hands the focus over.
  const int minimised = settled->focused;
  const int heir = nearest_centre(shown_windows(d), minimised);
  ASSERT_NE(heir, 0);
  ASSERT_EQ(d.sim({"minimize_window", "id=" + std::to_string(minimised)}).second, 0);
  EXPECT_TRUE(eventually([&] { return row_and_focus(d, without(settled->ids, minimised), heir); }, 20s))
      << "expected " << heir << " focused\n" << describe(d);

  ASSERT_EQ(d.sim({"restore_window", "id=" + std::to_string(minimised)}).second, 0);
  EXPECT_TRUE(eventually([&] {
    const auto row = active_row(d);
    return row && row->ids == settled->ids;
  }, 20s)) << "back at its column\n" << describe(d);

  ASSERT_EQ(d.sim({"retitle_window", "id=201", "title=renamed"}).second, 0);
  EXPECT_TRUE(eventually([&] {
    const auto row = active_row(d);
    if (!row) return false;
    for (std::size_t i = 0; i < row->ids.size(); ++i)
      if (row->ids[i] == 201) return row->titles[i] == "renamed";
    return false;
  })) << d.stderr_text();

  // Focus the rightmost window, let the row scroll to it, and close it.
  const int closed = settled->ids.back();
  ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(closed)}).second, 0);
  ASSERT_TRUE(eventually([&] { return row_and_focus(d, settled->ids, closed); }, 20s)) << describe(d);
  ASSERT_EQ(d.sim({"wait_quiet"}).second, 0);
  const int next = nearest_centre(shown_windows(d), closed);
  ASSERT_NE(next, 0);
  ASSERT_EQ(d.sim({"close_window", "id=" + std::to_string(closed)}).second, 0);
  EXPECT_TRUE(eventually([&] { return row_and_focus(d, without(settled->ids, closed), next); }, 20s))
      << "expected " << next << " focused\n" << describe(d);

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

// Whether the desktop shows the window: false too when there is no such window.
bool visible_on_desktop(const Daemon& d, int id) {
  const auto answer = nlohmann::json::parse(d.sim({"window", "id=" + std::to_string(id)}).first, nullptr, false);
  return answer.is_object() && answer.contains("ok") && answer["ok"].value("visible", false);
}

TEST(LeaveRejoinTest, AHiddenApplicationsWindowsStayHiddenAndComeBackToTheirColumnsInOrder) {
  Daemon d;
  ASSERT_TRUE(start_settled(d)) << d.stderr_text();

  // Two windows side by side in the middle of the row: each is the other's nearest the centre.
  const int pid = answered_id(d.sim({"launch_application", "name=Notes", "bundle_id=com.example.notes",
                                     R"(windows=[{"id":301,"title":"one","frame":[200,200,640,480]},)"
                                     R"({"id":302,"title":"two","frame":[300,200,640,480]}])"}));
  ASSERT_NE(pid, 0);
  ASSERT_EQ(d.sim({"activate_application", "pid=" + std::to_string(pid)}).second, 0);
  std::optional<ActiveRow> before;
  ASSERT_TRUE(eventually([&] {
    before = active_row(d);
    return before && before->ids.size() == 5 && (before->focused == 301 || before->focused == 302);
  }, 20s)) << describe(d);
  ASSERT_EQ(d.sim({"wait_quiet"}).second, 0);

  // Notes' windows side by side, then Terminal's on either side of Safari's.
  for (const auto& [hidden_pid, ids] :
       {std::pair{pid, std::vector<int>{301, 302}}, std::pair{501, std::vector<int>{101, 102}}}) {
    const std::string pid_arg = "pid=" + std::to_string(hidden_pid);
    ASSERT_EQ(d.sim({"hide_application", pid_arg}).second, 0);
    std::vector<int> others = before->ids;
    for (const int id : ids) others = without(others, id);
    EXPECT_TRUE(eventually([&] {
      const auto row = active_row(d);
      return row && row->ids == others && row->focused != 0 && focused_window(d) == row->focused;
    }, 20s)) << pid_arg << ": " << describe(d);
    ASSERT_EQ(d.sim({"wait_quiet"}).second, 0);
    for (const int id : ids)
      EXPECT_FALSE(visible_on_desktop(d, id)) << id << ": the focus handed on must not show the application again";

    ASSERT_EQ(d.sim({"unhide_application", pid_arg}).second, 0);
    EXPECT_TRUE(eventually([&] {
      const auto row = active_row(d);
      return row && row->ids == before->ids;
    }, 20s)) << pid_arg << ": expected " << ::testing::PrintToString(before->ids) << "\n" << describe(d);
  }

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

TEST(LeaveRejoinTest, ASecondWindowOfATabGroupJoinsTheColumnOfItsBackgroundTab) {
  Daemon d;
  ASSERT_TRUE(start_settled(d)) << d.stderr_text();

  const int pid = answered_id(
      d.sim({"launch_application", "name=Notes", "bundle_id=com.example.notes",
             R"(windows=[{"id":301,"title":"first","frame":[200,200,640,480],"tab_group":1}])"}));
  ASSERT_NE(pid, 0);
  ASSERT_EQ(d.sim({"activate_application", "pid=" + std::to_string(pid)}).second, 0);
  ASSERT_TRUE(eventually([&] {
    const auto row = active_row(d);
    return row && row->ids.size() == 4 && row->focused == 301;
  }, 20s)) << describe(d);
  ASSERT_EQ(d.sim({"wait_quiet"}).second, 0);
  std::optional<Frame> first;
  for (const Frame& f : shown_windows(d))
    if (f.id == 301) first = f;
  ASSERT_TRUE(first);

  // Opened as a tab, the new window takes the group's frame and sends the first one to the back.
  std::ostringstream frame;
  frame << "frame=[" << first->x << "," << first->y << "," << first->width << "," << first->height << "]";
  const int tab = answered_id(d.sim({"open_window", "pid=" + std::to_string(pid), "title=second", "tab_group=1",
                                     frame.str()}));
  ASSERT_NE(tab, 0);
  std::optional<ActiveRow> row;
  const bool joined = eventually([&] {
    row = active_row(d);
    if (!row || row->focused != tab) return false;
    const auto at = [&](int id) -> std::optional<std::uint64_t> {
      for (std::size_t i = 0; i < row->ids.size(); ++i)
        if (row->ids[i] == id) return row->columns[i];
      return std::nullopt;
    };
    return at(tab) && at(301) && at(tab) == at(301);
  }, 20s);
  EXPECT_TRUE(joined) << "columns " << ::testing::PrintToString(row ? row->columns : std::vector<std::uint64_t>{})
                      << "\n" << describe(d);
  ASSERT_EQ(d.sim({"wait_quiet"}).second, 0);
  row = active_row(d);
  ASSERT_TRUE(row);
  EXPECT_EQ(std::set<std::uint64_t>(row->columns.begin(), row->columns.end()).size(), 4U)
      << "one column for both tabs, the others untouched";

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

TEST(LeaveRejoinTest, TurningDarkDimsEveryWindowButTheFocusedOnceOnTheDesktop) {
  Daemon d;
  const fs::path toml = d.root() / "drovik.toml";
  std::ofstream(toml) << "[options]\ndim_inactive_windows = 0.4\n";
  const std::optional<ActiveRow> settled = start_settled(d, {"DROVIK_CONFIG=" + toml.string()});
  ASSERT_TRUE(settled) << d.stderr_text();
  ASSERT_EQ(d.sim({"wait_quiet"}).second, 0);

  const auto log_since = [&](std::uint64_t since) {
    const auto answer = nlohmann::json::parse(
        d.sim({"call_log", "since=" + std::to_string(since), R"(calls=["skylight::set_window_list_brightness"])"})
            .first,
        nullptr, false);
    return answer.is_object() && answer.contains("ok") ? answer["ok"] : nlohmann::json();
  };
  const nlohmann::json before = log_since(0);
  ASSERT_TRUE(before.contains("next")) << before.dump();
  const auto since = before["next"].get<std::uint64_t>();

  ASSERT_EQ(d.sim({"set_dark_appearance", "dark=true"}).second, 0);
  ASSERT_TRUE(eventually([&] { return !log_since(since)["calls"].empty(); }, 20s)) << d.stderr_text();
  ASSERT_EQ(d.sim({"wait_quiet"}).second, 0);
  const nlohmann::json calls = log_since(since)["calls"];
  ASSERT_EQ(calls.size(), 1U) << calls.dump();

  // "id=level" pairs, one a window.
  std::map<int, std::string> levels;
  std::istringstream detail(calls[0]["detail"].get<std::string>());
  for (std::string pair; detail >> pair;) {
    const auto eq = pair.find('=');
    if (eq != std::string::npos) levels[std::stoi(pair.substr(0, eq))] = pair.substr(eq + 1);
  }
  EXPECT_FALSE(levels.contains(settled->focused)) << calls.dump();
  for (const int id : without(settled->ids, settled->focused))
    EXPECT_EQ(levels[id], "0.4") << id << ": " << calls.dump();

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

}  // namespace
}  // namespace drovik::e2e::leave_rejoin_test
