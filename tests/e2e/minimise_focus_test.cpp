// A window minimised, or an application hidden, while another window has the focus: the window
// leaves its row and the person typing in the focused window keeps the keyboard, its application
// stays in front and the window stays in view. Only when the focused window itself leaves (or its
// application is hidden) does the focus move on to a window that stays.
//
// basics.json: one 1920 x 1080 display; Terminal's 101 and 102, Safari's 201 and 202 and Notes'
// 301 on space 1. random_desktop.json adds display 2 (1440 x 900, at x 1920) showing space 3 with
// Safari's 201 and Notes' 301; there 101, 102 and 202 are on space 1 and Terminal's 103 on space 2.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "window_rule_e2e.h"

namespace drovik::e2e::minimise_focus_test {
namespace {

struct Case {
  const char* name;
  bool two_displays;             // random_desktop.json rather than basics.json
  int focused;                   // the window the user works in
  std::vector<std::string> act;  // what the desktop does then
  std::vector<int> leaving;      // the windows that leave their rows
  int front_pid;                 // the focused window's application
  bool keeps_focus;              // false: the focus moves on to a window that stays
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const Case kCases[] = {
    {"MinimisedBackgroundWindow", false, 102, {"minimize_window", "id=301"}, {301}, 501, true},
    {"MinimisedWindowOfAnotherBackgroundApplication", false, 102, {"minimize_window", "id=202"}, {202}, 501, true},
    {"MinimisedOtherWindowOfTheFrontApplication", false, 102, {"minimize_window", "id=101"}, {101}, 501, true},
    {"HiddenBackgroundApplication", false, 102, {"hide_application", "pid=503"}, {301}, 501, true},
    {"HiddenBackgroundApplicationWithTwoWindows", false, 102, {"hide_application", "pid=502"}, {201, 202}, 501, true},
    {"MinimisedFocusedWindow", false, 102, {"minimize_window", "id=102"}, {102}, 501, false},
    {"HiddenFrontApplication", false, 102, {"hide_application", "pid=501"}, {101, 102}, 501, false},
    // The window acted on is on the display that is not active, and the window nearest the centre
    // of the active one is not the focused one.
    {"MinimisedOnTheOtherDisplay", true, 202, {"minimize_window", "id=301"}, {301}, 502, true},
    {"HiddenOnTheOtherDisplay", true, 202, {"hide_application", "pid=503"}, {301}, 502, true},
    {"MinimisedWhileTheSecondDisplayIsActive", true, 301, {"minimize_window", "id=102"}, {102}, 503, true},
    {"HiddenWhileTheSecondDisplayIsActive", true, 301, {"hide_application", "pid=501"}, {101, 102}, 503, true},
};

// Whether the window lies wholly on the display that holds its centre.
bool wholly_in_view(const WindowRuleView& v, int window) {
  const auto frame = v.frame(window);
  if (!frame) return false;
  for (const auto& display : v.displays) {
    const window_rule_detail::Rect b = window_rule_detail::rect(display["bounds"]);
    if (b.holds_centre_of(*frame))
      return frame->x >= b.x && frame->right() <= b.right() && frame->y >= b.y && frame->bottom() <= b.bottom();
  }
  return false;
}

class MinimiseFocusE2E : public WindowRuleE2E, public ::testing::WithParamInterface<Case> {
 protected:
  Daemon d;
};

TEST_P(MinimiseFocusE2E, TheFocusedWindowKeepsTheFocusUnlessItLeaves) {
  const Case& c = GetParam();
  if (c.two_displays)
    start(d, "random_desktop.json", "random_desktop.toml");
  else
    start(d, "basics.json", "basics.toml");
  ASSERT_TRUE(focus(d, c.focused));
  act(d, c.act);

  // The daemon took the windows out of their rows; then whatever the focus does has been done.
  std::optional<WindowRuleView> view;
  ASSERT_TRUE(eventually([&] {
    view = window_rule_view(d);
    return view && std::all_of(c.leaving.begin(), c.leaving.end(), [&](int w) { return view->space_of(w) == 0; });
  })) << (view ? view->state.dump() : "no answer");
  act(d, {"wait_quiet", "quiet_ms=300"});

  const auto os_focus = [](const WindowRuleView& v) {
    return window_rule_detail::number_or_zero(v.frontmost, "window");
  };
  const auto os_front = [](const WindowRuleView& v) { return window_rule_detail::number_or_zero(v.frontmost, "pid"); };
  const auto expected = [&](const WindowRuleView& v) {
    const bool left = std::all_of(c.leaving.begin(), c.leaving.end(), [&](int w) { return v.space_of(w) == 0; });
    if (!left) return false;
    if (c.keeps_focus)
      return v.focused() == c.focused && os_focus(v) == c.focused && os_front(v) == c.front_pid &&
             wholly_in_view(v, c.focused);
    const bool moved_on = std::find(c.leaving.begin(), c.leaving.end(), v.focused()) == c.leaving.end();
    return v.focused() != 0 && moved_on && v.focused() == os_focus(v);
  };
  EXPECT_TRUE(eventually(
      [&] {
        view = window_rule_view(d);
        return view && expected(*view);
      },
      5s))
      << "daemon focus " << (view ? view->focused() : 0) << ", desktop focus " << (view ? os_focus(*view) : 0)
      << ", front pid " << (view ? os_front(*view) : 0) << ", " << c.focused
      << (view && wholly_in_view(*view, c.focused) ? " in view" : " not wholly in view") << "\n"
      << (view ? view->state.dump() : "no answer");
}

INSTANTIATE_TEST_SUITE_P(Desktops, MinimiseFocusE2E, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drovik::e2e::minimise_focus_test
