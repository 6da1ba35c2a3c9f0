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

#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quiet_desktop.h"
#include "window_rule_e2e.h"

namespace drovik::e2e::stacking_echo_test {
namespace {

using namespace std::chrono_literals;
using Steps = std::vector<std::vector<std::string>>;

// How often the daemon has read the displays again so far.
int display_reads(const Daemon& d) {
  const std::string log = d.stderr_text();
  int n = 0;
  for (std::size_t at = log.find("Reconciling displays"); at != std::string::npos;
       at = log.find("Reconciling displays", at + 1))
    ++n;
  return n;
}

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

}  // namespace
}  // namespace drovik::e2e::stacking_echo_test
