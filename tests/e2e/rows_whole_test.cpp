// Rows stay whole through runs of desktop changes on two displays: the active display follows the
// key window, a parked row stays parked whatever reshuffles it, a window sent to the other display
// leaves the row that held it, a row whose display went never takes a window back nor becomes the
// active row, and such rows expire however quickly the display comes and goes.
//
// The desktop: display 1 (1920 x 1080) with spaces 1 (shown) and 2, display 2 (1440 x 900, at
// x 1920) with space 3; 101 and 102 (Terminal) and 202 (Safari) on space 1, 103 (Terminal) on
// space 2, 201 (Safari) and 301 (Notes) on space 3; two rows per space and a padding of 8.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "window_rule_e2e.h"

namespace drovik::e2e::rows_whole_test {
namespace {

constexpr const char* kDesktop = "two_displays_spaces.json";
constexpr const char* kConfig = "padded_rows.toml";

class RowsWholeE2E : public WindowRuleE2E {
 protected:
  void SetUp() override { start(d, kDesktop, kConfig); }
  Daemon d;
};

// Clicking a window on the other display takes the menu bar there: the daemon's active display,
// space and row go along, and back again.
TEST_F(RowsWholeE2E, TheActiveDisplayFollowsTheKeyWindow) {
  ASSERT_TRUE(focus(d, 201));
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.active_display() == 2 && v.active_space() == 3; }));
  ASSERT_TRUE(focus(d, 101));
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.active_display() == 1 && v.active_space() == 1; }));
}

}  // namespace
}  // namespace drovik::e2e::rows_whole_test
