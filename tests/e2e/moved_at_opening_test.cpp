// A window its application moves right after opening it, in the background, off an edge of its
// display where no other display lies: the daemon lays it out where its row says, so that the
// desktop draws it there, and a focus later warps the pointer onto it rather than beside it.
//
// moved_at_opening.json: display 1 (1920 x 1080) shows space 1 with 101 and 102 of Terminal, in
// front; display 2 (1440 x 900) sits above it, from x 240 to 1680, and shows space 2 with 201 of
// Safari. Two rows per space, an edge padding of 8 and three-finger swipes.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "window_rule_e2e.h"

namespace drovik::e2e::moved_at_opening_test {
namespace {

using window_rule_detail::Rect;
using window_rule_detail::sim_ok;

struct Case {
  const char* name;
  std::uint64_t space;
  Rect display;
  // Where Safari opens its window, then moves it.
  const char* frame;
  const char* moved_to;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The window's frame lies on `display` and stands in its row as the layout puts it: as tall as the
// row's other windows and level with them, overlapping none of them. Empty when it does.
std::string layout_fault(const WindowRuleView& v, const Case& c, int window) {
  const auto frame = v.frame(window);
  if (!frame) return "the desktop lacks " + std::to_string(window);
  const std::string at = std::to_string(window) + " at " + window_rule_detail::text(*frame);
  if (frame->x < c.display.x || frame->right() > c.display.right() || frame->y < c.display.y ||
      frame->bottom() > c.display.bottom())
    return at + " is not wholly on its display";
  for (const auto& w : v.windows) {
    const int other = w["id"].get<int>();
    if (other == window || w["space"].get<std::uint64_t>() != c.space) continue;
    const Rect f = window_rule_detail::rect(w["frame"]);
    if (f.y != frame->y || f.height != frame->height)
      return at + " is not level with " + std::to_string(other) + " at " + window_rule_detail::text(f);
    if (f.x < frame->right() && frame->x < f.right())
      return at + " overlaps " + std::to_string(other) + " at " + window_rule_detail::text(f);
  }
  return "";
}

class MovedAtOpeningE2E : public WindowRuleE2E, public ::testing::WithParamInterface<Case> {
 protected:
  Daemon d;
};

TEST_P(MovedAtOpeningE2E, AWindowItsApplicationMovesOffItsDisplayIsLaidOutInItsRow) {
  const Case& c = GetParam();
  start(d, "moved_at_opening.json", "random_desktop.toml");
  const auto opened = sim_ok(
      d, {"open_window", "pid=502", "title=new", std::string("frame=") + c.frame, "space=" + std::to_string(c.space)});
  ASSERT_TRUE(opened && opened->is_number());
  const int window = opened->get<int>();
  // Once the daemon has taken it into its row, Safari moves it.
  ASSERT_TRUE(settles(d, [&](const WindowRuleView& v) { return v.space_of(window) == c.space; }));
  act(d, {"move_window", "id=" + std::to_string(window), std::string("origin=") + c.moved_to});

  std::string fault;
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) {
    fault = layout_fault(v, c, window);
    return fault.empty();
  })) << fault;

  // The user clicks the window left of it, then focuses it by command: the pointer follows onto it.
  const auto view = window_rule_view(d);
  ASSERT_TRUE(view);
  const auto frame = view->frame(window);
  ASSERT_TRUE(frame);
  int left = 0;
  double left_x = c.display.x - 1;
  for (const auto& w : view->windows) {
    const Rect f = window_rule_detail::rect(w["frame"]);
    if (w["space"].get<std::uint64_t>() == c.space && f.x < frame->x && f.x > left_x) {
      left = w["id"].get<int>();
      left_x = f.x;
    }
  }
  ASSERT_NE(left, 0) << view->windows.dump();
  ASSERT_TRUE(focus(d, left));
  command(d, {"focus", "east"});
  ASSERT_TRUE(settles(d, [&](const WindowRuleView& v) { return v.focused() == window; }));
  act(d, {"wait_quiet", "quiet_ms=150"});
  const auto pointer = sim_ok(d, {"pointer"});
  ASSERT_TRUE(pointer && pointer->is_array());
  const auto now = window_rule_view(d);
  ASSERT_TRUE(now);
  const auto focused = now->frame(window);
  ASSERT_TRUE(focused);
  const double px = (*pointer)[0].get<double>(), py = (*pointer)[1].get<double>();
  EXPECT_TRUE(focused->x <= px && px < focused->right() && focused->y <= py && py < focused->bottom())
      << "the pointer at " << px << ", " << py << " is not on " << window << " at "
      << window_rule_detail::text(*focused);
}

const Case kCases[] = {
    {"PastTheBottomOfTheActiveDisplay", 1, {0, 0, 1920, 1080}, "[1056,232,500,294]", "[1103,138]"},
    {"PastTheLeftEdgeOfTheOtherDisplay", 2, {240, -900, 1440, 900}, "[700,-700,500,300]", "[100,-868]"},
};

INSTANTIATE_TEST_SUITE_P(Displays, MovedAtOpeningE2E, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drovik::e2e::moved_at_opening_test
