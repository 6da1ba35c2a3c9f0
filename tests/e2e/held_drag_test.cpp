// A window the user drags by its title bar past a free edge of its display stays under the hand for
// as long as the button is down, also when the user holds it still for longer than a press's hold
// first lasts; at the release it goes back into its column, as after a short drag.
//
// glide_two_displays.json: two 1920 x 1080 displays side by side, no display below either; five
// 700-wide windows in the row of each display's first space, Terminal's 101-105 on display 1 and
// Safari's 201-205 on display 2. random_desktop.toml: an edge padding of 8.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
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
  void drag_step(int window, double grip, double x, double y) {
    act(d, {"drag", at("point", x + grip, y + 12)});
    act(d, {"move_window", "id=" + std::to_string(window), at("origin", x, y)});
  }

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
    ASSERT_TRUE(focus(d, c.focused));
    ASSERT_TRUE(rests(d));
    const std::optional<Frame> before = frame_of(d, c.held);
    ASSERT_TRUE(before);
    const double grip = 300;
    act(d, {"mouse_down", at("point", before->x + grip, before->y + 12)});
    ASSERT_TRUE(settles(d, [&](const WindowRuleView& v) { return v.focused() == c.held; }));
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
    EXPECT_TRUE(rests(d,
                      [&](const WindowRuleView& v) {
                        const auto f = v.frame(c.held);
                        return v.focused() == c.held && f && f->x == before->x && f->y == before->y;
                      }))
        << "not back at [" << before->x << ", " << before->y << "] after the release";
  }
}

}  // namespace
}  // namespace drovik::e2e::held_drag_test
