// The daemon's raises, which keep waiting windows behind the shown ones, come back to it as the
// OS's reports (the raised window focused in its application, as the OS's raise does): they never
// wake the ordering step again. A display change under a glide and the display plugged back, or
// another display slid, and the desktop comes to rest: the daemon writes nothing more to it, and
// no waiting window stands in front of a shown one it meets.
//
// boxed_floating.json: display 1 (1920 x 1080) with displays on its left (2), right (3) and below
// (4), each with a row of five 700-wide windows of one application (display 1: Terminal's 105-101,
// first to last) and a Notes window floating near its bottom right corner (901-904).
// glide_floating.toml: an edge padding of 8, three-finger swipes, Notes floating.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "drawn_row.h"
#include "quiet_desktop.h"
#include "window_rule_e2e.h"

namespace drovik::e2e::stacking_echo_test {
namespace {

using namespace std::chrono_literals;
using Steps = std::vector<std::vector<std::string>>;

struct Case {
  const char* name;
  const char* options;
  Steps change;  // 30 ms after the swipe
  Steps after;   // once the desktop is quiet again
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

constexpr const char* kDefaults = "";
constexpr const char* kFocusStaysPut = "focus_follows_mouse = false\n";

const Steps kUnplugBelow{{"remove_display", "id=4"}};
const Steps kPlugBelow{{"add_display", "id=4", "bounds=[0,1080,1920,1080]", "menu_bar_height=24"}};
const Steps kUnplugLeft{{"remove_display", "id=2"}};
const Steps kPlugLeft{{"add_display", "id=2", "bounds=[-1920,0,1920,1080]", "menu_bar_height=24"}};
const Steps kSlideRight{{"set_display_bounds", "id=3", "bounds=[1920,180,1920,1080]"}};

class StackingEchoE2E : public WindowRuleE2E, public ::testing::WithParamInterface<Case> {
 protected:
  // Once the displays were read again after a change (the read after the burst and the look that
  // confirms it a second later), the desktop quiet or not.
  static ::testing::AssertionResult displays_read(Daemon& d, int before) {
    if (!eventually([&] { return display_reads(d) >= before + 2 || !d.running(); }, 20s) || !d.running())
      return ::testing::AssertionFailure() << "the displays were not read again";
    (void)d.sim({"wait_quiet", "quiet_ms=600", "timeout_ms=10000"});
    return ::testing::AssertionSuccess();
  }
};

// Display 1's row focused on its fourth column, 102 whole at the right edge, the pointer on bare
// desktop below the row; a short swipe right takes 102 out of view, and the display change comes
// while the row glides.
TEST_P(StackingEchoE2E, TheDesktopAtRestAfterADisplayChangeUnderAGlideStaysQuietAndInOrder) {
  const Case& c = GetParam();
  Daemon d;
  d.use_config("glide_floating.toml");
  std::ofstream(d.config_file(), std::ios::app) << "\n[options]\n" << c.options;
  start(d, "boxed_floating.json");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(focus(d, 105));
  ASSERT_TRUE(focus(d, 102));
  act(d, {"move_pointer", "pointer=[960,1076]"});
  (void)d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=10000"});

  int reads = display_reads(d);
  act(d, {"swipe", "fingers=3", "travel=0.1", "interval_ms=8"});
  // Paces the change as the user's hand would; the glide goes on meanwhile.
  std::this_thread::sleep_for(30ms);
  for (const auto& step : c.change) act(d, step);
  ASSERT_TRUE(displays_read(d, reads)) << d.stderr_text();
  if (!c.after.empty()) {
    reads = display_reads(d);
    for (const auto& step : c.after) act(d, step);
    ASSERT_TRUE(displays_read(d, reads)) << d.stderr_text();
  }

  const std::string writes = writes_once_quiet(d);
  EXPECT_EQ(writes, "") << "the daemon went on writing to the desktop at rest";
  std::optional<WindowRuleView> view;
  std::string order = "the desktop or the daemon does not answer";
  EXPECT_TRUE(eventually([&] {
    view = window_rule_view(d);
    return view && (order = waiting_in_front(*view)).empty();
  })) << order
      << "\n"
      << (view ? view->windows.dump() : "");
  if (HasFailure()) {
    const std::string log = d.stderr_text();
    std::cerr << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, StackingEchoE2E,
                         ::testing::Values(Case{"BelowReplugged", kFocusStaysPut, kUnplugBelow, kPlugBelow},
                                           Case{"LeftReplugged", kFocusStaysPut, kUnplugLeft, kPlugLeft},
                                           Case{"RightSlid", kFocusStaysPut, kSlideRight, {}},
                                           Case{"BelowRepluggedDefaults", kDefaults, kUnplugBelow, kPlugBelow},
                                           Case{"LeftRepluggedDefaults", kDefaults, kUnplugLeft, kPlugLeft},
                                           Case{"RightSlidDefaults", kDefaults, kSlideRight, {}}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The calls the daemon made from sequence number `since` on that raise a window: the windows, in
// order; none when the log cannot be read.
std::optional<std::vector<int>> raised_since(const Daemon& d, std::uint64_t since) {
  const auto [text, status] = d.sim({"call_log", "since=" + std::to_string(since), R"(calls=["ax::perform_action"])"});
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object() || !answer.contains("ok")) return std::nullopt;
  std::vector<int> out;
  for (const auto& call : answer["ok"]["calls"])
    if (call["name"] == "AXRaise") out.push_back(call["subject"].get<int>());
  return out;
}

// A press held on the sliver of a column out of view focuses its window, which waits where it is
// until the release, in front of the shown window cut at that edge: Terminal's focus then waits in
// front of a window of its own. Two Notes windows float over that window, in front of every
// waiting window they meet: the daemon raises neither while the button is held, nor afterwards.
//
// glide_floating.json: two 1920 x 1080 displays side by side, Terminal's 105-101 in display 1's
// row, first to last, and Notes' 301 floating on display 1.
class StackingPressE2E : public WindowRuleE2E {};

TEST_F(StackingPressE2E, APressHeldOnASliverRaisesNoWindowFloatingInFrontAlready) {
  for (const char* options : {kFocusStaysPut, kDefaults}) {
    SCOPED_TRACE(*options != '\0' ? options : "the defaults");
    const bool failed_before = HasFailure();
    Daemon d;
    d.use_config("glide_floating.toml");
    std::ofstream(d.config_file(), std::ios::app) << "\n[options]\n" << options;
    start(d, "glide_floating.json");
    if (HasFatalFailure()) return;
    // The row at its end: 101 whole at the right edge, 103 cut at the left one, 104 and 105 slivers
    // there; Notes' windows over 103.
    ASSERT_TRUE(focus(d, 105));
    ASSERT_TRUE(focus(d, 101));
    act(d, {"move_window", "id=301", "origin=[100,700]"});
    act(d, {"open_window", "pid=503", "title=notes three", "frame=[150,650,300,200]", "space=1"});
    act(d, {"move_pointer", "pointer=[960,1076]"});
    ASSERT_EQ(writes_once_quiet(d, 500ms), "");
    std::optional<WindowRuleView> view = window_rule_view(d);
    ASSERT_TRUE(view);
    const int pressed = drawn_at(*view, 2, 540);
    ASSERT_TRUE(pressed == 104 || pressed == 105) << "no sliver in front at the left edge: " << view->windows.dump();
    std::vector<int> notes;
    for (const auto& w : view->windows)
      if (w["pid"] == 503 && w["drawn"].is_array() && w["drawn"][0].get<double>() < 1920)
        notes.push_back(w["id"].get<int>());
    ASSERT_EQ(notes.size(), 2U) << view->windows.dump();

    const auto [end, end_status] = d.sim({"call_log", "since=" + std::to_string(INT64_MAX)});
    ASSERT_EQ(end_status, 0);
    const std::uint64_t since = nlohmann::json::parse(end)["ok"]["next"].get<std::uint64_t>();
    act(d, {"mouse_down", "point=[2,540]"});
    // The window pressed has the focus, and the button is held a while.
    EXPECT_TRUE(eventually([&] { return focus_agreed(d, pressed); })) << "the press focuses " << pressed;
    std::this_thread::sleep_for(1500ms);
    const std::optional<std::vector<int>> held = raised_since(d, since);
    act(d, {"mouse_up", "point=[2,540]"});
    (void)d.sim({"wait_quiet", "quiet_ms=600", "timeout_ms=10000"});
    const std::optional<std::vector<int>> all = raised_since(d, since);
    ASSERT_TRUE(held && all);
    for (const int floating : notes) {
      EXPECT_EQ(std::ranges::count(*held, floating), 0) << floating << " raised while the button is held";
      EXPECT_EQ(std::ranges::count(*all, floating), 0) << floating << " raised";
    }
    EXPECT_EQ(writes_once_quiet(d), "");
    if (HasFailure() && !failed_before) {
      const std::string log = d.stderr_text();
      std::cerr << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
    }
  }
}

}  // namespace
}  // namespace drovik::e2e::stacking_echo_test
