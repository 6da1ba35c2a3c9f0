/*
 * Checks how a wheel event becomes a movement of the strip. classify_wheel_tick picks an axis and
 * an amount from the held modifiers and the two deltas, and step_direction turns the sign of an
 * amount into east or west.
 */
#include "config/wheel.h"

#include <limits>

#include <gtest/gtest.h>

namespace drovik::config::wheel::wheel_test {
namespace {

using platform::Modifiers;
using Kind = WheelTick::Kind;

TEST(WheelTicks, ChordsAndMovement) {
  const Modifiers alt = Modifiers::ALT;
  const Modifiers cmd_ctrl = Modifiers::CMD | Modifiers::CTRL;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Modifiers modifier;
    std::optional<Modifiers> vertical;
    std::uint16_t held;
    double dx, dy;
    WheelTick expected;
  };
  // The held bits must match the chord with nothing extra: 0x001 and 0x003 both count as ALT, but
  // 0x005 adds another modifier and gives the default, empty tick. Tiny movement counts as none:
  // with the vertical chord 0x054 held, dy of 0.0005 is passed over and dx of 1.0 moves
  // horizontally.
  const Case cases[] = {
      {alt, std::nullopt, 0x001, 3.0, 0.0, {Kind::Horizontal, 3.0}},
      {alt, std::nullopt, 0x003, -2.0, 5.0, {Kind::Horizontal, -2.0}},
      {alt, std::nullopt, 0x000, 3.0, 0.0, {}},
      {alt, std::nullopt, 0x005, 3.0, 0.0, {}},
      {alt, std::nullopt, 0x101, 3.0, 0.0, {}},
      // Without horizontal movement the vertical one moves the strip.
      {alt, std::nullopt, 0x002, 0.001, 2.0, {Kind::Horizontal, 2.0}},
      {alt, std::nullopt, 0x002, 0.001, -0.001, {}},
      {alt, std::nullopt, 0x002, nan, 1.5, {Kind::Horizontal, 1.5}},
      // The vertical chord is the vertical modifier together with the scroll modifier.
      {cmd_ctrl, Modifiers::SHIFT, 0x054, 0.0, 2.0, {Kind::Vertical, 2.0}},
      {cmd_ctrl, Modifiers::SHIFT, 0x0F8, 1.0, -2.0, {Kind::Vertical, -2.0}},
      {cmd_ctrl, Modifiers::SHIFT, 0x054, 1.0, 0.0005, {Kind::Horizontal, 1.0}},
      {cmd_ctrl, Modifiers::SHIFT, 0x090, 0.0, 2.0, {Kind::Horizontal, 2.0}},
      {cmd_ctrl, Modifiers::SHIFT, 0x055, 0.0, 2.0, {}},
      {cmd_ctrl, Modifiers::SHIFT, 0x154, 0.0, 2.0, {}},
      {cmd_ctrl, Modifiers::SHIFT, 0x004, 0.0, 2.0, {}},
      {cmd_ctrl, std::nullopt, 0x054, 0.0, 2.0, {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const WheelTick tick = classify_wheel_tick(Modifiers(c.held), c.modifier, c.vertical, c.dx, c.dy);
    EXPECT_EQ(tick.kind, c.expected.kind) << "row " << i;
    // Exact comparison of doubles works because the delta is one of the inputs, passed on with its
    // sign and without scaling.
    EXPECT_EQ(tick.delta, c.expected.delta) << "row " << i;
  }
}

// Reversed swaps the two sides for both signs.
TEST(WheelTicks, StepDirection) {
  using swipe::SwipeGestureDirection;
  using types::commands::Direction;
  EXPECT_EQ(step_direction(1.0, SwipeGestureDirection::Natural), Direction::East);
  EXPECT_EQ(step_direction(-1.0, SwipeGestureDirection::Natural), Direction::West);
  EXPECT_EQ(step_direction(1.0, SwipeGestureDirection::Reversed), Direction::West);
  EXPECT_EQ(step_direction(-1.0, SwipeGestureDirection::Reversed), Direction::East);
}

}  // namespace
}  // namespace drovik::config::wheel::wheel_test
