/*
 * Sorts a wheel tick by testing, in order, the held chord, the vertical movement and the sideways
 * one, and separately maps a movement's sign to a column direction. Both functions keep no state.
 */
#include "config/wheel.h"

#include <cmath>

namespace drovik::config::wheel {
namespace {

// Smaller movements are noise of the wheel's own.
constexpr double kMinMovement = 0.001;

bool moves(double delta) { return std::fabs(delta) > kMinMovement; }

}  // namespace

WheelTick classify_wheel_tick(platform::Modifiers held, platform::Modifiers modifier,
                              std::optional<platform::Modifiers> vertical_modifier, double dx, double dy) {
  const bool vertical = vertical_modifier && (*vertical_modifier | modifier).satisfied_by(held);
  if (!vertical && !modifier.satisfied_by(held)) return {};
  // A still dy falls through even under the vertical chord, so (5, 0) there gives Horizontal with
  // 5.
  if (vertical && moves(dy)) return {WheelTick::Kind::Vertical, dy};
  if (moves(dx)) return {WheelTick::Kind::Horizontal, dx};
  if (moves(dy)) return {WheelTick::Kind::Horizontal, dy};
  return {};
}

types::commands::Direction step_direction(double delta, swipe::SwipeGestureDirection direction) {
  // A delta of exactly 0 gives West under both settings.
  const bool east = direction == swipe::SwipeGestureDirection::Natural ? delta > 0.0 : delta < 0.0;
  return east ? types::commands::Direction::East : types::commands::Direction::West;
}

}  // namespace drovik::config::wheel
