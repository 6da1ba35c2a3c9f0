// A gesture acts on the row of the display it was made on, from its first event to its last: a
// swipe whose pointer goes to the other display as the fingers lift slides only the row it began
// on, also where the daemon reads its last steps late; two swipes on two displays that a daemon
// held up reads in one frame each slide their own row; a paging or a vertical swipe made on the
// display that is not active pages or switches the row shown there, not the active one; a touch
// on the other display read in the same frame as a paging swipe leaves its pages be; and a wheel
// tick slides, or steps the focus in, the row of the display it was made over, also where the
// daemon reads it late, and a steady turn steps in the row it began on wherever the pointer goes.
//
// glide_two_displays.json: two 1920 x 1080 displays side by side, each with two spaces; five
// 700-wide windows in the row of each display's first space, Terminal's 101-105 on display 1 and
// Safari's 201-205 on display 2. random_desktop.toml: an edge padding of 8, three-finger swipes,
// two rows per space. Focus follows the mouse and the mouse follows the focus, as by default.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drawn_row.h"
#include "window_rule_e2e.h"

namespace drovik::e2e::gesture_display_test {
namespace {

constexpr double kPadding = 8;

// Where display 1 or 2 lays its rows out, across.
std::pair<double, double> usable(int display) {
  const double left = display == 1 ? 0 : 1920;
  return {left + kPadding, left + 1920 - kPadding};
}

class GestureDisplayE2E : public WindowRuleE2E {
 protected:
  void SetUp() override {
    d.use_config("random_desktop.toml");
    std::ofstream(d.config_file(), std::ios::app) << more_config();
    if (paging()) {
      std::ifstream in(d.config_file());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string fingers = "fingers_count = 3";
      const auto at = text.find(fingers);
      ASSERT_NE(at, std::string::npos);
      text.insert(at + fingers.size(), "\npaging = true");
      std::ofstream(d.config_file()) << text;
    }
    start(d, "glide_two_displays.json");
    const auto view = window_rule_view(d);
    ASSERT_TRUE(view);
    pitch = column_pitch(*view, 101, usable(1));
    ASSERT_GE(pitch, 600) << view->windows.dump();
  }

  virtual bool paging() const { return false; }
  // Appended to the configuration.
  virtual std::string more_config() const { return ""; }

  // The row of display 1 or 2 once the desktop is quiet.
  DrawnRow row_of_display(int display) {
    (void)d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=10000"});
    const auto view = window_rule_view(d);
    if (!view) return {std::nullopt, "the desktop or the daemon does not answer"};
    return drawn_row(*view, display == 1 ? 101 : 201, usable(display), pitch,
                     "the row of display " + std::to_string(display));
  }

  // Display 1 active with both rows at rest, the pointer on bare desktop of display 2 (in the
  // padding below the windows there, where focus follows the mouse finds no window), put there
  // without a click.
  void reach_over_to_display_2() {
    ASSERT_TRUE(focus(d, 203));
    ASSERT_TRUE(focus(d, 103));
    act(d, {"move_pointer", "pointer=[2880,1076]"});
    ASSERT_TRUE(rests(d, [](const WindowRuleView& v) { return v.focused() == 103; }));
  }

  // Display 1 swiped one way and display 2 the other, the one given first, the pointer moved from
  // one to the other at once, all while the daemon is held up: the frame after reads the first
  // swipe's steps, its lift, the second's touch-down and steps together. Each row glides its own
  // swipe's way; where a swipe's glide alone runs well past the row's end (events 2 ms apart),
  // the row rests at that end.
  void two_swipes_read_in_one_frame() {
    struct Case {
      const char* name;
      int first;  // the display swiped first
      const char* interval;
      bool to_the_end;
    };
    const Case cases[] = {
        {"display 1, then display 2, events 2 ms apart", 1, "interval_ms=2", true},
        {"display 1, then display 2, events 8 ms apart", 1, "interval_ms=8", false},
        {"display 2, then display 1 (the active one), events 2 ms apart", 2, "interval_ms=2", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Both rows from their starts, as the daemon laid them out first: the case before may have
      // left either at its end, where a focus already in view slides nothing.
      for (const int window : {201, 205, 101, 105, 102}) ASSERT_TRUE(focus(d, window));
      const int second = 3 - c.first;
      const auto middle = [](int display) {
        return std::string(display == 1 ? "pointer=[960,540]" : "pointer=[2880,540]");
      };
      // Display 1's row slides left, to its last column; display 2's right, to its first.
      const auto travel = [](int display) { return std::string(display == 1 ? "travel=-0.1" : "travel=0.1"); };
      act(d, {"move_pointer", middle(c.first)});
      const DrawnRow first = row_of_display(1), other = row_of_display(2);
      ASSERT_TRUE(first.origin && other.origin) << first.fault << other.fault;
      act(d, {"inject_fault", "call=appkit::Application::next_event_matching_mask", "late_ms=10000", "times=1"});
      act(d, {"swipe", "fingers=3", travel(c.first), c.interval});
      act(d, {"move_pointer", middle(second)});
      act(d, {"swipe", "fingers=3", travel(second), c.interval});
      act(d, {"clear_faults"});
      const DrawnRow one = row_of_display(1), two = row_of_display(2);
      ASSERT_TRUE(one.origin && two.origin) << one.fault << two.fault;
      EXPECT_LT(*one.origin, *first.origin - 50) << "display 1's row did not glide its swipe's way";
      EXPECT_GT(*two.origin, *other.origin + 50) << "display 2's row did not glide its swipe's way";
      if (!c.to_the_end) continue;
      EXPECT_NEAR(*one.origin, one.lo, 2) << "display 1's row stopped short of its end";
      EXPECT_NEAR(*two.origin, two.hi, 2) << "display 2's row stopped short of its end";
    }
  }

  // The frame after the acts reads every input they gave together: the daemon is held up until
  // they are done.
  void read_in_one_frame(const std::function<void()>& acts) {
    act(d, {"inject_fault", "call=appkit::Application::next_event_matching_mask", "late_ms=10000", "times=1"});
    acts();
    act(d, {"clear_faults"});
  }

  // Three fingers from the middle of the trackpad a fifth of its width to the left, in ten steps,
  // `between` called after each with its number, the fingers still down.
  void swipe_by_hand(const std::function<void(int)>& between) {
    identity += 3;
    const auto touches = [&](double x, const char* phase) {
      std::string out = "touches=[";
      for (int finger = 0; finger < 3; ++finger)
        out += std::string(finger ? "," : "") + "{\"identity\":" + std::to_string(identity + finger) +
               ",\"position\":[" + std::to_string(x) + "," + std::to_string(0.3 + 0.1 * finger) + "],\"phase\":\"" +
               phase + "\"}";
      return out + "]";
    };
    act(d, {"gesture", "phase=began", touches(0.6, "began")});
    for (int step = 1; step <= 10; ++step) {
      act(d, {"gesture", "phase=changed", touches(0.6 - 0.02 * step, "moved")});
      between(step);
    }
    act(d, {"gesture", "phase=ended", touches(0.4, "ended")});
  }

  Daemon d;
  double pitch = 0;
  int identity = 1000;
};

// Long glides: a swipe with its events 2 ms apart runs either row well past its end, however late
// a loaded machine runs the frames.
class OneFrameGestureDisplayE2E : public GestureDisplayE2E {
 protected:
  std::string more_config() const override { return kLongGlides; }
};

TEST_F(OneFrameGestureDisplayE2E, TwoSwipesReadInOneFrameEachSlideTheRowTheyWereMadeOn) {
  two_swipes_read_in_one_frame();
}

// The same with focus follows the mouse off.
class OneFrameFocusStillGestureDisplayE2E : public GestureDisplayE2E {
 protected:
  std::string more_config() const override {
    return std::string(kLongGlides) + "\n[options]\nfocus_follows_mouse = false\n";
  }
};

TEST_F(OneFrameFocusStillGestureDisplayE2E, TwoSwipesReadInOneFrameEachSlideTheRowTheyWereMadeOn) {
  two_swipes_read_in_one_frame();
}

// Display 1's row swiped left from 102 in view, the pointer moved to display 2 with no click: at
// once after the swipe, to the middle of display 2 or nudged 40 px across the shared edge as the
// fingers lift, or halfway through the swipe.
// A daemon reading the swipe's last steps late reads them with the pointer on display 2 already. Display 1's row
// glides the swipe's way; display 2's, which nobody swiped, stays where it stood.
TEST_F(GestureDisplayE2E, ASwipeSlidesTheRowItBeganOnWhereverThePointerGoesAsTheFingersLift) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    bool mid_swipe;  // the pointer moves between the swipe's steps, the fingers still down
  };
  const Case cases[] = {
      {"moved to the middle of display 2", "pointer=[960,540]", "pointer=[2880,540]", false},
      {"nudged across the shared edge", "pointer=[1900,540]", "pointer=[1940,540]", false},
      {"moved to display 2 with the fingers still moving", "pointer=[960,540]", "pointer=[2880,540]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int attempt = 0; attempt < 3; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
      ASSERT_TRUE(focus(d, 105));
      ASSERT_TRUE(focus(d, 102));
      act(d, {"move_pointer", c.from});
      const DrawnRow first = row_of_display(1), second = row_of_display(2);
      ASSERT_TRUE(first.origin && second.origin) << first.fault << second.fault;
      if (c.mid_swipe) {
        swipe_by_hand([&](int step) {
          if (step == 5) act(d, {"move_pointer", c.to});
        });
      } else {
        act(d, {"swipe", "fingers=3", "travel=-0.2", "interval_ms=8"});
        act(d, {"move_pointer", c.to});
      }
      const DrawnRow swiped = row_of_display(1), other = row_of_display(2);
      ASSERT_TRUE(swiped.origin && other.origin) << swiped.fault << other.fault;
      EXPECT_LT(*swiped.origin, *first.origin - 50) << "display 1's row did not glide the swipe's way";
      EXPECT_NEAR(*other.origin, *second.origin, 1) << "display 2's row moved, though nobody swiped it";
    }
  }
}

// While the user swipes a row, an application moves a window of the other display's row onto the
// display being swiped: once the fingers lift the window has joined the row of the display it
// went to, and the daemon and the desktop agree on a focus. On the active display and on the
// other; the swiped row's own windows are not touched.
TEST_F(GestureDisplayE2E, AWindowItsApplicationMovesOntoADisplayBeingSwipedJoinsItsRow) {
  struct Case {
    const char* name;
    int swiped;  // the display swiped
    int moved;   // the window its application moves onto it, from the other display's row
    const char* pointer;
    const char* origin;
  };
  const Case cases[] = {
      {"display 1, the active one", 1, 202, "pointer=[960,1076]", "origin=[600,200]"},
      {"display 2, not the active one", 2, 102, "pointer=[2880,1076]", "origin=[2520,200]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(focus(d, 105));
    ASSERT_TRUE(focus(d, 103));
    // On bare desktop below the windows of the display to swipe.
    act(d, {"move_pointer", c.pointer});
    ASSERT_TRUE(rests(d, [](const WindowRuleView& v) { return v.focused() == 103; }));
    const std::uint64_t space = window_rule_view(d)->space_of(c.swiped == 1 ? 101 : 201);
    swipe_by_hand([&](int step) {
      if (step == 5) act(d, {"move_window", "id=" + std::to_string(c.moved), c.origin});
    });
    EXPECT_TRUE(rests(d, [&](const WindowRuleView& v) { return v.space_of(c.moved) == space; }))
        << c.moved << " was not taken into the row of display " << c.swiped;
  }
}

// Six Option-wheel ticks 20 ms apart over one display's bare desktop, then the pointer moved to the
// other display, all read in one frame of a daemon held up: the row of the display the wheel
// turned over slides the wheel's way; the other display's row, under the pointer by then, stays.
TEST_F(GestureDisplayE2E, WheelTicksReadLateSlideTheRowOfTheDisplayTheyWereMadeOver) {
  struct Case {
    const char* name;
    const char* over;  // on bare desktop, in the padding below the windows
    const char* then;
    int display;  // the display the wheel turned over
  };
  const Case cases[] = {
      {"over display 2, display 1 active, the pointer then on display 1", "pointer=[2880,1076]", "pointer=[960,1076]",
       2},
      {"over display 1, the active one, the pointer then on display 2", "pointer=[960,1076]", "pointer=[2880,1076]", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int window : {205, 201, 105, 101}) ASSERT_TRUE(focus(d, window));
    act(d, {"move_pointer", c.over});
    const int other = 3 - c.display;
    const DrawnRow turned = row_of_display(c.display), still = row_of_display(other);
    ASSERT_TRUE(turned.origin && still.origin) << turned.fault << still.fault;
    read_in_one_frame([&] {
      act(d, {"scroll", "dx=3", "flags=524320", "count=6", "interval_ms=20"});
      act(d, {"move_pointer", c.then});
    });
    const DrawnRow slid = row_of_display(c.display), kept = row_of_display(other);
    ASSERT_TRUE(slid.origin && kept.origin) << slid.fault << kept.fault;
    EXPECT_LT(*slid.origin, *turned.origin - 50) << "the row of display " << c.display << " did not slide";
    EXPECT_NEAR(*kept.origin, *still.origin, 1) << "the row of display " << other << " slid";
  }
}

// A vertical swipe made on display 2 while display 1 is active switches display 2 to its second
// row; display 1 keeps its row and its focus.
TEST_F(GestureDisplayE2E, AVerticalSwipeSwitchesTheRowOfTheDisplayItWasMadeOn) {
  reach_over_to_display_2();
  const DrawnRow first = row_of_display(1);
  ASSERT_TRUE(first.origin) << first.fault;
  act(d, {"vertical_swipe", "fingers=3", "travel_percent=60"});
  // Display 2's windows are parked: its row shows none of them whole.
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) {
    return !drawn_row(v, 201, usable(2), pitch, "display 2").origin &&
           drawn_row(v, 101, usable(1), pitch, "display 1").origin;
  })) << "display 2 did not switch rows";
  const DrawnRow after = row_of_display(1);
  ASSERT_TRUE(after.origin) << after.fault << " (display 1's row was switched away)";
  EXPECT_NEAR(*after.origin, *first.origin, 1);
  const auto view = window_rule_view(d);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->focused(), 103) << "the focus left display 1";
}

class PagingDisplayE2E : public GestureDisplayE2E {
 protected:
  bool paging() const override { return true; }
};

// A paging swipe made on display 2 while display 1 is active pages display 2's row: the focus
// moves to one of its windows, and display 1's row stays where it stood.
TEST_F(PagingDisplayE2E, APagingSwipePagesTheRowOfTheDisplayItWasMadeOn) {
  reach_over_to_display_2();
  const DrawnRow first = row_of_display(1);
  ASSERT_TRUE(first.origin) << first.fault;
  act(d, {"swipe", "fingers=3", "travel=-0.2", "interval_ms=8"});
  EXPECT_TRUE(rests(d, [](const WindowRuleView& v) { return v.focused() >= 201 && v.focused() <= 205; }))
      << "the page did not move the focus into display 2's row";
  const DrawnRow after = row_of_display(1);
  ASSERT_TRUE(after.origin) << after.fault;
  EXPECT_NEAR(*after.origin, *first.origin, 1) << "display 1's row was paged";
}

// A paging swipe of two pages on the active display, then the pointer moved to the other display
// and a short swipe there (a touch-down, no page), all read in one frame of a daemon held up: the
// touch on the other display leaves the two pages be, and the focus moves two columns; the
// touched display's row stays.
TEST_F(PagingDisplayE2E, ATouchOnTheOtherDisplayReadWithATwoPageSwipeLeavesItsPagesBe) {
  struct Case {
    const char* name;
    int display;  // the active display, paged
    const char* over;
    const char* then;
  };
  const Case cases[] = {
      {"display 1 paged, display 2 touched", 1, "pointer=[960,1076]", "pointer=[2880,1076]"},
      {"display 2 paged, display 1 touched", 2, "pointer=[2880,1076]", "pointer=[960,1076]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int other = 3 - c.display, first = c.display * 100 + 1, middle = c.display * 100 + 3;
    for (const int window : {other * 100 + 1, first, middle}) ASSERT_TRUE(focus(d, window));
    act(d, {"move_pointer", c.over});
    ASSERT_TRUE(rests(d, [&](const WindowRuleView& v) { return v.focused() == middle; }));
    const DrawnRow still = row_of_display(other);
    ASSERT_TRUE(still.origin) << still.fault;
    read_in_one_frame([&] {
      // 0.35 of a 400-point trackpad: 4.9 cm, two pages of 2 cm.
      act(d, {"swipe", "fingers=3", "travel=0.35", "interval_ms=2"});
      act(d, {"move_pointer", c.then});
      act(d, {"swipe", "fingers=3", "travel=0.05", "interval_ms=2"});
    });
    EXPECT_TRUE(rests(d, [&](const WindowRuleView& v) { return v.focused() == middle + 2; }))
        << "the two pages did not move the focus from " << middle << " to " << middle + 2;
    const DrawnRow kept = row_of_display(other);
    ASSERT_TRUE(kept.origin) << kept.fault;
    EXPECT_NEAR(*kept.origin, *still.origin, 1) << "the row of display " << other << " moved";
  }
}

class WheelStepDisplayE2E : public GestureDisplayE2E {
 protected:
  std::string more_config() const override { return "\n[swipe.scroll]\nwindow_step = true\n"; }
};

// With window steps, an Option-wheel tick moves the focus one column in the row of the display
// the wheel turned over: one notch over display 2 while display 1 is active into display 2's row,
// then over display 1 back into display 1's row; six ticks over display 2 read in one frame of a
// daemon held up, the pointer on display 1 by then, into display 2's row. A steady turn (25 ticks
// 20 ms apart, of which the tap lets one through in 180 ms) steps on in the row it began on from
// the window focused there, though the pointer crosses onto the other display after the fifth
// tick. The other display's row does not move.
TEST_F(WheelStepDisplayE2E, AWheelStepMovesTheFocusInTheRowOfTheDisplayUnderThePointer) {
  reach_over_to_display_2();
  struct Case {
    const char* name;
    const char* pointer;  // on bare desktop, in the padding below the windows
    int display;
    int ticks = 1;
    const char* crossed = nullptr;  // where the pointer goes after `before` ticks
    int before = 0;
    bool late = false;  // the daemon held up while the wheel turns and the pointer goes on
    int from = 0;       // the window focused first, by a click
  };
  const Case cases[] = {
      {"over display 2, display 1 active", "pointer=[2880,1076]", 2},
      {"over display 1, display 2 active", "pointer=[960,1076]", 1},
      {"six ticks over display 2 read late, the pointer on display 1 by then", "pointer=[2880,1076]", 2, 6,
       "pointer=[960,1076]", 6, true, 103},
      {"a steady turn over display 1, the pointer crossing onto display 2", "pointer=[960,1076]", 1, 25,
       "pointer=[2880,1076]", 5, false, 105},
      {"a steady turn over display 2, the pointer crossing onto display 1", "pointer=[2880,1076]", 2, 25,
       "pointer=[960,1076]", 5, false, 205},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int other = 3 - c.display;
    if (c.from != 0) {
      ASSERT_TRUE(focus(d, c.from));
    }
    act(d, {"move_pointer", c.pointer});
    const DrawnRow before = row_of_display(other);
    ASSERT_TRUE(before.origin) << before.fault;
    // Option held, to the right.
    const auto scroll = [&](int ticks) {
      if (ticks > 0) act(d, {"scroll", "dx=1", "flags=524320", "count=" + std::to_string(ticks), "interval_ms=20"});
    };
    const auto turn = [&] {
      if (!c.crossed) return scroll(c.ticks);
      scroll(c.before);
      act(d, {"move_pointer", c.crossed});
      scroll(c.ticks - c.before);
    };
    if (c.late)
      read_in_one_frame(turn);
    else
      turn();
    const int low = c.display * 100 + 1;
    int high = c.display * 100 + 5;
    // A steady turn from the row's first column (windows x05 to x01 from west to east): at least
    // two notches through, each a column east.
    if (c.from != 0 && c.ticks > 6) high = c.from - 2;
    EXPECT_TRUE(rests(d, [&](const WindowRuleView& v) { return v.focused() >= low && v.focused() <= high; }))
        << "the focus did not move to " << low << "-" << high << " in the row of display " << c.display;
    const DrawnRow after = row_of_display(other);
    ASSERT_TRUE(after.origin) << after.fault;
    EXPECT_NEAR(*after.origin, *before.origin, 1) << "the row of display " << other << " moved";
  }
}

}  // namespace
}  // namespace drovik::e2e::gesture_display_test
