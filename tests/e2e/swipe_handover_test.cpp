// A swipe that takes the focused window out of view leaves the focus where the user expects it at
// rest. With the defaults (focus follows the mouse, the mouse follows the focus) it is on the
// window the glide leaves under the still pointer, the daemon and the desktop agreeing; with the
// pointer on bare desktop it is on a window the row shows whole, never on one cut at the edge. The
// focus the daemon hands over moves nothing: on a display with no free side, where it passes from
// the swiped-away window to another application's, the row stays where its glide rested.
//
// glide_two_displays.json: two 1920 x 1080 displays side by side; in the row of display 1
// Terminal's 105 ... 101 first to last, in the row of display 2 Safari's 205 ... 201, all 700 wide.
// hemmed_two_apps.json: display 1 with displays on its left, on its right and below; its row
// Safari's 201, then Terminal's 103, 102 and 101, all 700 wide, Safari in front.
// random_desktop.toml: an edge padding of 8 and three-finger swipes; focus follows the mouse and
// the mouse follows the focus, as by default, unless a scenario turns them off.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drawn_row.h"
#include "window_rule_e2e.h"

namespace drovik::e2e::swipe_handover_test {
namespace {

using namespace std::chrono_literals;
using window_rule_detail::Rect;

constexpr double kPadding = 8;

// Where the origin of the row holding `member` stands: the first window of it the daemon counts in
// view stands its column's distance from there. A window out of view may wait anywhere.
std::optional<double> row_origin(const WindowRuleView& v, int member, double pitch) {
  const std::vector<int> row = row_of(v, member);
  for (std::size_t i = 0; i < row.size(); ++i) {
    bool in_view = false;
    for (const auto& r : v.state["virtual_workspaces"])
      for (const auto& w : r["windows"])
        if (w["window_id"] == row[i]) in_view = w.value("visible", false);
    const std::optional<Rect> f = v.frame(row[i]);
    if (in_view && f) return f->x - static_cast<double>(i) * pitch;
  }
  return std::nullopt;
}

class SwipeHandOverE2E : public WindowRuleE2E {
 protected:
  static constexpr const char* kDefaults = "focus_follows_mouse = true\nmouse_follows_focus = true\n";

  // Starts the daemon on the desktop with random_desktop.toml and the options given.
  void start_with(Daemon& d, const char* desktop, const std::string& options) {
    d.use_config("random_desktop.toml");
    std::ofstream(d.config_file(), std::ios::app) << "\n[options]\n" << options;
    start(d, desktop);
  }

  // The desktop and the daemon once the desktop is quiet and the rule holds again.
  std::optional<WindowRuleView> at_rest(Daemon& d) {
    (void)d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"});
    const ::testing::AssertionResult held = settles(d);
    EXPECT_TRUE(held);
    if (!held) return std::nullopt;
    return window_rule_view(d);
  }

  struct Swipe {
    const char* name;
    int away, toward;  // focused in turn: the row at one end, `toward` at the display's edge
    double x, y;       // the pointer, still through the swipe
    const char* travel;
  };

  // The swipe from a row at rest, the pointer moved there first; the desktop once it rests again.
  std::optional<WindowRuleView> swipe(Daemon& d, const Swipe& c) {
    for (const int window : {c.away, c.toward}) {
      const ::testing::AssertionResult focused = focus(d, window);
      EXPECT_TRUE(focused) << "focusing " << window;
      if (!focused) return std::nullopt;
    }
    act(d, {"move_pointer", "pointer=[" + std::to_string(c.x) + "," + std::to_string(c.y) + "]"});
    if (!at_rest(d)) return std::nullopt;
    act(d, {"swipe", "fingers=3", c.travel, "interval_ms=8"});
    return at_rest(d);
  }
};

// Each row swiped from its end so that the focused window leaves the display, not so far that the
// row reaches its other end, the pointer in the middle of the display, where any window of the row
// that comes to rest under it is shown whole: that window has the focus at rest.
TEST_F(SwipeHandOverE2E, AtRestTheWindowUnderTheStillPointerHasTheFocus) {
  const Swipe cases[] = {
      {"display 1, the pointer in the middle", 101, 105, 960, 540, "travel=-0.2"},
      {"display 1, a shorter swipe", 101, 105, 800, 540, "travel=-0.15"},
      {"display 1, a still shorter swipe", 101, 105, 1100, 540, "travel=-0.1"},
      {"display 2, the pointer in the middle", 205, 201, 2880, 540, "travel=0.2"},
      {"display 2, a shorter swipe", 205, 201, 3050, 540, "travel=0.15"},
  };
  Daemon d;
  start_with(d, "glide_two_displays.json", kDefaults);
  for (const Swipe& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<WindowRuleView> rest = swipe(d, c);
    ASSERT_TRUE(rest);
    const int under = drawn_at(*rest, c.x, c.y);
    // A glide shortened by late frames may rest with the pointer in the padding between two
    // columns: no window is under it to take the focus.
    if (under == 0) continue;
    ASSERT_NE(under, c.toward) << "the swipe did not take " << c.toward << " out of view";
    EXPECT_EQ(rest->focused(), under) << focus_of(*rest);
    EXPECT_TRUE(shown_whole(*rest, rest->focused())) << focus_of(*rest);
  }
}

// The pointer on bare desktop, in the padding below the row, where it focuses nothing before the
// swipe or after it: the focus the daemon hands over goes to a window the row shows whole.
TEST_F(SwipeHandOverE2E, WithThePointerOnBareDesktopTheFocusGoesToAWindowShownWhole) {
  const Swipe cases[] = {
      {"display 1", 101, 105, 1800, 1076, "travel=-0.3"},
      {"display 2", 205, 201, 2040, 1076, "travel=0.3"},
  };
  Daemon d;
  start_with(d, "glide_two_displays.json", kDefaults);
  for (const Swipe& c : cases) {
    SCOPED_TRACE(c.name);
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
      const std::optional<WindowRuleView> rest = swipe(d, c);
      ASSERT_TRUE(rest);
      ASSERT_EQ(drawn_at(*rest, c.x, c.y), 0) << "a window came to rest under the pointer";
      EXPECT_NE(rest->focused(), c.toward) << "the focus stayed on the window swiped out of view";
      EXPECT_TRUE(shown_whole(*rest, rest->focused())) << focus_of(*rest);
    }
  }
}

// Display 1, hemmed in, its row from its start with Safari's 201 focused, the pointer in the
// corner where it focuses nothing; a short swipe leaves 201 out of view whole behind the row, so
// the focus passes to a Terminal window. Watched until the desktop has been quiet a while, the
// row never moves back against the swipe; with the defaults and with both turned off.
TEST_F(SwipeHandOverE2E, OnAHemmedInDisplayTheFocusPassesToAnotherApplicationAndTheRowStays) {
  struct Case {
    const char* name;
    const char* options;
  };
  const Case cases[] = {
      {"the defaults", kDefaults},
      {"neither focus nor pointer following", "focus_follows_mouse = false\nmouse_follows_focus = false\n"},
  };
  const std::pair<double, double> usable{kPadding, 1920 - kPadding};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Daemon d;
    start_with(d, "hemmed_two_apps.json", c.options);
    const auto view = window_rule_view(d);
    ASSERT_TRUE(view);
    ASSERT_EQ(row_of(*view, 201), (std::vector<int>{201, 103, 102, 101}));
    const double pitch = column_pitch(*view, 201, usable);
    ASSERT_GE(pitch, 700);
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
      ASSERT_TRUE(focus(d, 101));
      ASSERT_TRUE(focus(d, 201));
      act(d, {"move_pointer", "pointer=[1900,1060]"});
      ASSERT_TRUE(at_rest(d));
      act(d, {"swipe", "fingers=3", "travel=-0.08", "interval_ms=8"});
      // The row's origin, watched until the desktop's windows have not moved for 600 ms; the
      // farthest it went the swipe's way, to the left.
      std::optional<double> farthest, last;
      std::optional<nlohmann::json> windows;
      auto still_since = std::chrono::steady_clock::now();
      const auto until = still_since + 30s;
      while (std::chrono::steady_clock::now() < until) {
        const auto now = window_rule_view(d);
        ASSERT_TRUE(now);
        if (const std::optional<double> origin = row_origin(*now, 201, pitch)) {
          last = origin;
          if (!farthest || *origin < *farthest) farthest = origin;
        }
        if (!windows || *windows != now->windows) {
          windows = now->windows;
          still_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - still_since >= 600ms) {
          break;
        }
      }
      ASSERT_TRUE(farthest && last);
      ASSERT_LT(*farthest, kPadding - 50) << "the swipe did not move the row";
      EXPECT_NEAR(*last, *farthest, 2) << "the row slid back against the swipe after its glide rested";
      const std::optional<WindowRuleView> rest = at_rest(d);
      ASSERT_TRUE(rest);
      EXPECT_NE(rest->focused(), 201) << "the focus stayed on the window swiped out of view";
      EXPECT_TRUE(shown_whole(*rest, rest->focused())) << focus_of(*rest);
    }
  }
}

}  // namespace
}  // namespace drovik::e2e::swipe_handover_test
