// No window is lost when the desktop changes under the daemon: a space destroyed, a display
// unplugged (whichever the OS reports first) and plugged in again, a window dragged onto another
// display, a window sent to another display, and a row shown for the first time. After each
// change the window rule (window_rule.h) holds again, and the windows are where the user expects.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window_rule_e2e.h"

namespace drovik::e2e::windows_kept_test {
namespace {

class WindowsKeptE2E : public WindowRuleE2E {};

// Space 2 holds window 202; destroying it hands 202 to space 1, where the OS put it: shown and
// focused when it had the focus, else in a row of its own, never in no row at all.
class DestroyedSpaceE2E : public WindowsKeptE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(DestroyedSpaceE2E, KeepsItsWindows) {
  const bool focused = GetParam();
  Daemon d;
  start(d, "startup.json");
  if (focused) {
    act(d, {"switch_space", "id=2"});
    ASSERT_TRUE(focus(d, 202));
  }
  act(d, {"destroy_space", "id=2"});
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) {
    return v.space_of(202) == 1 && (!focused || v.focused() == 202);
  }));
}

INSTANTIATE_TEST_SUITE_P(WindowsKept, DestroyedSpaceE2E, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ItsWindowFocused" : "FocusElsewhere";
                         });

// Display 2 (space 3, window 201) is unplugged, the OS reporting the space's end before or after
// the display's; then plugged in again well within the 30 s its rows are kept for.
struct UnplugCase {
  const char* name;
  bool spaces_last;
  int focused;
};

class UnpluggedDisplayE2E : public WindowsKeptE2E, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P(UnpluggedDisplayE2E, KeepsItsWindows) {
  const UnplugCase& c = GetParam();
  Daemon d;
  start(d, "two_displays.json");
  ASSERT_TRUE(focus(d, c.focused));

  act(d, {"remove_display", "id=2", std::string("spaces_last=") + (c.spaces_last ? "true" : "false")});
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) {
    return v.space_of(201) == 1 && v.focused() == c.focused && v.active_display() == 1;
  }));

  act(d, {"add_display", "id=2", "bounds=[1920,0,1440,900]", "spaces=[3]"});
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) {
    for (const auto& row : v.state["virtual_workspaces"])
      if (row["native_workspace_id"] == 3) return true;
    return false;
  }));
}

INSTANTIATE_TEST_SUITE_P(WindowsKept, UnpluggedDisplayE2E,
                         ::testing::Values(UnplugCase{"SpaceFirstItsWindowFocused", false, 201},
                                           UnplugCase{"DisplayFirstItsWindowFocused", true, 201},
                                           UnplugCase{"DisplayFirstFocusOnTheRemainingDisplay", true, 101}),
                         [](const ::testing::TestParamInfo<UnplugCase>& info) { return info.param.name; });

// The user drags the focused window from display 1 onto display 2, whose space is shown already:
// it joins that row, sized for the smaller display, and keeps the focus there. Dragged back
// without the focus, display 2's other window joins display 1's row.
TEST_F(WindowsKeptE2E, AWindowDraggedOntoAnotherDisplayJoinsItsShownRow) {
  Daemon d;
  start(d, "two_displays.json");
  ASSERT_TRUE(focus(d, 101));

  act(d, {"move_window", "id=101", "origin=[2100,100]"});
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) {
    const auto frame = v.frame(101);
    return v.space_of(101) == 3 && v.focused() == 101 && v.active_display() == 2 && frame && frame->height <= 900;
  }));

  act(d, {"move_window", "id=201", "origin=[300,100]"});
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.space_of(201) == 1 && v.focused() == 101; }));
}

// `window nextdisplay` takes the focused window to display 2; its row and display become the
// active ones, so the next focus command starts from there.
TEST_F(WindowsKeptE2E, NextDisplayMakesTheTargetDisplayActive) {
  Daemon d;
  start(d, "two_displays.json");
  ASSERT_TRUE(focus(d, 101));

  command(d, {"nextdisplay"});
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) {
    return v.focused() == 101 && v.active_display() == 2 && v.active_space() == 3;
  }));

  // Display 2's row now reads 201, 101: west of 101 is 201, not back on display 1.
  command(d, {"focus", "west"});
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 201 && v.active_display() == 2; }));
}

// With two rows per space, the focused window is sent to row 2, which was never shown; showing
// row 2 focuses that window, in the daemon and on the desktop, instead of leaving the focus on a
// window parked with row 1.
TEST_F(WindowsKeptE2E, ARowShownForTheFirstTimeFocusesTheWindowSentThere) {
  Daemon d;
  std::ofstream(d.root() / "home/.drovik.toml") << "default_workspaces = 2\n";
  start(d, "startup.json");
  const auto first = window_rule_view(d);
  ASSERT_TRUE(first);
  const int sent = first->focused();

  command(d, {"virtualsend", "south"});
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) { return v.focused() != sent && v.space_of(sent) == 1; }));

  command(d, {"virtual", "south"});
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) { return v.focused() == sent; }));
}

}  // namespace
}  // namespace drovik::e2e::windows_kept_test
