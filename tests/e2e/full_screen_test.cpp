// Native full screen on the running daemon: the window leaves its row for a row of the full-screen
// space, the daemon never moves or resizes it there, and when it leaves full screen it is back in
// its column, focused and in view, with the row laid out as before. Windows already in full
// screen when the daemon starts, or starts again, keep their spaces and frames the same way, and
// leaving full screen they come back at their own widths into the row their display shows.

#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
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
  const auto run = d.query();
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

// ---- windows found in full screen at start, leaving it

// A desktop in full screen at start: display 1 shows 102's full-screen space and lists 101's,
// with 201 on space 1; on the two-display desktop display 2 (1440 x 900 at x 1920) likewise
// shows 302's and lists 301's, with 401 on space 3. Every window has a width of its own there.
struct ComeBackCase {
  const char* name;
  const char* desktop;
  int front;  // the application in front at start, whose display is the active one
  bool restart;
  int leaving;           // leaves full screen first
  int then;              // then this one
  std::vector<int> row;  // the windows of the row the two come back to, besides them
  int focused;           // the focus after each leave
};

void PrintTo(const ComeBackCase& c, std::ostream* out) { *out << c.name; }

// The width each window has of its own on these desktops.
double own_width(int window) {
  switch (window) {
    case 101: return 700;
    case 102: return 600;
    case 201: return 800;
    default: return 400;
  }
}

// The usable area of the display that shows the row of `window` (padding 8, menu bar 24).
std::optional<window_rule_detail::Rect> usable_area_of(const WindowRuleView& v, int window) {
  const std::uint64_t space = v.space_of(window);
  for (const auto& display : v.displays) {
    if (display["current_space"].get<std::uint64_t>() != space) continue;
    const window_rule_detail::Rect b = window_rule_detail::rect(display["bounds"]);
    return window_rule_detail::Rect{b.x + 8, b.y + 32, b.width - 16, b.height - 40};
  }
  return std::nullopt;
}

// What keeps `windows` from being the row laid out on the display that shows their space, each at
// its own width and the row's height, one after the other, some of them on the display and the
// focused one wholly in view when it is one of them. Empty when nothing does.
std::string own_width_row_fault(const WindowRuleView& v, const std::vector<int>& windows) {
  using window_rule_detail::Rect;
  using window_rule_detail::text;
  const std::uint64_t space = v.space_of(windows.front());
  const auto area = usable_area_of(v, windows.front());
  if (!area)
    return "no display shows the row of " + std::to_string(windows.front()) + " (space " + std::to_string(space) + ")";
  std::vector<std::pair<Rect, int>> row;
  std::string frames;
  bool shown = false;
  for (const int window : windows) {
    const auto frame = v.frame(window);
    if (!frame) return std::to_string(window) + " is not on the desktop";
    if (v.space_of(window) != space)
      return std::to_string(window) + " is not in the row of " + std::to_string(windows.front());
    row.emplace_back(*frame, window);
    frames += std::to_string(window) + " at " + text(*frame) + " ";
    shown = shown || (frame->right() > area->x && frame->x < area->right() && frame->y == area->y);
  }
  if (!shown) return "no window of the row is laid out on its display: " + frames;
  std::sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first.x < b.first.x; });
  for (std::size_t i = 0; i < row.size(); ++i) {
    const auto& [frame, window] = row[i];
    const std::string at = std::to_string(window) + " at " + text(frame);
    if (frame.width != own_width(window)) return at + " is not " + std::to_string(own_width(window)) + " wide";
    if (frame.y != area->y || frame.height != area->height) return at + " does not fill the height of " + text(*area);
    if (window == v.focused() && (frame.x < area->x || frame.right() > area->right()))
      return at + " is focused but not wholly in " + text(*area);
    if (i > 0 && frame.x != row[i - 1].first.right())
      return at + " does not start where " + std::to_string(row[i - 1].second) + " ends";
  }
  return "";
}

class FullScreenComeBackE2E : public FullScreenRowsE2E, public ::testing::WithParamInterface<ComeBackCase> {
 protected:
  // Starts on the case's desktop with its application in front, once more after a quit when the
  // case restarts, and waits until both windows of the display are alone in full screen.
  void start_case(const ComeBackCase& c) {
    json desktop = json::parse(std::ifstream(Daemon::desktop(c.desktop)));
    desktop["frontmost"] = c.front;
    const fs::path file = d.root() / "desktop.json";
    std::ofstream(file) << desktop.dump(2);
    d.use_config("padded_rows.toml");
    for (int run = 0; run < (c.restart ? 2 : 1); ++run) {
      if (run == 1) {
        const auto quit = d.run({"send-cmd", "quit"});
        ASSERT_EQ(quit.status, 0) << quit.err;
        ASSERT_EQ(d.wait(), 0);
      }
      d.start({}, file, {"DROVIK_LOG=drovik::ecs=debug,info"});
      const char* display = c.leaving > 300 ? "[1920, 0, 1440, 900]" : "[0, 0, 1920, 1080]";
      ASSERT_TRUE(settles(d, [&](const WindowRuleView& v) {
        return v.focused() != 0 && alone_in_full_screen(v, c.leaving, display) &&
               alone_in_full_screen(v, c.then, display);
      }));
      ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
    }
  }
};

// The window leaving full screen comes back at the width it had before, into its row after the
// window there, which still starts the row at the display's left edge; the display shows that
// row, whichever display is active, and the focus stays where it was or comes with the window.
// The other window of the display then leaves too and also keeps its width.
TEST_P(FullScreenComeBackE2E, AtItsOwnWidthIntoTheRowItsDisplayShows) {
  const ComeBackCase& c = GetParam();
  start_case(c);
  if (HasFatalFailure()) return;

  act(d, {"leave_full_screen", "id=" + std::to_string(c.leaving)});
  std::vector<int> row = c.row;
  row.push_back(c.leaving);
  std::string fault;
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) {
    fault = own_width_row_fault(v, row);
    const auto first = v.frame(c.row.front());
    const auto area = usable_area_of(v, c.row.front());
    if (fault.empty() && first && area && first->x != area->x)
      fault = std::to_string(c.row.front()) + " at " + window_rule_detail::text(*first) + " no longer starts the row";
    return v.focused() == c.focused && fault.empty();
  })) << fault;

  act(d, {"leave_full_screen", "id=" + std::to_string(c.then)});
  row.push_back(c.then);
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) {
    return v.focused() == c.focused && (fault = own_width_row_fault(v, row)).empty();
  })) << fault;
}

INSTANTIATE_TEST_SUITE_P(
    FullScreenAtStart, FullScreenComeBackE2E,
    ::testing::Values(
        ComeBackCase{"OneDisplay", "full_screen_at_start.json", 501, false, 102, 101, {201}, 102},
        ComeBackCase{"OneDisplayAfterARestart", "full_screen_at_start.json", 501, true, 102, 101, {201}, 102},
        ComeBackCase{"ActiveSecondDisplay", "full_screen_at_start_two_displays.json", 503, false, 302, 301, {401}, 302},
        ComeBackCase{"ActiveSecondDisplayAfterARestart",
                     "full_screen_at_start_two_displays.json",
                     503,
                     true,
                     302,
                     301,
                     {401},
                     302},
        ComeBackCase{"InactiveSecondDisplayAfterARestart",
                     "full_screen_at_start_two_displays.json",
                     501,
                     true,
                     302,
                     301,
                     {401},
                     102},
        ComeBackCase{"InactiveFirstDisplayAfterARestart",
                     "full_screen_at_start_two_displays.json",
                     503,
                     true,
                     102,
                     101,
                     {201},
                     302}),
    [](const ::testing::TestParamInfo<ComeBackCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drovik::e2e::full_screen_test
