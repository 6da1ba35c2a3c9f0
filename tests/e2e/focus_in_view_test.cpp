// The focused window stays in front of the user, wholly in view, whatever else the daemon does
// around it: a pointer warp of the daemon's own focuses nothing, a window the application moves
// into the focused window's row leaves that window in view, a window restored from the Dock takes
// the focus in view, a window its application resizes moves the others of the row no further
// than the focused window stays in view, and a window coming back from full screen stops a
// coasting row with the focused window in view.
//
// The randomized desktop: display 1 (1920 x 1080) with spaces 1 (shown) and 2, display 2
// (1440 x 900, at x 1920) with space 3; 101 (700 wide), 102 (600) and 202 (900) on space 1, 103
// on space 2, 201 (800) and 301 (500) on space 3; two rows per space, a padding of 8 and
// three-finger swipes.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "window_rule_e2e.h"

namespace drovik::e2e::focus_in_view_test {
namespace {

class FocusInViewE2E : public WindowRuleE2E {
 protected:
  void SetUp() override { start(d, "random_desktop.json", "random_desktop.toml"); }

  // The rule holds and `window` (without it, the window the daemon and the desktop both focus)
  // is focused, lying wholly on the display under its centre.
  ::testing::AssertionResult focused_in_view(std::optional<int> window) {
    return settles(d, [window](const WindowRuleView& v) {
      const auto frame = v.frame(v.focused());
      if (v.focused() != window.value_or(v.focused()) || !frame) return false;
      for (const auto& display : v.displays) {
        const window_rule_detail::Rect b = window_rule_detail::rect(display["bounds"]);
        if (b.holds_centre_of(*frame))
          return frame->x >= b.x && frame->right() <= b.right() && frame->y >= b.y && frame->bottom() <= b.bottom();
      }
      return false;
    });
  }

  Daemon d;
};

// Row 1 of space 1 runs past the display's edges once 301 is dragged into it. Right after a
// swipe, the user clicks 102: the daemon slides the row to bring 102 into view and warps the
// pointer to where 102 will stand, over another window until the row has slid. The focus stays
// with 102.
TEST_F(FocusInViewE2E, ThePointerWarpAfterASwipeLeavesTheFocusWhereTheUserPutIt) {
  act(d, {"swipe", "fingers=3", "travel=0.5"});
  ASSERT_TRUE(focus(d, 301));
  act(d, {"move_window", "id=301", "origin=[100,100]"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.space_of(301) == 1; }));
  act(d, {"swipe", "fingers=3", "travel=-0.2"});
  act(d, {"wait_quiet", "quiet_ms=150"});
  act(d, {"focus_window", "id=102"});
  EXPECT_TRUE(focused_in_view(102));
}

// 202 goes to display 2 and 201 is focused there; the application moves 101 from display 1 onto
// display 2: it joins 201's row, which keeps 201 in view.
TEST_F(FocusInViewE2E, AWindowMovedIntoTheRowKeepsTheFocusedWindowInView) {
  ASSERT_TRUE(focus(d, 202));
  command(d, {"nextdisplay"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.space_of(202) == 3; }));
  ASSERT_TRUE(focus(d, 201));
  act(d, {"move_window", "id=101", "origin=[2302,100]"});
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.space_of(101) == 3; }));
  EXPECT_TRUE(focused_in_view(201));
}

// 202 is minimised and 201, of the same application, dragged from display 2 to the end of row 1;
// restored from the Dock, 202 takes back its column at the row's start and the focus, in view.
TEST_F(FocusInViewE2E, AWindowRestoredFromTheDockIsFocusedInView) {
  act(d, {"minimize_window", "id=202"});
  ASSERT_TRUE(focus(d, 201));
  act(d, {"move_window", "id=201", "origin=[100,100]"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.space_of(201) == 1; }));
  act(d, {"restore_window", "id=202"});
  EXPECT_TRUE(focused_in_view(202));
}

// 202 is in full screen on a space of its own while display 1 shows space 1 again, 101 focused
// there. Right after a swipe, 202 leaves full screen and goes back into 101's row: the row stops
// coasting where it keeps the focused window in view. The windows the coast carries under the
// still pointer take no focus while it glides: the focus is 101, where the user put it, or 102,
// under the pointer once the row has come to rest; never 202 or a window the row slid past.
TEST_F(FocusInViewE2E, AWindowLeavingFullScreenDuringACoastLeavesTheFocusedWindowInView) {
  ASSERT_TRUE(focus(d, 202));
  act(d, {"enter_full_screen", "id=202"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 202; }));
  act(d, {"switch_space", "id=1"});
  ASSERT_TRUE(focus(d, 101));
  act(d, {"swipe", "fingers=3", "travel=0.4"});
  act(d, {"wait_quiet", "quiet_ms=150"});
  act(d, {"leave_full_screen", "id=202"});
  EXPECT_TRUE(focused_in_view(std::nullopt));
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 101 || v.focused() == 102; }));
}

// 202 is focused at the start of row 1 (202, 102, 101), the pointer on it, when a swipe slides
// the row under the still pointer; while the row glides on after the fingers lift, `window focus
// first` chooses 202 again. The command ends the glide, and the window the glide left under the
// pointer does not take the focus from 202.
TEST_F(FocusInViewE2E, AFocusCommandThatEndsAGlideKeepsTheWindowItChose) {
  ASSERT_TRUE(focus(d, 202));
  act(d, {"wait_quiet", "quiet_ms=150"});
  act(d, {"swipe", "fingers=3", "travel=-0.4", "steps=20", "interval_ms=4"});
  // Past the fingers' last sample, the row glides on its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  command(d, {"focus", "first"});
  EXPECT_TRUE(focused_in_view(202));
}

// 101 is focused at the end of row 1 (102, 202, 101) when 102's application makes 102 400 px
// wider: the row scrolls to keep 101 in view, and 102 keeps the width its application gave it.
TEST_F(FocusInViewE2E, AnotherWindowOfTheRowResizedByItsApplicationKeepsTheFocusedWindowInView) {
  ASSERT_TRUE(focus(d, 101));
  act(d, {"resize_window", "id=102", "size=[1000,1040]"});
  act(d, {"wait_quiet", "quiet_ms=200"});
  EXPECT_TRUE(focused_in_view(101));
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) {
    const auto frame = v.frame(102);
    return frame && frame->width == 1000;
  }));
}

// A window 102's application opens on display 2 has the focus there when the user drags 102 from
// display 1 onto display 2: the press focuses 102 as it lands in that row, and it stays in view.
TEST_F(FocusInViewE2E, AWindowDraggedOntoAnotherDisplayStaysInViewOverThatDisplaysFocus) {
  act(d, {"open_window", "pid=501", "title=w1", "frame=[2273,137,630,580]", "space=3"});
  ASSERT_TRUE(focus(d, 100));
  act(d, {"drag_window", "id=102", "origin=[2020,100]"});
  EXPECT_TRUE(focused_in_view(102));
}

// 202 stands at the right end of its row after a swipe when it enters full screen. A click on
// display 2 and one back on 202 have the daemon check 202's size, which the OS gives as the
// display's while 202 is in full screen; a space made on display 1 meanwhile changes nothing.
// Back from full screen, 202 stands where it stood, as wide as it was, and in view.
TEST_F(FocusInViewE2E, AWindowBackFromFullScreenKeepsItsOwnWidthAndPlace) {
  ASSERT_TRUE(focus(d, 202));
  act(d, {"swipe", "fingers=3", "travel=0.5"});
  // Where the swipe's glide left 202, not a place it passed on the way.
  std::optional<window_rule_detail::Rect> before;
  ASSERT_TRUE(rests(d, [&](const WindowRuleView& v) { return (before = v.frame(202)) && before->x > 8; }));
  act(d, {"enter_full_screen", "id=202"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 202; }));
  ASSERT_TRUE(focus(d, 201));
  ASSERT_TRUE(focus(d, 202));
  act(d, {"create_space", "display=1"});
  act(d, {"leave_full_screen", "id=202"});
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) {
    const auto frame = v.frame(202);
    return v.focused() == 202 && frame && frame->x == before->x && frame->width == before->width;
  }));
  EXPECT_TRUE(focused_in_view(202));
}

}  // namespace
}  // namespace drovik::e2e::focus_in_view_test
