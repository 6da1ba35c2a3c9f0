// A row slides on its own display. Swiped and let go, it is held to that display's ends whichever
// display is active, also when the user clicks the other display as the swipe ends (the active
// display moves at the click before the active row follows it); and where its display still shows
// it, the glide finishes when the user turns to the other display, and whatever the user does
// elsewhere meanwhile: commands, keys, and touches, swipes and clicks on the other display.
//
// glide_two_displays.json: two 1920 x 1080 displays side by side, each with two spaces; five
// 700-wide windows in the row of each display's first space, Terminal's 101-105 on display 1 and
// Safari's 201-205 on display 2. random_desktop.toml: an edge padding of 8, three-finger swipes;
// and Option-P bound to printstate.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "drawn_row.h"
#include "window_rule_e2e.h"

namespace drovik::e2e::glide_displays_test {
namespace {

using namespace std::chrono_literals;

constexpr double kPadding = 8;

// Where display 1 or 2 lays its rows out, across.
std::pair<double, double> usable(int display) {
  const double left = display == 1 ? 0 : 1920;
  return {left + kPadding, left + 1920 - kPadding};
}

// A row as the desktop draws it on display 1 or 2.
DrawnRow drawn_row(const WindowRuleView& v, int member, int display, double pitch) {
  return e2e::drawn_row(v, member, usable(display), pitch, "the row of display " + std::to_string(display));
}

class GlideE2E : public WindowRuleE2E {
 protected:
  void SetUp() override {
    d.use_config("random_desktop.toml");
    {
      std::ofstream config(d.config_file(), std::ios::app);
      config << "\n[bindings]\nprintstate = \"alt - p\"\n" << more_config();
    }
    start(d, "glide_two_displays.json");
    // The distance between two columns side by side, from two windows of a row drawn whole.
    const auto view = window_rule_view(d);
    ASSERT_TRUE(view);
    ASSERT_EQ(row_of(*view, 101).size(), 5u);
    pitch = column_pitch(*view, 101, usable(1));
    ASSERT_GE(pitch, 600) << view->windows.dump();
  }

  // Configuration a scenario adds.
  virtual std::string more_config() const { return ""; }

  // Both rows as drawn once the desktop is quiet: the swiped display's, and the faults, one a line.
  std::pair<DrawnRow, std::string> rows_within_ends(int swiped_display) {
    (void)d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=10000"});
    DrawnRow swiped;
    std::string faults;
    const auto view = window_rule_view(d);
    if (!view) return {swiped, "the desktop or the daemon does not answer"};
    for (const auto& [display, member] : {std::pair{1, 101}, std::pair{2, 201}}) {
      const DrawnRow row = drawn_row(*view, member, display, pitch);
      if (display == swiped_display) swiped = row;
      faults += row.fault.empty() ? "" : row.fault + "\n";
    }
    return {swiped, faults};
  }

  // Where the row of the display stands once quiet.
  std::optional<double> origin_of(int display) {
    (void)d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=10000"});
    const auto view = window_rule_view(d);
    return view ? drawn_row(*view, display == 1 ? 101 : 201, display, pitch).origin : std::nullopt;
  }

  // Display 1's row glides from the same place each time: 102 brought into view from the row's
  // first column, the pointer on display 1, three fingers moving an eighth of the trackpad to the
  // left. `during` runs as the fingers lift, given that moment; where the row comes to rest.
  std::optional<double> glide(const std::function<void(std::chrono::steady_clock::time_point)>& during = {}) {
    if (!focus(d, 105) || !focus(d, 102)) return std::nullopt;
    act(d, {"move_pointer", "pointer=[960,540]"});
    if (!origin_of(1)) return std::nullopt;
    act(d, {"swipe", "fingers=3", "travel=-0.12", "interval_ms=8"});
    if (during) during(std::chrono::steady_clock::now());
    return origin_of(1);
  }

  Daemon d;
  double pitch = 0;
};

// The swipe on one display and at once a turn to the other: a click on a window there, or the OS
// focusing one there (as a click through another application or a switch of application would),
// a few times each way round. The swiped row, gliding where the other display's ends would not hold
// it, ends where the swipe took it, within its own ends, and stays there through a switch of its
// display's space away and back.
TEST_F(GlideE2E, ARowSwipedAsTheUserTurnsToTheOtherDisplayStaysWithinItsOwnEnds) {
  struct Case {
    const char* name;
    int display;         // the display swiped
    int away, toward;    // focused in turn, so that the row stands where `toward` came into view
    const char* travel;  // the fingers' travel: negative to the left, and the row with them
    const char* pointer;
    std::vector<std::vector<std::string>> turn;  // to the other display
    const char* away_space;
    const char* home_space;
    bool to_end = false;  // the swipe carries the row to its end
  };
  // Display 2's row glides right from its first column at the left padding, display 1's row left
  // from its last column at the right padding: either way where the other display would hold it
  // at the other side. A longer swipe from the middle of the row, the other display clicked at
  // once, glides the row across to its end.
  const std::vector<std::string> click_1 = {"mouse_down", "point=[400,500]"},
                                 release_1 = {"mouse_up", "point=[400,500]"};
  const std::vector<std::string> click_2 = {"mouse_down", "point=[2300,500]"},
                                 release_2 = {"mouse_up", "point=[2300,500]"};
  const Case cases[] = {
      {"swiped on display 2, display 1 clicked",
       2,
       201,
       205,
       "travel=0.05",
       "pointer=[2880,540]",
       {click_1, release_1},
       "id=4",
       "id=3"},
      {"swiped on display 2, a window of display 1 focused",
       2,
       201,
       205,
       "travel=0.05",
       "pointer=[2880,540]",
       {{"focus_window", "id=104"}},
       "id=4",
       "id=3"},
      {"swiped on display 1, display 2 clicked",
       1,
       105,
       101,
       "travel=-0.05",
       "pointer=[960,540]",
       {click_2, release_2},
       "id=2",
       "id=1"},
      {"swiped on display 1, a window of display 2 focused",
       1,
       105,
       101,
       "travel=-0.05",
       "pointer=[960,540]",
       {{"focus_window", "id=204"}},
       "id=2",
       "id=1"},
      {"swiped from the middle on display 2, display 1 clicked",
       2,
       201,
       203,
       "travel=0.5",
       "pointer=[2880,540]",
       {click_1, release_1},
       "id=4",
       "id=3",
       true},
      {"swiped from the middle on display 1, display 2 clicked",
       1,
       105,
       103,
       "travel=-0.5",
       "pointer=[960,540]",
       {click_2, release_2},
       "id=2",
       "id=1",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double way = std::string_view(c.travel).starts_with("travel=-") ? -1 : 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
      ASSERT_TRUE(focus(d, c.away));
      ASSERT_TRUE(focus(d, c.toward));
      act(d, {"move_pointer", c.pointer});
      const std::optional<double> before = origin_of(c.display);
      ASSERT_TRUE(before);
      act(d, {"swipe", "fingers=3", c.travel, "interval_ms=8"});
      for (const auto& step : c.turn) act(d, step);
      const auto [after, faults] = rows_within_ends(c.display);
      EXPECT_EQ(faults, "");
      ASSERT_TRUE(after.origin);
      EXPECT_GT((*after.origin - *before) * way, 50)
          << "the row went from " << *before << " to " << *after.origin << ", not the swipe's way";
      if (c.to_end) {
        EXPECT_NEAR(*after.origin, way > 0 ? after.hi : after.lo, 2) << "the row stopped short of its end";
      }
    }
    act(d, {"switch_space", c.away_space});
    act(d, {"switch_space", c.home_space});
    EXPECT_EQ(rows_within_ends(c.display).second, "") << "after its space was shown again";
  }
}

// A swipe from one end of the row slides the focused window out of view, and the glide rests with
// a window of the same application cut at the display's edge in front of it, the pointer on bare
// desktop. The ordering step raises that window in front of the slivers, and a window shown whole
// takes the focus as the row rests; the row stays where the glide left it, never sliding back
// against the swipe. On each display, display 1 swiped left and display 2 right.
TEST_F(GlideE2E, ARowStaysWhereItsGlideRestsWhenTheFocusPassesToAWindowCutAtTheEdge) {
  struct Case {
    int display;
    int away, toward;  // focused in turn, the row at its end with `toward` at the display's edge
    const char* travel;
    const char* pointer;  // where no window comes at rest
  };
  const Case cases[] = {
      {1, 101, 105, "travel=-0.2", "pointer=[1800,540]"},
      {2, 205, 201, "travel=0.2", "pointer=[2040,540]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("display " + std::to_string(c.display));
    const int member = c.display == 1 ? 101 : 201;
    const double way = c.display == 1 ? -1 : 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
      ASSERT_TRUE(focus(d, c.away));
      ASSERT_TRUE(focus(d, c.toward));
      act(d, {"move_pointer", c.pointer});
      SwipeWay row{way};
      row.seen(origin_of(c.display));
      ASSERT_TRUE(row.rest);
      act(d, {"swipe", "fingers=3", c.travel, "interval_ms=8"});
      // The row watched through its glide until the desktop has come to rest.
      const std::optional<WindowRuleView> rest = watch_until_quiet(
          d, [&](const WindowRuleView& v) { row.seen(drawn_row(v, member, c.display, pitch).origin); });
      ASSERT_TRUE(rest) << "the desktop did not come to rest";
      ASSERT_NE(rest->focused(), c.toward) << "the focus stayed on the window slid out of view";
      EXPECT_EQ(row.against(), "") << "as " << rest->focused() << " took the focus";
    }
  }
}

// Display 1's glide compared with the same glide alone. It slows down a quarter as fast as by
// default and would run a third farther than the row's end: a loaded machine runs frames late, and
// a glide whose frames run late goes less far, so only at the end do two glides meet exactly. It
// takes some 800 ms to get there, time for what the user does meanwhile to land in it.
class LongGlideE2E : public GlideE2E {
 protected:
  std::string more_config() const override { return kLongGlides; }
};

// A glide on display 1 that the user turns from to a window of display 2 50 ms after the swipe:
// display 1 still shows the row, which glides on to where the same glide alone ends, its last
// column at the left padding.
TEST_F(LongGlideE2E, AGlideFinishesWhenTheUserTurnsToTheOtherDisplay) {
  const std::optional<double> alone = glide();
  ASSERT_TRUE(alone);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    const std::optional<double> turned = glide([&](auto) {
      std::this_thread::sleep_for(50ms);
      act(d, {"focus_window", "id=201"});
    });
    ASSERT_TRUE(turned);
    EXPECT_NEAR(*turned, *alone, 4) << "the glide on display 1 did not finish";
    EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 201; }));
  }
}

// What the user does during display 1's glide that is not aimed at it leaves it gliding to where
// the glide alone ends: commands and bound keys, which the daemon takes at once, out of step with
// the display refresh the glide moves by; a touch, a swipe or a click on display 2, also before
// the active row follows the active display there, and with the pointer merely moved there.
TEST_F(LongGlideE2E, AGlideEndsWhereItWouldAloneWhateverTheUserDoesElsewhere) {
  struct Step {
    std::chrono::milliseconds at;  // after the fingers lift
    std::vector<std::string> args;
    bool client = false;  // a client's command rather than an act on the desktop
  };
  // Every 50 ms through most of the glide, or as fast as each is answered.
  const auto through_the_glide = [](const std::vector<std::string>& args, bool client) {
    std::vector<Step> steps;
    for (auto at = 150ms; at <= 650ms; at += 50ms) steps.push_back({at, args, client});
    return steps;
  };
  const std::vector<std::string> command = {"send-cmd", "printstate"};
  const std::vector<std::string> key = {"press_key", "key_code=35", "flags=524320"};  // Option-P
  const std::vector<std::string> turn = {"focus_window", "id=201"}, pointer_2 = {"move_pointer", "pointer=[2880,540]"};
  const std::vector<std::string> touch = {"swipe", "fingers=3", "travel=0", "steps=1"},
                                 swipe = {"swipe", "fingers=3", "travel=0.05", "interval_ms=8"};
  const std::vector<std::string> press_2 = {"mouse_down", "point=[2300,500]"},
                                 release_2 = {"mouse_up", "point=[2300,500]"};
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"commands", through_the_glide(command, true)},
      {"a bound key", through_the_glide(key, false)},
      {"touches on display 2 after the turn to it",
       {{50ms, turn},
        {50ms, pointer_2},
        {200ms, touch},
        {300ms, touch},
        {400ms, touch},
        {500ms, touch},
        {600ms, touch}}},
      {"a touch on display 2, the pointer moved there", {{50ms, pointer_2}, {100ms, touch}}},
      {"a swipe on display 2, the pointer moved there", {{50ms, pointer_2}, {100ms, swipe}}},
      {"a click on display 2 at once", {{16ms, press_2}, {16ms, release_2}}},
      {"a click on display 2 late in the glide", {{500ms, press_2}, {500ms, release_2}}},
  };
  const std::optional<double> alone = glide();
  ASSERT_TRUE(alone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> with = glide([&](std::chrono::steady_clock::time_point lifted) {
      for (const Step& step : c.steps) {
        std::this_thread::sleep_until(lifted + step.at);
        if (step.client) {
          EXPECT_EQ(d.run(step.args).status, 0);
        } else {
          act(d, step.args);
        }
      }
    });
    ASSERT_TRUE(with);
    EXPECT_NEAR(*with, *alone, 4) << "the glide on display 1 ended elsewhere";
  }
}

}  // namespace
}  // namespace drovik::e2e::glide_displays_test
