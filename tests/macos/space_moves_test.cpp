// A space handed to another display keeps its windows; the display it left can then go without
// taking the space along, and an unknown space or display is a mistake in the test.

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "fixture.h"
#include "macos/skylight.h"

namespace drovik::macos::space_moves_test {
namespace {

TEST(SpaceMoves, ASpaceMovesWithItsWindowsAndOutlivesItsFormerDisplay) {
  testing::SmallDesktop d;
  sim::DisplaySpec right;
  right.bounds = {{1440, 0}, {1920, 1080}};
  right.spaces = 2;
  const cg::DirectDisplayId other = d.scope->add_display(right);
  const std::vector<skylight::SpaceId> moving = d.scope->spaces(other);
  d.scope->move_window_to_space(d.first, moving[0]);

  d.scope->move_space_to_display(moving[0], d.display_id);
  EXPECT_EQ(d.scope->spaces(d.display_id), (std::vector<skylight::SpaceId>{d.spaces[0], d.spaces[1], moving[0]}));
  EXPECT_EQ(d.scope->spaces(other), (std::vector<skylight::SpaceId>{moving[1]}));
  // The display it left shows its remaining space.
  EXPECT_EQ(d.scope->current_space(other), moving[1]);
  EXPECT_EQ(d.scope->window(d.first)->space, moving[0]);

  d.scope->move_space_to_display(moving[1], d.display_id);
  EXPECT_TRUE(d.scope->spaces(other).empty());
  d.scope->remove_display(other);
  EXPECT_EQ(d.scope->window(d.first)->space, moving[0]);
  EXPECT_EQ(d.scope->spaces(d.display_id),
            (std::vector<skylight::SpaceId>{d.spaces[0], d.spaces[1], moving[0], moving[1]}));

  EXPECT_THROW(d.scope->move_space_to_display(999, d.display_id), std::invalid_argument);
  EXPECT_THROW(d.scope->move_space_to_display(moving[0], 77), std::invalid_argument);
}

}  // namespace
}  // namespace drovik::macos::space_moves_test
