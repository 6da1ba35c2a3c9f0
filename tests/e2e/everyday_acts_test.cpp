// What users do all day, each act checked the same way once the desktop is quiet: the window the
// user chose has the focus, the daemon and the desktop agreeing; the daemon counts it in view and
// the desktop shows it whole, in front where it stands; no window of another row moved; and the
// daemon then writes nothing more to the desktop for 2 s. Clicks
// on a shown window, on one cut at an edge, on a sliver at a free edge and on one waiting behind a
// hemmed-in row; the focus keys; `window focus`; a focus the OS gives; a swipe and back. Each on
// the active display and on the other one, with the defaults, with focus following the mouse off
// and with windows animated.
//
// glide_two_displays.json: two 1920 x 1080 displays side by side; in the row of display 1
// Terminal's 105 ... 101 first to last, in the row of display 2 Safari's 205 ... 201, all 700 wide.
// Focused last and then first, a row stands at its start: its first two windows whole, the third
// cut at the display's right edge, the last two waiting as slivers at a free edge (the left one of
// display 1, the right one of display 2). two_apps_three_sides.json: display 1 with displays on its
// left, on its right and below; its row Safari's 201, 1000 wide, and Terminal's 101, 400 wide;
// Notes' 301 on display 3. random_desktop.toml: an edge padding of 8 and three-finger swipes; here
// Option-H and Option-L focus the window on the left and on the right.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "acts_e2e.h"
#include "quiet_desktop.h"

namespace drovik::e2e::everyday_acts_test {
namespace {

using window_rule_detail::Rect;
using window_rule_detail::rect;

enum class Act { Click, KeyLeft, KeyRight, Command, OsFocus, SwipeAndBack };

// The acts run in groups, each a test on daemons of its own: all of them one after another would
// take minutes under the sanitizers on a busy machine.
enum class Group { Clicks, KeysAndCommands, OsFocusAndSwipes, BehindAHemmedInRow };

struct Case {
  Group group;
  const char* name;
  const char* desktop;
  std::vector<int> focused;  // focused by the OS in turn first; the last one keeps the focus
  int swiped_behind;         // then swiped out of view behind its hemmed-in row; 0: not
  int turn;                  // then the user turns to this window on another display; 0: not
  Act act;
  int chosen;                          // the window the act gives the focus; 0: the sliver clicked, or any shown whole
  int row;                             // a window of the one row the act may move
  std::vector<std::string> with = {};  // the command's words; the swipe's pointer and travel; the sliver's x, y
};

struct Setting {
  const char* name;
  const char* options;
};

struct Kind {
  Setting setting;
  Group group;
};

// The frames of every window outside the row that holds `member`.
std::map<int, std::string> other_rows(const WindowRuleView& v, int member) {
  const std::vector<int> row = row_of(v, member);
  std::map<int, std::string> out;
  for (const auto& w : v.windows) {
    const int id = w["id"].get<int>();
    if (std::ranges::find(row, id) == row.end()) out[id] = window_rule_detail::text(rect(w["frame"]));
  }
  return out;
}

// The window whose centre the desktop draws it at, in front.
bool in_front(const WindowRuleView& v, int window) {
  const std::optional<Rect> f = v.frame(window);
  return f && drawn_at(v, f->x + f->width / 2, f->y + f->height / 2) == window;
}

class EverydayActsE2E : public ActsE2E, public ::testing::WithParamInterface<Kind> {
 protected:
  Daemon& on(const char* desktop) { return ActsE2E::on(desktop, GetParam().setting.options); }

  // The wide window, focused in the row's first column, taken out of view by a swipe to the row's
  // end; it waits whole behind the narrow one's column. False when a step fails.
  bool swipe_behind(Daemon& d, int wide) {
    command(d, {"swap", "west"});
    const ::testing::AssertionResult first = settles(d, [&](const WindowRuleView& v) {
      const std::vector<int> row = row_of(v, wide);
      return !row.empty() && row.front() == wide;
    });
    EXPECT_TRUE(first);
    const std::optional<WindowRuleView> before = quiet(d);
    const auto on_it = first && before ? point_in_front(*before, wide) : std::nullopt;
    if (!on_it) return false;
    act(d, {"move_pointer", point_arg("pointer", on_it->first, on_it->second)});
    act(d, {"swipe", "fingers=3", "travel=-0.6"});
    // Read once the glide has rested and what its rest does is done: the next act is the user's
    // after the swipe, not one racing its end.
    const std::optional<WindowRuleView> after = quiet(d);
    const bool away = after && !in_view(*after, wide) && point_in_front(*after, wide);
    EXPECT_TRUE(away) << "the swipe did not take " << wide << " out of view";
    return away;
  }

  // False when the act cannot be made.
  bool perform(Daemon& d, const Case& c, int chosen, const WindowRuleView& before) {
    switch (c.act) {
      case Act::Click: {
        const auto p = point_in_front(before, chosen);
        if (!p) {
          std::string drawn;
          for (const auto& w : before.windows) drawn += " " + w["id"].dump() + " " + w["drawn"].dump();
          ADD_FAILURE() << chosen << " shows nowhere in front; drawn, front first:" << drawn;
          return false;
        }
        act(d, {"mouse_down", point_arg("point", p->first, p->second)});
        act(d, {"mouse_up", point_arg("point", p->first, p->second)});
        return true;
      }
      // Option held: the mask and the left key's device bit; key code 4 is H, 37 is L.
      case Act::KeyLeft: act(d, {"press_key", "key_code=4", "flags=524320"}); return true;
      case Act::KeyRight: act(d, {"press_key", "key_code=37", "flags=524320"}); return true;
      case Act::Command: command(d, c.with); return true;
      case Act::OsFocus: act(d, {"focus_window", "id=" + std::to_string(chosen)}); return true;
      case Act::SwipeAndBack:
        act(d, {"move_pointer", c.with.at(0)});
        act(d, {"swipe", "fingers=3", "travel=" + c.with.at(1), "interval_ms=8"});
        if (!quiet(d)) return false;
        act(d, {"swipe", "fingers=3", "travel=" + std::to_string(-std::stod(c.with.at(1))), "interval_ms=8"});
        return true;
    }
    return false;
  }
};

TEST_P(EverydayActsE2E, TheWindowTheUserChoosesEndsFocusedInViewAndNoOtherRowMoves) {
  const char* const two = "glide_two_displays.json";
  const char* const hemmed = "two_apps_three_sides.json";
  const std::vector<int> start_1 = {101, 105}, start_2 = {201, 205, 105};
  const Case cases[] = {
      {Group::Clicks, "a click on a shown window", two, start_1, 0, 0, Act::Click, 104, 104},
      {Group::Clicks, "a click on a shown window of the other display", two, start_2, 0, 0, Act::Click, 204, 204},
      {Group::Clicks, "a click on a window cut at the edge", two, start_1, 0, 0, Act::Click, 103, 103},
      {Group::Clicks, "a click on a window cut at the other display's edge", two, start_2, 0, 0, Act::Click, 203, 203},
      {Group::Clicks, "a click on a sliver at the left edge", two, start_1, 0, 0, Act::Click, 0, 101, {"2", "44"}},
      {Group::Clicks,
       "a click on a sliver at the other display's right edge",
       two,
       {205, 201, 105},
       0,
       0,
       Act::Click,
       0,
       201,
       {"3837", "44"}},
      {Group::KeysAndCommands,
       "the key to the right, onto a cut window",
       two,
       {101, 105, 104},
       0,
       0,
       Act::KeyRight,
       103,
       103},
      {Group::KeysAndCommands,
       "the key to the left, onto a cut window",
       two,
       {105, 101, 102},
       0,
       0,
       Act::KeyLeft,
       103,
       103},
      {Group::KeysAndCommands,
       "the key to the right on display 2",
       two,
       {201, 205, 204},
       0,
       0,
       Act::KeyRight,
       203,
       203},
      {Group::KeysAndCommands, "the key to the left on display 2", two, {205, 201, 202}, 0, 0, Act::KeyLeft, 203, 203},
      {Group::KeysAndCommands,
       "window focus last, onto a sliver",
       two,
       start_1,
       0,
       0,
       Act::Command,
       101,
       101,
       {"focus", "last"}},
      {Group::KeysAndCommands,
       "window focus first on display 2",
       two,
       {205, 201},
       0,
       0,
       Act::Command,
       205,
       205,
       {"focus", "first"}},
      {Group::OsFocusAndSwipes, "the OS focuses a sliver", two, start_1, 0, 0, Act::OsFocus, 101, 101},
      {Group::OsFocusAndSwipes, "the OS focuses a sliver of the other display", two, start_2, 0, 0, Act::OsFocus, 201,
       201},
      {Group::OsFocusAndSwipes,
       "a swipe and back",
       two,
       start_1,
       0,
       0,
       Act::SwipeAndBack,
       0,
       105,
       {"pointer=[960,540]", "-0.2"}},
      {Group::OsFocusAndSwipes,
       "a swipe and back on the other display",
       two,
       {205, 201, 105},
       0,
       0,
       Act::SwipeAndBack,
       0,
       201,
       {"pointer=[2880,540]", "0.2"}},
      {Group::BehindAHemmedInRow,
       "a click on a window waiting behind a hemmed-in row",
       hemmed,
       {101, 201},
       201,
       0,
       Act::Click,
       201,
       201},
      {Group::BehindAHemmedInRow,
       "the same while another display is active",
       hemmed,
       {101, 201},
       201,
       301,
       Act::Click,
       201,
       201},
  };
  // One case; a step that fails ends that case alone, the next starts afresh.
  const auto check = [&](const Case& c) {
    Daemon& d = on(c.desktop);
    for (const int window : c.focused) ASSERT_TRUE(focus(d, window));
    if (c.swiped_behind != 0 && !swipe_behind(d, c.swiped_behind)) return;
    if (c.turn != 0) {
      ASSERT_TRUE(focus(d, c.turn));
    }
    const std::optional<WindowRuleView> before = quiet(d);
    ASSERT_TRUE(before);
    // A click at a sliver chooses the window the desktop draws in front there, one waiting out of view.
    int chosen = c.chosen;
    if (c.act == Act::Click && chosen == 0) {
      chosen = drawn_at(*before, std::stod(c.with.at(0)), std::stod(c.with.at(1)));
      ASSERT_NE(chosen, 0) << "no sliver at [" << c.with.at(0) << ", " << c.with.at(1) << "]";
      ASSERT_FALSE(in_view(*before, chosen)) << chosen << " is in view";
    }
    if (!perform(d, c, chosen, *before)) return;
    const std::optional<WindowRuleView> after = quiet(d);
    ASSERT_TRUE(after) << "the desktop does not come to rest";

    const int focused = after->focused();
    EXPECT_EQ(after->breaches(), "");
    if (chosen != 0) {
      EXPECT_EQ(focused, chosen) << focus_of(*after);
    }
    EXPECT_EQ(window_rule_detail::number_or_zero(after->frontmost, "window"), focused) << focus_of(*after);
    EXPECT_TRUE(in_view(*after, focused) && shown_whole(*after, focused) && in_front(*after, focused))
        << "not in view: " << focus_of(*after);
    EXPECT_EQ(other_rows(*after, c.row), other_rows(*before, c.row)) << "another row moved";
    // At rest the daemon is done: none of its own acts, come back as reports, wakes it again.
    EXPECT_EQ(writes_once_quiet(d), "");
  };
  for (const Case& c : cases) {
    if (c.group != GetParam().group) continue;
    SCOPED_TRACE(c.name);
    check(c);
  }
}

constexpr Setting kDefaultSettings{"Defaults", "focus_follows_mouse = true\nmouse_follows_focus = true\n"};
constexpr Setting kFocusFollowsMouseOff{"FocusFollowsMouseOff", "focus_follows_mouse = false\n"};
// The defaults with windows sliding into place rather than moved at once.
constexpr Setting kAnimated{"Animated",
                            "focus_follows_mouse = true\nmouse_follows_focus = true\nanimation_speed = 10\n"};
constexpr const char* kGroups[] = {"Clicks", "KeysAndCommands", "OsFocusAndSwipes", "BehindAHemmedInRow"};

std::vector<Kind> every_kind() {
  std::vector<Kind> kinds;
  for (const Setting& setting : {kDefaultSettings, kFocusFollowsMouseOff, kAnimated})
    for (const Group group :
         {Group::Clicks, Group::KeysAndCommands, Group::OsFocusAndSwipes, Group::BehindAHemmedInRow})
      kinds.push_back(Kind{setting, group});
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(Settings, EverydayActsE2E, ::testing::ValuesIn(every_kind()),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return std::string(info.param.setting.name) + kGroups[static_cast<int>(info.param.group)];
                         });

}  // namespace
}  // namespace drovik::e2e::everyday_acts_test
