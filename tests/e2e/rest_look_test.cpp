// A row swiped on one display while the user turns to the other display: when the glide comes to
// rest it does not take the focus back from the display turned to. At rest the daemon looks once
// more at the window the glide brought under the still pointer; the user's turn, whether it comes
// before that look is sent, while it is on its way or while the focus it asks for is under way,
// stands. A turn to a window floating on the other display does not stop the glide either: it ends
// where the same glide alone ends.
//
// look_left_display.json: display 2 (1440 x 900) left of display 1 (1920 x 1080); Safari's
// 201-205, 700 wide, in the row of display 2, Terminal's 101-105 in the row of display 1.
// glide_floating.json: two 1920 x 1080 displays side by side, Terminal's 101-105 on display 1 and
// Safari's 201-205 on display 2 in rows, and a Notes window floating on each, 301 on display 1 and
// 302 on display 2. glide_floating.toml: an edge padding of 8, three-finger swipes, Notes floating.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "window_rule_e2e.h"

namespace drovik::e2e::rest_look_test {
namespace {

using namespace std::chrono_literals;
using window_rule_detail::Rect;

class RestLookE2E : public WindowRuleE2E {
 protected:
  // The desktop and the daemon once the desktop is quiet.
  std::optional<WindowRuleView> at_rest(const Daemon& d) {
    (void)d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"});
    return window_rule_view(d);
  }

  // Where the focus is, as the desktop and the daemon see it; and the same with both on `window`.
  static std::string focus_of(const WindowRuleView& v) {
    return focus_text(window_rule_detail::number_or_zero(v.frontmost, "window"), v.focused());
  }
  static std::string focus_on(int window) { return focus_text(window, window); }
  static std::string focus_text(int desktop, int daemon) {
    return "the desktop focuses " + std::to_string(desktop) + ", the daemon names " + std::to_string(daemon);
  }

  // The windows' frames, one after another.
  static std::string frames(const WindowRuleView& v, const std::vector<int>& ids) {
    std::string out;
    for (const int id : ids) {
      const std::optional<Rect> f = v.frame(id);
      out += std::to_string(id) + " at " + (f ? window_rule_detail::text(*f) : "nowhere") + "\n";
    }
    return out;
  }

  // Whether every window stands within `slack` of where it stands in the other view.
  static bool same_frames(const WindowRuleView& a, const WindowRuleView& b, const std::vector<int>& ids, double slack) {
    for (const int id : ids) {
      const std::optional<Rect> f = a.frame(id), g = b.frame(id);
      if (!f || !g || std::abs(f->x - g->x) > slack || std::abs(f->y - g->y) > slack) return false;
    }
    return true;
  }

  // A swipe of the row that holds `toward`, and a turn to a window of the other display's row (the
  // OS focuses it, as a switch of application from the keyboard would) at moments around the
  // glide's rest.
  struct Turn {
    const char* desktop;
    int away, toward;  // focused in turn, so that the row stands where `toward` came into view
    const char* pointer;
    const char* travel;
    int under;                   // the window the glide alone brings under the pointer
    int turned_to;               // the window of the other display the user turns to
    std::vector<int> delays_ms;  // after the swipe
  };

  // The glide alone focuses the window it brings under the pointer, as the look at rest finds it
  // there; with the turn, the focus stays where the user turned, whenever it comes.
  void turn_as_the_glide_rests(const Turn& c) {
    Daemon d;
    start(d, c.desktop, "glide_floating.toml");
    const auto swipe = [&](std::optional<std::chrono::milliseconds> turn) -> std::optional<WindowRuleView> {
      if (!focus(d, c.away) || !focus(d, c.toward)) return std::nullopt;
      act(d, {"move_pointer", c.pointer});
      if (!at_rest(d)) return std::nullopt;
      act(d, {"swipe", "fingers=3", c.travel, "interval_ms=8"});
      if (turn) {
        std::this_thread::sleep_for(*turn);
        act(d, {"focus_window", "id=" + std::to_string(c.turned_to)});
      }
      return at_rest(d);
    };
    const std::optional<WindowRuleView> alone = swipe(std::nullopt);
    ASSERT_TRUE(alone);
    ASSERT_EQ(focus_of(*alone), focus_on(c.under))
        << "the glide alone does not bring " << c.under << " under the pointer:\n"
        << frames(*alone, {101, 102, 103, 104, 105, 201, 202, 203, 204, 205});
    for (const int ms : c.delays_ms) {
      SCOPED_TRACE("turned " + std::to_string(ms) + " ms after the swipe");
      const std::optional<WindowRuleView> turned = swipe(std::chrono::milliseconds(ms));
      ASSERT_TRUE(turned);
      EXPECT_EQ(focus_of(*turned), focus_on(c.turned_to));
      EXPECT_EQ(turned->breaches(), "");
    }
  }
};

// Display 2 left of display 1, its row swiped, and 104 of display 1 focused, from some 30 ms before
// the glide rests to some 30 ms after.
TEST_F(RestLookE2E, TheFocusStaysOnTheDisplayTurnedToAsTheGlideOfTheOtherRests) {
  turn_as_the_glide_rests(
      {"look_left_display.json", 201, 203, "pointer=[-400,540]", "travel=0.3", 205, 104, {255, 270, 285, 300, 315}});
}

// The other way round on displays side by side: display 1's row swiped, and 204 of display 2
// focused.
TEST_F(RestLookE2E, TheFocusStaysOnTheDisplayTurnedToAsTheGlideOfTheOtherRestsTheOtherWayRound) {
  turn_as_the_glide_rests(
      {"glide_floating.json", 105, 103, "pointer=[400,540]", "travel=-0.3", 101, 204, {195, 210, 225, 240, 255}});
}

// A row gliding on one display 50 ms after its swipe when the OS focuses a window floating on the
// other display: the row glides on to where the same glide alone ends, and the focus stays on the
// floating window. Each way round. The glides are slow ones, swiped from near the row's end, that
// would run a third past it: a loaded machine shortens a glide, and only at the end do two glides
// meet exactly.
TEST_F(RestLookE2E, AFocusOnAFloatingWindowOfTheOtherDisplayLetsTheGlideFinish) {
  struct Case {
    const char* name;
    int away, toward;
    const char* pointer;
    const char* travel;
    std::vector<int> row;  // the glided row's windows
    int floating;          // on the other display
  };
  const Case cases[] = {
      {"swiped on display 2, a window floating on display 1 focused",
       201,
       204,
       "pointer=[2900,540]",
       "travel=0.12",
       {201, 202, 203, 204, 205},
       301},
      {"swiped on display 1, a window floating on display 2 focused",
       105,
       102,
       "pointer=[960,540]",
       "travel=-0.12",
       {101, 102, 103, 104, 105},
       302},
  };
  Daemon d;
  d.use_config("glide_floating.toml");
  std::ofstream(d.config_file(), std::ios::app) << kLongGlides;
  start(d, "glide_floating.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto glide = [&](bool turn) -> std::optional<WindowRuleView> {
      if (!focus(d, c.away) || !focus(d, c.toward)) return std::nullopt;
      act(d, {"move_pointer", c.pointer});
      const std::optional<WindowRuleView> before = at_rest(d);
      if (!before) return std::nullopt;
      act(d, {"swipe", "fingers=3", c.travel, "interval_ms=8"});
      if (turn) {
        std::this_thread::sleep_for(50ms);
        act(d, {"focus_window", "id=" + std::to_string(c.floating)});
      }
      const std::optional<WindowRuleView> after = at_rest(d);
      EXPECT_TRUE(!after || !same_frames(*before, *after, c.row, 50)) << "the swipe did not move the row";
      return after;
    };
    const std::optional<WindowRuleView> alone = glide(false);
    ASSERT_TRUE(alone);
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
      const std::optional<WindowRuleView> turned = glide(true);
      ASSERT_TRUE(turned);
      EXPECT_TRUE(same_frames(*turned, *alone, c.row, 4))
          << "the glide alone ends with\n"
          << frames(*alone, c.row) << "the glide the user turned from with\n"
          << frames(*turned, c.row);
      EXPECT_EQ(focus_of(*turned), focus_on(c.floating));
    }
  }
}

}  // namespace
}  // namespace drovik::e2e::rest_look_test
