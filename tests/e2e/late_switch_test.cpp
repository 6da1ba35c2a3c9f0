// The daemon asks the OS for a focus (a focus key, a `window focus` command, the focus a glide's
// rest hands over), and the application's switch to the front is slow: the desktop holds it until
// the scenario lets it land, or it fails. Meanwhile the user chooses again: a click on another
// window, the focus key or a command back, the pointer onto another window (with focus following
// the mouse), the OS's focus of another application's window. Once the late switch has landed the
// window of that later choice is focused, the daemon and the desktop agreeing. A press on bare
// desktop chooses no window: the daemon's request then stands. Each with the defaults, with focus
// following the mouse off, and with windows animated.
//
// two_apps_three_sides.json: display 1 with displays on its left, on its right and below (4, bare);
// its row Safari's 201, 1000 wide, then Terminal's 101, 400 wide; Notes' 301 on display 3.
// glide_two_displays.json: two 1920 x 1080 displays side by side; in the row of display 1
// Terminal's 105 ... 101 first to last, in the row of display 2 Safari's 205 ... 201, all 700 wide.
// hemmed_two_apps.json: display 1 with displays on its left, on its right and below; its row
// Safari's 201, then Terminal's 103, 102 and 101, all 700 wide. random_desktop.toml: an edge padding
// of 8 and three-finger swipes; Option-H and Option-L focus the window on the left and on the right.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acts_e2e.h"
#include "desktop_view.h"
#include "quiet_desktop.h"

namespace drovik::e2e::late_switch_test {
namespace {

using namespace std::chrono_literals;

// How the daemon comes to ask for the first focus.
enum class Earlier { Key, Command, HandOver };
// What the user does while it is on its way.
enum class Later { Click, KeyBack, CommandBack, Pointer, OsFocus, BareDesktop, ClickThenOsFocusOfTheFirst };

struct Case {
  const char* name;
  const char* desktop;
  std::vector<int> focused;  // focused by the OS in turn first
  Earlier earlier;
  int asked;     // the window the daemon asks for; 0: the one a hand-over chooses
  int late_pid;  // the application whose switch is held
  bool fails;    // the switch fails rather than lands late
  Later later;
  int other;  // the window the later act chooses (the one clicked first, for the last kind)
};

// A window of the row in view, of the application of the window asked for, other than that one.
constexpr int kAnotherOfTheRow = -1;

struct Setting {
  const char* name;
  const char* options;
  bool follows_mouse;
};

struct Kind {
  Setting setting;
  Earlier earlier;
};

class LateSwitchE2E : public ActsE2E, public ::testing::WithParamInterface<Kind> {
 protected:
  // With, on the hemmed-in desktop, a window of the application in front on display 3 for the OS to
  // focus.
  Daemon& on(const char* desktop) {
    const bool fresh = started_ != desktop;
    started_ = desktop;
    Daemon& d = ActsE2E::on(desktop, GetParam().setting.options);
    if (fresh && std::string(desktop) == "hemmed_two_apps.json")
      act(d, {"open_window", "pid=502", "id=221", "title=other", "frame=[2100,100,700,600]", "space=3"});
    return d;
  }

  // The window the daemon asks for: `c.asked`, or with none given the Terminal window a hand-over
  // chose; 0 when it asks for none.
  int ask_first(Daemon& d, const Case& c) {
    switch (c.earlier) {
      // Option held: the mask and the left key's device bit; key code 37 is L.
      case Earlier::Key: act(d, {"press_key", "key_code=37", "flags=524320"}); break;
      case Earlier::Command: command(d, {"focus", "east"}); break;
      case Earlier::HandOver:
        // The glide rests with Safari's 201 mostly out of view and hands the focus to Terminal.
        act(d, {"move_pointer", "pointer=[1900,1060]"});
        if (!quiet(d)) return 0;
        act(d, {"swipe", "fingers=3", "travel=-0.08", "interval_ms=8"});
        break;
    }
    // A refused switch leaves the focus where the OS has it, and the daemon follows that at once.
    if (c.fails) return quiet(d) ? c.asked : 0;
    int asked = 0;
    const bool done = eventually(
        [&] {
          asked = daemon_focus(d);
          return c.asked != 0 ? asked == c.asked : asked / 100 == 1;
        },
        15s);
    EXPECT_TRUE(done) << "the daemon did not ask for " << c.asked << "; it has " << asked;
    return done ? asked : 0;
  }

  // The window the later act chooses: `c.other`, or where that is kAnotherOfTheRow, a window of the
  // row in view of the asked one's application, the last such; 0 where there is none.
  static int other_of(const WindowRuleView& v, const Case& c, int asked) {
    if (c.other != kAnotherOfTheRow) return c.other;
    int chosen = 0;
    for (const int id : row_of(v, asked))
      if (id / 100 == asked / 100 && id != asked && in_view(v, id) && point_in_front(v, id)) chosen = id;
    return chosen;
  }

  // The later act, the daemon having asked for `asked`; the window that must end focused, 0 when
  // the act could not be made.
  int choose_again(Daemon& d, const Case& c, int asked) {
    const std::optional<WindowRuleView> now = window_rule_view(d);
    if (!now) return 0;
    const int other = other_of(*now, c, asked);
    switch (c.later) {
      case Later::Click:
      case Later::Pointer:
      case Later::ClickThenOsFocusOfTheFirst: {
        const auto p = point_in_front(*now, other);
        EXPECT_TRUE(p) << other << " shows nowhere in front";
        if (!p) return 0;
        if (c.later == Later::Pointer) {
          act(d, {"move_pointer", point_arg("pointer", p->first, p->second)});
          return other;
        }
        act(d, {"mouse_down", point_arg("point", p->first, p->second)});
        act(d, {"mouse_up", point_arg("point", p->first, p->second)});
        if (c.later == Later::ClickThenOsFocusOfTheFirst) {
          if (!eventually([&] { return focus_agreed(d, other); }, 15s)) return 0;
          act(d, {"focus_window", "id=" + std::to_string(asked)});
          return asked;
        }
        return other;
      }
      // Key code 4 is H.
      case Later::KeyBack: act(d, {"press_key", "key_code=4", "flags=524320"}); return other;
      case Later::CommandBack: command(d, {"focus", "west"}); return other;
      case Later::OsFocus: act(d, {"focus_window", "id=" + std::to_string(other)}); return other;
      // Display 4, below, holds no window: the daemon's request stands.
      case Later::BareDesktop:
        act(d, {"mouse_down", "point=[960,1500]"});
        act(d, {"mouse_up", "point=[960,1500]"});
        return asked;
    }
    return 0;
  }

 private:
  std::string started_;
};

TEST_P(LateSwitchE2E, TheUsersLaterChoiceWinsOverTheDaemonsLateFocus) {
  const char* const mixed = "two_apps_three_sides.json";
  const char* const two = "glide_two_displays.json";
  const char* const hemmed = "hemmed_two_apps.json";
  const std::vector<int> on_201 = {101, 201}, on_105 = {101, 105};
  const Case cases[] = {
      // To another application: Safari's 201 focused, the daemon asks for Terminal's 101.
      {"a click on another window", mixed, on_201, Earlier::Key, 101, 501, false, Later::Click, 201},
      {"the focus key back", mixed, on_201, Earlier::Key, 101, 501, false, Later::KeyBack, 201},
      {"window focus back", mixed, on_201, Earlier::Key, 101, 501, false, Later::CommandBack, 201},
      {"the pointer onto another window", mixed, on_201, Earlier::Key, 101, 501, false, Later::Pointer, 201},
      {"the OS focuses another application's window", mixed, on_201, Earlier::Key, 101, 501, false, Later::OsFocus,
       301},
      {"a press on bare desktop", mixed, on_201, Earlier::Key, 101, 501, false, Later::BareDesktop, 0},
      {"a click on another window, the switch failing", mixed, on_201, Earlier::Key, 101, 501, true, Later::Click, 201},
      {"a click on another window, then the OS focuses the first, the switch failing", mixed, on_201, Earlier::Key, 101,
       501, true, Later::ClickThenOsFocusOfTheFirst, 201},
      {"a command's switch, then a click", mixed, on_201, Earlier::Command, 101, 501, false, Later::Click, 201},
      {"a command's switch, then the OS's focus", mixed, on_201, Earlier::Command, 101, 501, false, Later::OsFocus,
       301},
      {"a command's switch, then a press on bare desktop", mixed, on_201, Earlier::Command, 101, 501, false,
       Later::BareDesktop, 0},
      // Within the application in front: Terminal's 105 focused, the daemon asks for 104.
      {"within the application in front, a click", two, on_105, Earlier::Key, 104, 501, false, Later::Click, 105},
      {"within the application in front, a command's switch and a click", two, on_105, Earlier::Command, 104, 501,
       false, Later::Click, 105},
      // The glide's hand-over from Safari's 201 to a Terminal window.
      {"a hand-over, then a click on another window of the row",
       hemmed,
       {101, 201},
       Earlier::HandOver,
       0,
       501,
       false,
       Later::Click,
       kAnotherOfTheRow},
      {"a hand-over, then the OS's focus", hemmed, {101, 201}, Earlier::HandOver, 0, 501, false, Later::OsFocus, 221},
      {"a hand-over, then a press on bare desktop",
       hemmed,
       {101, 201},
       Earlier::HandOver,
       0,
       501,
       false,
       Later::BareDesktop,
       0},
  };
  int ran = 0;
  for (const Case& c : cases) {
    if (c.earlier != GetParam().earlier) continue;
    if (c.later == Later::Pointer && !GetParam().setting.follows_mouse) continue;
    SCOPED_TRACE(c.name);
    ++ran;
    Daemon& d = on(c.desktop);
    for (const int window : c.focused) ASSERT_TRUE(focus(d, window));
    ASSERT_TRUE(quiet(d));
    // Held until the scenario lets it land: however late it comes, it comes after the later act.
    act(d, {"inject_fault", "call=skylight::set_front_process_with_options", "subject=" + std::to_string(c.late_pid),
            c.fails ? "code=1" : "late_ms=600000", "times=1"});
    const int asked = ask_first(d, c);
    if (asked == 0) {
      act(d, {"clear_faults"});
      act(d, {"land_late_changes"});
      continue;
    }
    const int ends = choose_again(d, c, asked);
    EXPECT_NE(ends, 0) << "the later act could not be made";
    ASSERT_TRUE(quiet(d));
    act(d, {"land_late_changes"});
    act(d, {"clear_faults"});
    const std::optional<WindowRuleView> after = quiet(d);
    ASSERT_TRUE(after) << "the desktop does not come to rest";
    if (ends == 0) continue;
    EXPECT_EQ(after->focused(), ends) << focus_of(*after);
    EXPECT_EQ(window_rule_detail::number_or_zero(after->frontmost, "window"), ends) << focus_of(*after);
    EXPECT_EQ(after->breaches(), "");
    EXPECT_EQ(writes_once_quiet(d), "");
  }
  EXPECT_GT(ran, 0);
}

constexpr Setting kDefaults{"Defaults", "focus_follows_mouse = true\nmouse_follows_focus = true\n", true};
constexpr Setting kFocusFollowsMouseOff{"FocusFollowsMouseOff", "focus_follows_mouse = false\n", false};
constexpr Setting kAnimated{"Animated",
                            "focus_follows_mouse = true\nmouse_follows_focus = true\nanimation_speed = 10\n", true};
constexpr const char* kEarlier[] = {"Key", "Command", "HandOver"};

INSTANTIATE_TEST_SUITE_P(Settings, LateSwitchE2E,
                         ::testing::Values(Kind{kDefaults, Earlier::Key}, Kind{kDefaults, Earlier::Command},
                                           Kind{kDefaults, Earlier::HandOver},
                                           Kind{kFocusFollowsMouseOff, Earlier::Key},
                                           Kind{kFocusFollowsMouseOff, Earlier::Command},
                                           Kind{kFocusFollowsMouseOff, Earlier::HandOver},
                                           Kind{kAnimated, Earlier::Key}, Kind{kAnimated, Earlier::Command},
                                           Kind{kAnimated, Earlier::HandOver}),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.setting.name) + kEarlier[static_cast<int>(info.param.earlier)];
                         });

}  // namespace
}  // namespace drovik::e2e::late_switch_test
