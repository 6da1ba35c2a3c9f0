// A row slides on its own display. Swiped and let go, it is held to that display's ends whichever
// display is active, also when the user clicks the other display as the swipe ends (the active
// display moves at the click before the active row follows it); and where its display still shows
// it, the glide finishes when the user turns to the other display.
//
// glide_two_displays.json: two 1920 x 1080 displays side by side, each with two spaces; five
// 700-wide windows in the row of each display's first space, Terminal's 101-105 on display 1 and
// Safari's 201-205 on display 2. random_desktop.toml: an edge padding of 8, three-finger swipes.

#include <gtest/gtest.h>

#include <chrono>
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
    start(d, "glide_two_displays.json", "random_desktop.toml");
    // The distance between two columns side by side, from two windows of a row drawn whole.
    const auto view = window_rule_view(d);
    ASSERT_TRUE(view);
    ASSERT_EQ(row_of(*view, 101).size(), 5u);
    pitch = column_pitch(*view, 101, usable(1));
    ASSERT_GE(pitch, 600) << view->windows.dump();
  }

  // Both rows as drawn once the desktop is quiet; the faults, one a line.
  std::pair<std::optional<double>, std::string> rows_within_ends(int swiped_display) {
    (void)d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=10000"});
    std::optional<double> origin;
    std::string faults;
    const auto view = window_rule_view(d);
    if (!view) return {std::nullopt, "the desktop or the daemon does not answer"};
    for (const auto& [display, member] : {std::pair{1, 101}, std::pair{2, 201}}) {
      const DrawnRow row = drawn_row(*view, member, display, pitch);
      if (display == swiped_display) origin = row.origin;
      faults += row.fault.empty() ? "" : row.fault + "\n";
    }
    return {origin, faults};
  }

  // Where the row of the display stands once quiet.
  std::optional<double> origin_of(int display) {
    (void)d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=10000"});
    const auto view = window_rule_view(d);
    return view ? drawn_row(*view, display == 1 ? 101 : 201, display, pitch).origin : std::nullopt;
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
  };
  // Display 2's row glides right from its first column at the left padding, display 1's row left
  // from its last column at the right padding: either way where the other display would hold it
  // at the other side.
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
      ASSERT_TRUE(after);
      EXPECT_GT((*after - *before) * way, 50)
          << "the row went from " << *before << " to " << *after << ", not the swipe's way";
    }
    act(d, {"switch_space", c.away_space});
    act(d, {"switch_space", c.home_space});
    EXPECT_EQ(rows_within_ends(c.display).second, "") << "after its space was shown again";
  }
}

// A glide on display 1 that the user turns from to a window of display 2 50 ms after the swipe:
// display 1 still shows the row, which glides on to where the same glide alone ends, its last
// column at the left padding some 400 ms after the swipe.
TEST_F(GlideE2E, AGlideFinishesWhenTheUserTurnsToTheOtherDisplay) {
  const auto glide = [&](bool turn) -> std::optional<double> {
    // Each glide starts from the same place: 102 brought into view from the row's first column.
    if (!focus(d, 105) || !focus(d, 102)) return std::nullopt;
    act(d, {"move_pointer", "pointer=[960,540]"});
    if (!origin_of(1)) return std::nullopt;
    act(d, {"swipe", "fingers=3", "travel=-0.2", "interval_ms=8"});
    if (turn) {
      std::this_thread::sleep_for(50ms);
      act(d, {"focus_window", "id=201"});
    }
    return origin_of(1);
  };
  const std::optional<double> alone = glide(false);
  ASSERT_TRUE(alone);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    const std::optional<double> turned = glide(true);
    ASSERT_TRUE(turned);
    EXPECT_NEAR(*turned, *alone, 4) << "the glide on display 1 did not finish";
    EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 201; }));
  }
}

}  // namespace
}  // namespace drovik::e2e::glide_displays_test
