#pragma once
// What the event tap does with a scroll-wheel tick, as the swipe options decide it: whether the
// held modifiers take the tick at all, and which movement it then carries.

#include <chrono>
#include <cstdint>
#include <optional>

#include "config/swipe.h"
#include "platform/modifiers.h"
#include "types/commands.h"

namespace drovik::config::wheel {

// In window-step mode the tap lets one notch a direction through per this long: a second step the
// same way within it is the same notch, or wheel bounce. The world's wheel runs take this pace.
inline constexpr auto kStepDebounce = std::chrono::milliseconds(180);

struct WheelTick {
  enum class Kind : std::uint8_t {
    // Left to the application under the pointer.
    PassOn,
    // Switches the workspace row.
    Vertical,
    // Moves the strip (or the focus, one column, with swipe.scroll.window_step).
    Horizontal,
  };

  Kind kind = Kind::PassOn;
  // The movement the tick carries (none for PassOn).
  double delta = 0.0;

  friend bool operator==(const WheelTick&, const WheelTick&) = default;
};

// A tick of movement (dx, dy) with `held` modifiers. It is taken when the held keys satisfy the
// scroll chord `modifier`, or the vertical chord (`vertical_modifier` together with `modifier`,
// only when a vertical modifier is set), by the chord rule of Modifiers::satisfied_by. A taken
// tick is vertical when the vertical chord holds and dy is above 0.001 in size; otherwise it
// carries dx, or dy when dx is at most 0.001 in size; with neither above 0.001 it is passed on.
WheelTick classify_wheel_tick(platform::Modifiers held, platform::Modifiers modifier,
                              std::optional<platform::Modifiers> vertical_modifier, double dx, double dy);

// The column a window step goes to: east for a positive movement under Natural or a negative
// one under Reversed, west otherwise.
types::commands::Direction step_direction(double delta, swipe::SwipeGestureDirection direction);

}  // namespace drovik::config::wheel
