// A window the user drags by its title bar past a free edge of its display stays under the hand for
// as long as the button is down, also when the user holds it still for longer than a press's hold
// first lasts; at the release it goes back into its column, as after a short drag, also when the
// release passes the event tap by.
//
// The same while the row still slides to where a swipe or a command sends it: the press stops the
// row where it stands, and the window the hand takes stays with the hand.
//
// glide_two_displays.json: two 1920 x 1080 displays side by side, no display below either; five
// 700-wide windows in the row of each display's first space, Terminal's 101-105 on display 1 and
// Safari's 201-205 on display 2. random_desktop.toml: an edge padding of 8. basics.toml: the same
// padding and three-finger swipes.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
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

// basics.toml with moves animated by a spring of about half a second, so a row takes a while to
// settle where a swipe's glide or a command sends it.
class SlidingRowHeldDragE2E : public HeldDragE2E {
 protected:
  void SetUp() override {}

  void start_sliding(Daemon& daemon, bool follows_mouse) {
    daemon.use_config("basics.toml");
    std::stringstream text;
    text << std::ifstream(daemon.config_file()).rdbuf();
    std::string config = text.str();
    const std::string options = "[options]\n";
    const auto at_options = config.find(options);
    ASSERT_NE(at_options, std::string::npos);
    config.insert(at_options + options.size(),
                  std::string("animation_speed = 10\n") + (follows_mouse ? "" : "focus_follows_mouse = false\n"));
    std::ofstream(daemon.config_file()) << config;
    start(daemon, "glide_two_displays.json");
  }

  // Where the hand takes the window as the row slides: the window's frame, and the widest stretch
  // of it on the display at `display_x` that no other window of `row` covers (windows on their
  // way may overlap); none when less than `kFree` px are free.
  struct Grip {
    Frame frame;
    double left = 0, right = 0;
  };
  static std::optional<Grip> free_stretch(const std::vector<Frame>& row, int window, double display_x) {
    const auto held = std::ranges::find(row, window, &Frame::id);
    if (held == row.end()) return std::nullopt;
    std::vector<std::pair<double, double>> stretches{
        {std::max(held->x, display_x), std::min(held->x + held->width, display_x + 1920)}};
    for (const Frame& other : row) {
      if (other.id == window) continue;
      std::vector<std::pair<double, double>> left;
      for (const auto& [a, b] : stretches) {
        if (other.x > a) left.emplace_back(a, std::min(b, other.x));
        if (other.x + other.width < b) left.emplace_back(std::max(a, other.x + other.width), b);
      }
      stretches = left;
    }
    std::optional<Grip> best;
    for (const auto& [a, b] : stretches)
      if (b - a >= kFree && (!best || b - a > best->right - best->left)) best = Grip{*held, a, b};
    return best;
  }

  static constexpr double kFree = 300;

  // Where the windows of the space stand, left to right.
  static std::string row_text(const Daemon& daemon, std::uint64_t space) {
    std::string text;
    for (const Frame& f : shown_windows(daemon, space))
      text += std::to_string(f.id) + " at [" + std::to_string(static_cast<long>(f.x)) + ", " +
              std::to_string(static_cast<long>(f.y)) + "] ";
    return text;
  }
};

// While the row slides, the hand presses a window's title bar and drags it past the display's
// bottom edge: the row stops, and the window stays under the hand, held there for a while; at the
// release it is focused and laid out whole in its row. After a swipe on the active display and on
// the other one (the press turns the user to it), and after a focus command; with the defaults and
// with focus following the mouse off.
TEST_F(SlidingRowHeldDragE2E, AWindowPressedWhileItsRowSlidesStaysUnderTheHandUntilTheRelease) {
  enum class Slide { Swipe, Command };
  struct Case {
    const char* name;
    bool defaults;
    Slide slide;
    int aimed;         // the window the hand goes for
    double display_x;  // the left edge of its display
  };
  const Case cases[] = {
      {"after a swipe on the active display", true, Slide::Swipe, 105, 0},
      {"after a swipe on the display that is not active", true, Slide::Swipe, 205, 1920},
      {"after a focus command", true, Slide::Command, 104, 0},
      {"focus following the mouse off, after a swipe on the active display", false, Slide::Swipe, 105, 0},
      {"focus following the mouse off, after a swipe on the display that is not active", false, Slide::Swipe, 205,
       1920},
      {"focus following the mouse off, after a focus command", false, Slide::Command, 104, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A daemon of its own: a case that fails leaves its row as no other case begins.
    Daemon daemon;
    start_sliding(daemon, c.defaults);
    // Both rows at their start (105 and 205 are their first columns), display 1 active, the
    // pointer on bare desktop below the row that slides.
    act(daemon, {"move_pointer", at("pointer", c.display_x + 960, 1076)});
    ASSERT_TRUE(focus(daemon, 205));
    ASSERT_TRUE(focus(daemon, 105));
    ASSERT_TRUE(rests(daemon, [](const WindowRuleView& v) { return v.focused() == 105; }));

    // The press comes as the row settles: after the swipe's glide, as the slide that shows the
    // focus whole ends it; a command's slide once under way (a press read in the command's own
    // frame is not one made as the row slides), as soon as the windows on their way leave the
    // window aimed at free to take, or another of the row where a busy machine misses that.
    const std::uint64_t space = c.display_x == 0 ? 1 : 3;
    const std::vector<Frame> at_start = shown_windows(daemon, space);
    if (c.slide == Slide::Swipe) {
      act(daemon, {"swipe", "fingers=3", "travel=0.15", "interval_ms=8"});
      std::this_thread::sleep_for(400ms);
    } else {
      command(daemon, {"focus", "last"});
    }
    std::vector<int> candidates{c.aimed};
    for (const Frame& f : at_start)
      if (f.id != c.aimed) candidates.push_back(f.id);
    std::optional<Grip> taken;
    ASSERT_TRUE(eventually(
        [&] {
          const std::vector<Frame> row = shown_windows(daemon, space);
          for (const int id : candidates) {
            taken = free_stretch(row, id, c.display_x);
            const auto start = std::ranges::find(at_start, id, &Frame::id);
            if (taken && (c.slide == Slide::Swipe || (start != at_start.end() && start->x != taken->frame.x)))
              return true;
          }
          taken.reset();
          return false;
        },
        3s))
        << "no window of the row can be taken: " << row_text(daemon, space);
    const double press_x = (taken->left + taken->right) / 2;
    const double press_y = taken->frame.y + 12;
    act(daemon, {"clear_input_log"});
    act(daemon, {"mouse_down", at("point", press_x, press_y)});
    // The desktop logs the press once the daemon's tap has taken it; a query sent after that is
    // answered by a frame that has had the press, so the drag that follows moves a held window.
    ASSERT_TRUE(eventually([&] {
      const std::optional<nlohmann::json> log = sim_answer(daemon, {"input_log"});
      return log && std::ranges::any_of(*log, [](const nlohmann::json& r) {
               return r.is_string() && r.get<std::string>().starts_with("left_mouse_down");
             });
    }));
    (void)daemon_focus(daemon);
    // The press takes the window under it where the row stands as it comes: on a loaded machine
    // the row may have slid on since it was read, a neighbour under the hand; the hand holds
    // whichever it took, and the row stopped with it there.
    const int held = focused_window(daemon);
    const std::optional<Frame> before = frame_of(daemon, held);
    ASSERT_TRUE(before) << "the press focused no window of the row: " << row_text(daemon, space);
    ASSERT_TRUE(before->x <= press_x && press_x < before->x + before->width && before->y <= press_y &&
                press_y < before->y + before->height)
        << "the row moved " << held << " from under the press at [" << press_x << ", " << press_y
        << "]: " << row_text(daemon, space);
    const double grip = press_x - before->x;
    for (const double y : {300.0, 500.0, 700.0}) drag_step(daemon, held, grip, before->x, y);
    // The hand keeps it there a moment later: the frames the daemon wrote before the drag are
    // behind it.
    std::this_thread::sleep_for(150ms);
    drag_step(daemon, held, grip, before->x, 700);
    const std::string under_the_hand = "[" + std::to_string(static_cast<long>(before->x)) + ", 700]";

    // Watched while the row would still be on its way, and again once the desktop is quiet.
    const auto place = [&] {
      const std::optional<Frame> f = frame_of(daemon, held);
      return f ? "[" + std::to_string(static_cast<long>(f->x)) + ", " + std::to_string(static_cast<long>(f->y)) + "]"
               : std::string();
    };
    for (int look = 0; look < 5; ++look) {
      EXPECT_EQ(place(), under_the_hand) << "look " << look << ", the button down";
      std::this_thread::sleep_for(300ms);
    }
    (void)daemon.sim({"wait_quiet", "quiet_ms=1000", "timeout_ms=10000"});
    EXPECT_EQ(place(), under_the_hand) << "once quiet, the button down";

    act(daemon, {"mouse_up", at("point", before->x + grip, 712)});
    EXPECT_TRUE(rests(daemon,
                      [&](const WindowRuleView& v) {
                        const std::optional<Frame> f = frame_of(daemon, held);
                        return v.focused() == held && f && f->y == before->y && f->x >= c.display_x &&
                               f->x + f->width <= c.display_x + 1920;
                      }))
        << held << " is not focused whole in its row after the release";
  }
}

}  // namespace
}  // namespace drovik::e2e::held_drag_test
