// A row its display shows again is laid out there with the window in focus in view, however it
// went out of sight: here a space is switched away while its row still coasts after a swipe, and
// the coast must not carry the row on where nobody sees it.
//
// basics.json: one display with spaces 1 and 2, the five windows of Terminal, Safari and Notes in
// one row of space 1, wider together than the display; two rows per space, an edge padding of 8
// and three-finger swipes.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "window_rule_e2e.h"

namespace drovik::e2e::shown_again_test {
namespace {

using namespace std::chrono_literals;

// The window's frame lies wholly on the display [0, 1920].
std::string in_view_fault(const WindowRuleView& v, int window) {
  const auto frame = v.frame(window);
  if (!frame) return std::to_string(window) + " is not on the desktop";
  if (frame->x < 0 || frame->right() > 1920)
    return std::to_string(window) + " at " + window_rule_detail::text(*frame) + " is not wholly in view";
  return "";
}

class ShownAgainE2E : public WindowRuleE2E {
 protected:
  Daemon d;
};

// The user swipes the row and, while it still coasts, the OS shows space 2; back on space 1 the row
// stands where the coast left it when the space went, its focus in view.
TEST_F(ShownAgainE2E, ARowCoastingWhenItsSpaceGoesIsLaidOutWithItsFocusWhenItComesBack) {
  start(d, "basics.json", "random_desktop.toml");
  ASSERT_TRUE(focus(d, 201));
  act(d, {"swipe", "fingers=3", "travel=-0.3", "steps=6", "interval_ms=4"});
  act(d, {"switch_space", "id=2"});
  (void)d.sim({"wait_quiet", "quiet_ms=600", "timeout_ms=10000"});
  act(d, {"switch_space", "id=1"});
  std::string fault;
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) {
    fault = in_view_fault(v, v.focused());
    return fault.empty();
  })) << fault;
}

}  // namespace
}  // namespace drovik::e2e::shown_again_test
