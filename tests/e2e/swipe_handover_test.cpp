// A swipe that takes the focused window out of view leaves the focus where the user expects it at
// rest. With the defaults (focus follows the mouse, the mouse follows the focus) it is on the
// window the glide leaves under the still pointer, the daemon and the desktop agreeing; with the
// pointer on bare desktop it is on a window the row shows whole, never on one cut at the edge, and
// so is a focus the glide leaves with less than half of it showing; one with half or more showing
// keeps it. The focus the daemon hands over moves nothing: on a display with no free side, where it
// passes from the swiped-away window to another application's, the row stays where its glide
// rested. Only a swipe hands the focus on: a click on a window waiting out of view focuses that
// window while the button is down and brings it into view at the release, and a click made while
// the focus handed on has yet to reach the OS keeps the window clicked.
//
// glide_two_displays.json: two 1920 x 1080 displays side by side; in the row of display 1
// Terminal's 105 ... 101 first to last, in the row of display 2 Safari's 205 ... 201, all 700 wide.
// hemmed_two_apps.json: display 1 with displays on its left, on its right and below; its row
// Safari's 201, then Terminal's 103, 102 and 101, all 700 wide, Safari in front.
// random_desktop.toml: an edge padding of 8 and three-finger swipes; focus follows the mouse and
// the mouse follows the focus, as by default, unless a scenario turns them off.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drawn_row.h"
#include "window_rule_e2e.h"

namespace drovik::e2e::swipe_handover_test {
namespace {

using namespace std::chrono_literals;
using window_rule_detail::Rect;
using window_rule_detail::rect;

constexpr double kPadding = 8;

// A point where the desktop draws the window in front of the others; none where it draws none.
std::optional<std::pair<double, double>> point_on(const WindowRuleView& v, int window) {
  for (const auto& w : v.windows) {
    if (w["id"] != window || !w["drawn"].is_array()) continue;
    const Rect r = rect(w["drawn"]);
    const double x = r.x + r.width / 2;
    for (const double y : {r.y + 12, r.y + r.height / 2, r.bottom() - 12})
      if (drawn_at(v, x, y) == window) return std::pair{x, y};
  }
  return std::nullopt;
}

// Where the origin of the row holding `member` stands: the first window of it the daemon counts in
// view stands its column's distance from there. A window out of view may wait anywhere.
std::optional<double> row_origin(const WindowRuleView& v, int member, double pitch) {
  const std::vector<int> row = row_of(v, member);
  for (std::size_t i = 0; i < row.size(); ++i) {
    const std::optional<Rect> f = v.frame(row[i]);
    if (in_view(v, row[i]) && f) return f->x - static_cast<double>(i) * pitch;
  }
  return std::nullopt;
}

class SwipeHandOverE2E : public WindowRuleE2E {
 protected:
  static constexpr const char* kDefaults = "focus_follows_mouse = true\nmouse_follows_focus = true\n";
  static constexpr const char* kNoFocusFollowing = "focus_follows_mouse = false\n";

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

  // The quickest a glide may slow down: it rests near where the fingers left the row.
  static constexpr const char* kShortGlides = "\n[swipe]\ndeceleration = 10.0\n";
  static constexpr double kWidth = 700;  // of every window

  struct Edge {
    const char* name;
    int away, toward;  // focused in turn: the row at one end, `toward` at the display's free edge
    double x, y;       // the pointer, on bare desktop
    double sign;       // of a travel toward that edge
  };

  // Swipes that take `toward` part of the way past the free edge. Where a glide rests depends on
  // how quickly the daemon reads the fingers, so the swipe is searched for: longer after a rest
  // that left half or more of the window showing, shorter after one that took it wholly out of
  // view, and a little to either side of one that hit. The first is `first`; `each` reads every
  // rest with the width of `toward` the daemon counts in view, and says whether it was one sought.
  // The search stops once `wanted` were or after a number of swipes. How many were.
  int swipes_past_the_edge(Daemon& d, const Edge& side, double first, int wanted,
                           const std::function<bool(const WindowRuleView&, double)>& each) {
    double shorter = 0.02, longer = 0.2;  // known to leave half or more showing, and none
    double travel = first;
    int hits = 0;
    for (int attempt = 0; attempt < 4 * wanted && hits < wanted; ++attempt) {
      const std::string swiped = "travel=" + std::to_string(side.sign * travel);
      SCOPED_TRACE(swiped);
      const std::optional<WindowRuleView> rest =
          swipe(d, {side.name, side.away, side.toward, side.x, side.y, swiped.c_str()});
      EXPECT_TRUE(rest);
      if (!rest) return hits;
      EXPECT_EQ(drawn_at(*rest, side.x, side.y), 0) << "a window came to rest under the pointer";
      const double shown = in_view(*rest, side.toward) ? shown_width(*rest, side.toward) : 0;
      const bool hit = each(*rest, shown);
      if (::testing::Test::HasFatalFailure()) return hits;
      if (hit) ++hits;
      if (shown * 2 >= kWidth) shorter = travel;
      if (shown == 0) longer = travel;
      travel = shown > 0 && shown * 2 < kWidth ? (hits % 2 == 1 ? (shorter + travel) / 2 : (travel + longer) / 2)
                                               : (shorter + longer) / 2;
    }
    return hits;
  }

  // A click at the point, on a window the daemon counts out of view, the button held down a while
  // or not: that window has the focus, the daemon's and the desktop's, while the button is down,
  // and once released it comes into view with the focus. The window clicked; 0 when none was.
  int click_out_of_view(Daemon& d, double x, double y, bool held) {
    const std::optional<WindowRuleView> before = at_rest(d);
    if (!before) return 0;
    const int clicked = drawn_at(*before, x, y);
    EXPECT_NE(clicked, 0) << "nothing is drawn at the click";
    const bool out_of_view = !in_view(*before, clicked) || shown_width(*before, clicked) * 2 < 700;
    EXPECT_TRUE(out_of_view) << clicked << " is in view";
    if (clicked == 0 || !out_of_view) return 0;
    const std::string point = "point=[" + std::to_string(x) + "," + std::to_string(y) + "]";
    act(d, {"mouse_down", point});
    if (held) {
      // The user holds the button.
      std::this_thread::sleep_for(600ms);
      (void)d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"});
      const std::optional<WindowRuleView> down = window_rule_view(d);
      EXPECT_TRUE(down);
      if (down) {
        EXPECT_EQ(down->focused(), clicked) << "with the button down, " << focus_of(*down);
        EXPECT_EQ(window_rule_detail::number_or_zero(down->frontmost, "window"), clicked)
            << "with the button down, " << focus_of(*down);
      }
    }
    act(d, {"mouse_up", point});
    EXPECT_TRUE(rests(d,
                      [&](const WindowRuleView& v) {
                        return v.focused() == clicked && in_view(v, clicked) && shown_whole(v, clicked);
                      }))
        << clicked << " clicked";
    return clicked;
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

// The pointer on bare desktop below the row, the focused window at the row's free edge: a swipe
// takes part of it past that edge. Left with less than half of it showing, the focus passes to a
// window the row shows whole as the glide rests; with half or more showing, the focus stays. Each
// display is a test of its own: the search for such rests takes minutes on a busy machine.
class LessThanHalfE2E : public SwipeHandOverE2E, public ::testing::WithParamInterface<int> {
 protected:
  static Edge edge_of(int display) {
    return display == 0 ? Edge{"display 1", 101, 103, 1800, 1076, -1} : Edge{"display 2", 205, 203, 2040, 1076, 1};
  }
};

TEST_P(LessThanHalfE2E, AFocusTheGlideLeavesLessThanHalfShowingPassesToAWindowShownWhole) {
  const Edge side = edge_of(GetParam());
  Daemon d;
  start_with(d, "glide_two_displays.json", std::string(kDefaults) + kShortGlides);
  constexpr int kWanted = 2;
  int kept = 0;
  // A nudge first, which must keep the focus.
  const int handed = swipes_past_the_edge(d, side, 0.02, kWanted, [&](const WindowRuleView& rest, double shown) {
    if (shown * 2 >= kWidth) {
      EXPECT_EQ(rest.focused(), side.toward) << side.toward << " shows " << shown << " px; " << focus_of(rest);
      ++kept;
      return false;
    }
    EXPECT_NE(rest.focused(), side.toward) << "the focus stayed on the window " << shown << " px of which show";
    EXPECT_TRUE(shown_whole(rest, rest.focused())) << focus_of(rest);
    return shown > 0;
  });
  EXPECT_GE(kept, 1) << "no swipe left half or more of " << side.toward << " showing";
  EXPECT_GE(handed, kWanted) << "too few swipes left less than half of " << side.toward << " showing";
}

INSTANTIATE_TEST_SUITE_P(Sides, LessThanHalfE2E, ::testing::Range(0, 2), [](const ::testing::TestParamInfo<int>& info) {
  return info.param == 0 ? "DisplayOne" : "DisplayTwo";
});

// A row at rest with windows waiting as slivers at its display's free edge: a click on one, on the
// active display or on the other, quick or held, with the defaults and with focus follows the mouse
// off.
TEST_F(SwipeHandOverE2E, AClickOnAWindowWaitingOutOfViewFocusesItAndTheReleaseBringsItIntoView) {
  struct Case {
    const char* name;
    int away, toward;  // focused in turn: the row at one end, slivers of the other at the free edge
    int turn;          // focused next, on the other display; 0: none
    double x, y;       // the click
    bool held;
  };
  const Case cases[] = {
      {"display 1, a quick click", 101, 105, 0, 2, 44, false},
      {"display 1, held", 101, 105, 0, 2, 44, true},
      {"display 2 while display 1 is active, a quick click", 205, 201, 105, 3837, 44, false},
      {"display 2 while display 1 is active, held", 205, 201, 105, 3837, 44, true},
  };
  for (const char* options : {kDefaults, kNoFocusFollowing}) {
    SCOPED_TRACE(options);
    Daemon d;
    start_with(d, "glide_two_displays.json", options);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (const int window : {c.away, c.toward, c.turn}) {
        if (window != 0) {
          ASSERT_TRUE(focus(d, window));
        }
      }
      ASSERT_NE(click_out_of_view(d, c.x, c.y, c.held), 0);
    }
  }
}

// Display 1, hemmed in, swiped as above: the glide rests and hands the focus from Safari's 201 to a
// Terminal window, but Terminal is slow to come to the front: the desktop holds its switch until
// the user has clicked, on a Safari window display 3 shows or on another Terminal window of the
// row. The window clicked keeps the focus once the late switch has landed, the daemon's and the
// desktop's, and is in view, with the defaults and with focus follows the mouse off.
class LateHandOverE2E : public SwipeHandOverE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(LateHandOverE2E, AClickWhileTheFocusHandedOnIsOnItsWayKeepsTheWindowClicked) {
  constexpr int kOther = 221;  // Safari's, on display 3
  Daemon d;
  start_with(d, "hemmed_two_apps.json", GetParam() ? kDefaults : kNoFocusFollowing);
  act(d,
      {"open_window", "pid=502", "id=" + std::to_string(kOther), "title=other", "frame=[2100,100,700,600]", "space=3"});
  for (const bool on_the_row : {false, true}) {
    SCOPED_TRACE(on_the_row ? "a click on the row" : "a click on display 3");
    ASSERT_TRUE(focus(d, 101));
    ASSERT_TRUE(focus(d, 201));
    act(d, {"move_pointer", "pointer=[1900,1060]"});
    ASSERT_TRUE(at_rest(d));
    // Held until the click has been made, however long a loaded machine takes to make it.
    act(d,
        {"inject_fault", "call=skylight::set_front_process_with_options", "subject=501", "late_ms=600000", "times=1"});
    act(d, {"swipe", "fingers=3", "travel=-0.08", "interval_ms=8"});
    ASSERT_TRUE(eventually([&] { return daemon_focus(d) / 100 == 1; }, 10s)) << "the focus was not handed on";
    const std::optional<WindowRuleView> rest = window_rule_view(d);
    ASSERT_TRUE(rest);
    // On the row, another Terminal window in view than the one handed to, the last such.
    int chosen = on_the_row ? 0 : kOther;
    for (const int id : row_of(*rest, 101))
      if (on_the_row && id / 100 == 1 && id != rest->focused() && in_view(*rest, id)) chosen = id;
    const std::optional<std::pair<double, double>> click = point_on(*rest, chosen);
    ASSERT_TRUE(click) << chosen << " shows nowhere in front";
    const std::string point = "point=[" + std::to_string(click->first) + "," + std::to_string(click->second) + "]";
    act(d, {"mouse_down", point});
    act(d, {"mouse_up", point});
    ASSERT_TRUE(at_rest(d));
    act(d, {"land_late_changes"});
    act(d, {"clear_faults"});
    const std::optional<WindowRuleView> after = at_rest(d);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->focused(), chosen) << focus_of(*after);
    EXPECT_EQ(window_rule_detail::number_or_zero(after->frontmost, "window"), chosen) << focus_of(*after);
    EXPECT_TRUE(in_view(*after, chosen) && shown_whole(*after, chosen)) << focus_of(*after);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, LateHandOverE2E, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Defaults" : "FocusFollowsMouseOff";
});

// A swipe slides the focus mostly or wholly out of view and the glide hands it to a window shown
// whole; a click on what shows of it then focuses it, and the release brings it into view. A rest
// that leaves nothing of it clickable, a column cut at the edge drawn over its sliver, is not
// counted. Each setting and display is a test of its own: together they take minutes on a busy
// machine.
class SliverClickE2E : public SwipeHandOverE2E, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(SliverClickE2E, AClickOnASliverAfterASwipeSlidTheFocusAwayFocusesTheWindowClicked) {
  const auto [defaults, display] = GetParam();
  const Edge side =
      display == 0 ? Edge{"display 1", 101, 105, 1800, 1076, -1} : Edge{"display 2", 205, 201, 2040, 1076, 1};
  constexpr int kWanted = 2;
  Daemon d;
  start_with(d, "glide_two_displays.json", std::string(defaults ? kDefaults : kNoFocusFollowing) + kShortGlides);
  const int clicked = swipes_past_the_edge(d, side, 0.08, kWanted, [&](const WindowRuleView& rest, double) {
    if (rest.focused() == side.toward) return false;
    const std::optional<std::pair<double, double>> at = point_on(rest, side.toward);
    if (!at) return false;
    EXPECT_EQ(click_out_of_view(d, at->first, at->second, false), side.toward);
    return true;
  });
  EXPECT_GE(clicked, kWanted) << "too few swipes left something of " << side.toward << " to click";
}

INSTANTIATE_TEST_SUITE_P(Settings, SliverClickE2E, ::testing::Combine(::testing::Bool(), ::testing::Range(0, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                           return std::string(std::get<0>(info.param) ? "Defaults" : "FocusFollowsMouseOff") +
                                  (std::get<1>(info.param) == 0 ? "OnDisplayOne" : "OnDisplayTwo");
                         });

}  // namespace
}  // namespace drovik::e2e::swipe_handover_test
