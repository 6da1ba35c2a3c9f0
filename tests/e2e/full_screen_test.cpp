// Native full screen on the running daemon: the window leaves its row for a row of the full-screen
// space, the daemon never moves or resizes it there, and when it leaves full screen it is back in
// its column, focused and in view, with the row laid out as before. Windows already in full
// screen when the daemon starts, or starts again, keep their spaces and frames the same way.

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "suite.h"
#include "window_rule_e2e.h"

namespace drovik::e2e::full_screen_test {
namespace {

using nlohmann::json;

constexpr const char* kFullScreenDesktop = "basics.json";

// A row as `query state` lists it: its space and the windows it holds in columns.
struct FullScreenRow {
  std::uint64_t space = 0;
  bool active = false;
  std::vector<int> ids;
};

std::vector<FullScreenRow> full_screen_rows(const Daemon& d) {
  const auto run = d.run({"query", "state"});
  if (run.status != 0) return {};
  const json state = json::parse(run.out, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces")) return {};
  std::vector<FullScreenRow> rows;
  for (const json& row : state["virtual_workspaces"]) {
    FullScreenRow out{row["native_workspace_id"].get<std::uint64_t>(), row.value("active", false), {}};
    for (const json& w : row["windows"])
      if (w.contains("column") && w["column"].is_number()) out.ids.push_back(w["window_id"].get<int>());
    rows.push_back(std::move(out));
  }
  return rows;
}

// The space the desktop shows on its first display.
std::uint64_t full_screen_current_space(const Daemon& d) {
  const auto [text, status] = d.sim({"displays"});
  const json answer = json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object() || !answer["ok"].is_array() || answer["ok"].empty()) return 0;
  return answer["ok"][0]["current_space"].get<std::uint64_t>();
}

// The positions and sizes the daemon asked of `window` from call-log record `since` on.
std::vector<std::string> full_screen_frames_sent(const Daemon& d, int window, std::uint64_t since) {
  const auto [text, status] =
      d.sim({"call_log", "since=" + std::to_string(since), R"(calls=["ax::set_attribute_value"])"});
  const json answer = json::parse(text, nullptr, false);
  std::vector<std::string> sent;
  if (status != 0 || !answer.is_object()) return {"the call log cannot be read"};
  for (const json& call : answer["ok"]["calls"])
    if (call["subject"] == window && (call["name"] == "AXPosition" || call["name"] == "AXSize"))
      sent.push_back(call["text"].get<std::string>());
  return sent;
}

std::uint64_t full_screen_log_next(const Daemon& d) {
  const auto [text, status] = d.sim({"call_log", "calls=[]"});
  const json answer = json::parse(text, nullptr, false);
  return status == 0 && answer.is_object() ? answer["ok"]["next"].get<std::uint64_t>() : 0;
}

class FullScreenE2E : public SuiteE2E {};

TEST_F(FullScreenE2E, AWindowInFullScreenIsLeftAloneAndComesBackToItsColumnFocusedAndInView) {
  const ActiveRow row = start(kFullScreenDesktop, 5);
  ASSERT_EQ(row.ids.size(), 5u);
  const int middle = row.ids[2];
  send({"window", "focus", "first"});
  send({"window", "focus", "east"});
  send({"window", "focus", "east"});
  ASSERT_EQ(settles(row.ids, middle), "");
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
  const std::uint64_t since = full_screen_log_next(d);

  ASSERT_EQ(d.sim({"enter_full_screen", "id=" + std::to_string(middle)}).second, 0);
  const std::uint64_t full_space = full_screen_current_space(d);
  ASSERT_NE(full_space, 1u);
  // The window has a row of its own on the full-screen space, which is the active one; its former
  // row keeps the other four in their order.
  std::vector<int> others = row.ids;
  others.erase(others.begin() + 2);
  std::vector<FullScreenRow> rows;
  const bool moved = eventually([&] {
    rows = full_screen_rows(d);
    bool full = false, former = false;
    for (const FullScreenRow& r : rows) {
      full = full || (r.space == full_space && r.active && r.ids == std::vector<int>{middle});
      former = former || (r.space == 1 && !r.active && r.ids == others);
    }
    return full && former && reported_focus() == middle && focused_window(d) == middle;
  });
  EXPECT_TRUE(moved) << "rows: " << [&] {
    std::string text;
    for (const FullScreenRow& r : rows) text += std::to_string(r.space) + ":" + ::testing::PrintToString(r.ids) + " ";
    return text;
  }();
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
  EXPECT_EQ(full_screen_frames_sent(d, middle, since), std::vector<std::string>{})
      << "a full-screen window was moved or resized";
  const auto whole = frame_of(d, middle);
  ASSERT_TRUE(whole);
  EXPECT_EQ(describe({*whole}), describe({Frame{middle, 0, 0, 1920, 1080}}));

  // Back from full screen: the same row as before, the window focused in its column and in view.
  ASSERT_EQ(d.sim({"leave_full_screen", "id=" + std::to_string(middle)}).second, 0);
  EXPECT_EQ(settles(row.ids, middle), "");
  for (const FullScreenRow& r : full_screen_rows(d)) EXPECT_NE(r.space, full_space) << "the full-screen row stays";
}

// A window closed while in full screen takes its space with it; the row it came from is shown
// again with one of its windows focused.
TEST_F(FullScreenE2E, AWindowClosedInFullScreenLeavesItsFormerRowShownAndFocused) {
  const ActiveRow row = start(kFullScreenDesktop, 5);
  ASSERT_EQ(row.ids.size(), 5u);
  const int closing = row.focused;
  ASSERT_EQ(d.sim({"enter_full_screen", "id=" + std::to_string(closing)}).second, 0);
  ASSERT_TRUE(eventually([&] {
    for (const FullScreenRow& r : full_screen_rows(d))
      if (r.active && r.ids == std::vector<int>{closing} && r.space != 1) return true;
    return false;
  })) << "the window did not get a full-screen row";

  ASSERT_EQ(d.sim({"close_window", "id=" + std::to_string(closing)}).second, 0);
  std::vector<int> rest = row.ids;
  std::erase(rest, closing);
  EXPECT_EQ(settles(rest, std::nullopt), "");
}

class FullScreenRowsE2E : public WindowRuleE2E {
 protected:
  Daemon d;
};

// The window is alone in a row of the space the desktop lists it on, in full screen, filling the
// display (the first one unless told).
bool alone_in_full_screen(const WindowRuleView& v, int window, const char* display = "[0, 0, 1920, 1080]") {
  std::uint64_t listed = 0;
  for (const auto& w : v.windows)
    if (w["id"] == window && w.value("full_screen", false)) listed = w["space"].get<std::uint64_t>();
  for (const auto& row : v.state["virtual_workspaces"]) {
    if (row["native_workspace_id"] != listed) continue;
    const json& windows = row["windows"];
    if (windows.size() != 1 || windows[0].value("window_id", 0) != window) return false;
  }
  const auto frame = v.frame(window);
  return listed != 0 && v.space_of(window) == listed && frame && window_rule_detail::text(*frame) == display;
}

// The window's frame as the daemon reports it; empty when no row lists it.
std::string reported_frame(const WindowRuleView& v, int window) {
  for (const auto& row : v.state["virtual_workspaces"])
    for (const auto& w : row["windows"])
      if (w.value("window_id", 0) == window && w["frame"].is_object()) {
        const json& f = w["frame"];
        return window_rule_detail::text(
            {f["x"].get<double>(), f["y"].get<double>(), f["width"].get<double>(), f["height"].get<double>()});
      }
  return "";
}

// The windows share one row and it is the active one; each has the height of the row, and the
// daemon reports each at the frame the desktop has. Empty when so, else what differs.
std::string shown_row_fault(const WindowRuleView& v, const std::vector<int>& windows) {
  for (const auto& row : v.state["virtual_workspaces"]) {
    std::vector<int> held;
    for (const auto& w : row["windows"]) held.push_back(w.value("window_id", 0));
    if (std::find(held.begin(), held.end(), windows.front()) == held.end()) continue;
    if (!row.value("active", false)) return "the row of " + std::to_string(windows.front()) + " is not shown";
    std::optional<double> height;
    for (const int window : windows) {
      if (std::find(held.begin(), held.end(), window) == held.end())
        return std::to_string(window) + " is not in the row of " + std::to_string(windows.front());
      const auto frame = v.frame(window);
      if (!frame) return std::to_string(window) + " is not on the desktop";
      if (height && *height != frame->height)
        return std::to_string(window) + " at " + window_rule_detail::text(*frame) + " is not as tall as its row";
      height = frame->height;
      if (const std::string reported = reported_frame(v, window); reported != window_rule_detail::text(*frame))
        return std::to_string(window) + " is reported at " + reported + ", the desktop has " +
               window_rule_detail::text(*frame);
    }
    return "";
  }
  return std::to_string(windows.front()) + " is in no row";
}

// 101 and then 102 were put in full screen before the daemon started: the display shows 102's
// space and lists 101's without showing it. Each window stays alone in a row of its full-screen
// space, and the daemon never moves or resizes either, at start or at a restart. After the
// restart, a window opened on space 1 joins the row of 201 there at once; 102 leaving full screen
// comes back into that row, shown, focused and as tall as the row; so does 101, whose space is not
// shown, behind the focus on 102.
TEST_F(FullScreenRowsE2E, WindowsInFullScreenAtStartKeepTheirSpacesAndFrames) {
  d.use_config("padded_rows.toml");
  for (const char* run : {"start", "restart"}) {
    SCOPED_TRACE(run);
    start(d, "full_screen_at_start.json");
    EXPECT_TRUE(settles(d, [](const WindowRuleView& v) {
      return v.focused() == 102 && alone_in_full_screen(v, 101) && alone_in_full_screen(v, 102);
    }));
    ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
    for (const int window : {101, 102})
      EXPECT_EQ(full_screen_frames_sent(d, window, 0), std::vector<std::string>{})
          << "window " << window << " was moved or resized in full screen";
    if (std::string(run) == "start") {
      d.signal(SIGTERM);
      ASSERT_EQ(d.wait(), 0);
    }
  }
  // A window Safari opens on space 1, which the display does not show, joins 201's row at once.
  act(d, {"open_window", "pid=502", "id=203", "title=new", "frame=[200,200,600,400]", "space=1"});
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 102 && v.space_of(203) == 1; }));
  std::string fault;
  act(d, {"leave_full_screen", "id=102"});
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) {
    return v.focused() == 102 && alone_in_full_screen(v, 101) && (fault = shown_row_fault(v, {201, 203, 102})).empty();
  })) << fault;
  act(d, {"leave_full_screen", "id=101"});
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) {
    return v.focused() == 102 && (fault = shown_row_fault(v, {201, 203, 102, 101})).empty();
  })) << fault;
}

// 201 enters full screen on display 2 while display 1 has the focus, display 2 goes back to space
// 3, listing 201's full-screen space without showing it, and the machine sleeps and wakes, which
// makes the daemon scan the displays: 201 stays alone in a row of its full-screen space, and the
// daemon never moves or resizes it. `query state` reports it at the frame it has, menu bar and
// all.
TEST_F(FullScreenRowsE2E, AWindowInFullScreenOnTheOtherDisplayKeepsItsSpaceAndFrame) {
  start(d, "two_displays_spaces.json", "padded_rows.toml");
  ASSERT_TRUE(focus(d, 101));
  const std::uint64_t since = full_screen_log_next(d);
  act(d, {"enter_full_screen", "id=201"});
  std::string reported;
  ASSERT_TRUE(settles(d,
                      [&](const WindowRuleView& v) {
                        reported = reported_frame(v, 201);
                        return alone_in_full_screen(v, 201, "[1920, 0, 1440, 900]") &&
                               reported == "[1920, 0, 1440, 900]";
                      }))
      << "201 is reported at " << reported;
  act(d, {"switch_space", "id=3"});
  act(d, {"sleep_and_wake"});
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=1500", "timeout_ms=10000"}).second, 0);
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return alone_in_full_screen(v, 201, "[1920, 0, 1440, 900]"); }));
  EXPECT_EQ(full_screen_frames_sent(d, 201, since), std::vector<std::string>{});
}

}  // namespace
}  // namespace drovik::e2e::full_screen_test
