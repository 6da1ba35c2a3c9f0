// A window the user drags by its title bar past a free edge of its display stays under the hand for
// as long as the button is down, also when the user holds it still for longer than a press's hold
// first lasts; at the release it goes back into its column, as after a short drag, also when the
// release passes the event tap by.
//
// glide_two_displays.json: two 1920 x 1080 displays side by side, no display below either; five
// 700-wide windows in the row of each display's first space, Terminal's 101-105 on display 1 and
// Safari's 201-205 on display 2. random_desktop.toml: an edge padding of 8.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_view.h"
#include "window_rule_e2e.h"

namespace drovik::e2e::held_drag_test {
namespace {

using namespace std::chrono_literals;

class HeldDragE2E : public WindowRuleE2E {
 protected:
  void SetUp() override { start(d, "glide_two_displays.json", "random_desktop.toml"); }

  // A point as drovik-sim takes it.
  static std::string at(const char* name, double x, double y) {
    return std::string(name) + "=[" + std::to_string(static_cast<long>(x)) + "," +
           std::to_string(static_cast<long>(y)) + "]";
  }

  // The hand takes the window's title bar, `grip` right of its left edge, to put its top-left
  // corner at `origin`: the pointer moves with the button down and the window follows.
  void drag_step(const Daemon& daemon, int window, double grip, double x, double y) {
    act(daemon, {"drag", at("point", x + grip, y + 12)});
    act(daemon, {"move_window", "id=" + std::to_string(window), at("origin", x, y)});
  }
  void drag_step(int window, double grip, double x, double y) { drag_step(d, window, grip, x, y); }

  // With `focused` focused and the desktop at rest, the hand presses the title bar of `held`, `kGrip`
  // right of its left edge, and the daemon focuses it; where `held` stood before the press, none
  // when a step fails.
  std::optional<Frame> press(Daemon& daemon, int focused, int held) {
    const ::testing::AssertionResult focused_first = focus(daemon, focused);
    EXPECT_TRUE(focused_first);
    const ::testing::AssertionResult at_rest = rests(daemon);
    EXPECT_TRUE(at_rest);
    const std::optional<Frame> before = focused_first && at_rest ? frame_of(daemon, held) : std::nullopt;
    if (!before || daemon.sim({"mouse_down", at("point", before->x + kGrip, before->y + 12)}).second != 0)
      return std::nullopt;
    const ::testing::AssertionResult taken =
        settles(daemon, [&](const WindowRuleView& v) { return v.focused() == held; });
    EXPECT_TRUE(taken);
    return taken ? before : std::nullopt;
  }

  // Whether the held window comes to rest focused where it stood before the press.
  ::testing::AssertionResult back(Daemon& daemon, int held, const Frame& before) {
    return rests(daemon, [&](const WindowRuleView& v) {
      const auto f = v.frame(held);
      return v.focused() == held && f && f->x == before.x && f->y == before.y;
    });
  }

  static constexpr double kGrip = 300;

  // Where the window stands on the desktop, as "[x, y]"; empty when it is gone.
  std::string place_of(int window) const {
    const std::optional<Frame> f = frame_of(d, window);
    return f ? "[" + std::to_string(static_cast<long>(f->x)) + ", " + std::to_string(static_cast<long>(f->y)) + "]"
             : std::string();
  }

  Daemon d;
};

// The hand holds the window past the display's bottom edge, still for 6 s, then moves it a little
// more: the window stays where the hand has it, on the active display and on the other one (the
// press there turns the user to it). At the release it goes back where it stood before the press.
TEST_F(HeldDragE2E, AWindowHeldStillPastAFreeEdgeStaysUnderTheHandUntilTheRelease) {
  struct Case {
    const char* name;
    int focused;  // before the press
    int held;     // pressed and dragged
  };
  const Case cases[] = {
      {"on the active display", 103, 103},
      {"on the display that is not active", 103, 204},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Frame> before = press(d, c.focused, c.held);
    ASSERT_TRUE(before);
    const double grip = kGrip;
    for (const double y : {200.0, 400.0, 600.0, 700.0}) drag_step(c.held, grip, before->x, y);
    // Longer than a press first holds its window.
    std::this_thread::sleep_for(6s);
    drag_step(c.held, grip, before->x + 20, 710);
    const std::string under_the_hand = "[" + std::to_string(static_cast<long>(before->x + 20)) + ", 710]";
    // Watched a while, and again once the desktop has been quiet and the daemon has answered.
    for (int look = 0; look < 5; ++look) {
      EXPECT_EQ(place_of(c.held), under_the_hand) << "look " << look << ", the button down";
      std::this_thread::sleep_for(200ms);
    }
    (void)d.sim({"wait_quiet", "quiet_ms=1000", "timeout_ms=10000"});
    ASSERT_TRUE(window_rule_view(d));
    EXPECT_EQ(place_of(c.held), under_the_hand) << "once quiet, the button down";

    act(d, {"mouse_up", at("point", before->x + 20 + grip, 722)});
    EXPECT_TRUE(back(d, c.held, *before)) << "not back at [" << before->x << ", " << before->y << "] after the release";
  }
}

// The hand lets the window go past the display's bottom edge as the OS turns the event tap off (a
// tap that answered too slowly), so the release never reaches the daemon: once the OS has the
// button up the hold ends as at a release, and the window goes back where it stood before the
// press. On the active display and on the other one; with the defaults and with focus following
// the mouse off.
TEST_F(HeldDragE2E, AWindowLetGoPastAnEdgeUnseenGoesBackIntoItsColumn) {
  struct Case {
    const char* name;
    bool defaults;
    int focused;  // before the press
    int held;     // pressed, dragged and let go
  };
  const Case cases[] = {
      {"on the active display", true, 103, 103},
      {"on the display that is not active", true, 103, 204},
      {"focus following the mouse off, on the active display", false, 103, 103},
      {"focus following the mouse off, on the display that is not active", false, 103, 204},
  };
  Daemon off;
  bool off_started = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Daemon& daemon = c.defaults ? d : off;
    if (!c.defaults && !std::exchange(off_started, true)) {
      off.use_config("random_desktop.toml");
      std::ofstream(off.config_file(), std::ios::app) << "\n[options]\nfocus_follows_mouse = false\n";
      start(off, "glide_two_displays.json");
    }
    const std::optional<Frame> before = press(daemon, c.focused, c.held);
    ASSERT_TRUE(before);
    for (const double y : {200.0, 400.0, 700.0}) drag_step(daemon, c.held, kGrip, before->x, y);
    const std::optional<Frame> held = frame_of(daemon, c.held);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->y, 700) << "the window is not under the hand past the edge";

    act(daemon, {"mouse_up", at("point", before->x + kGrip, 712), "disable_taps=timeout"});
    EXPECT_TRUE(back(daemon, c.held, *before))
        << "not back at [" << before->x << ", " << before->y << "] after the unseen release";
  }
}

}  // namespace
}  // namespace drovik::e2e::held_drag_test
