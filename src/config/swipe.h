#pragma once
// The [swipe] section: trackpad swipes, paging and the scroll wheel. The records hold exactly
// what was written; defaults, legacy keys and clamps belong to the accessors.

#include <cstdint>
#include <optional>

#include "config/source.h"
#include "platform/modifiers.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::config::swipe {

// The sense of every strip movement; written "Natural" and "Reversed", capitalised.
enum class SwipeGestureDirection : std::uint8_t { Natural, Reversed };

struct GestureOptions {
  std::optional<std::uint64_t> fingers_count;
  std::optional<SwipeGestureDirection> direction;
  std::optional<bool> vertical;
  std::optional<bool> paging;
  // Finite and above zero when set.
  std::optional<double> page_distance_cm;
  std::optional<bool> haptics;

  friend bool operator==(const GestureOptions&, const GestureOptions&) = default;
};

struct ScrollOptions {
  std::optional<bool> window_step;
  std::optional<platform::Modifiers> modifier;
  std::optional<platform::Modifiers> vertical_modifier;

  friend bool operator==(const ScrollOptions&, const ScrollOptions&) = default;
};

struct SwipeOptions {
  std::optional<double> sensitivity;
  std::optional<double> deceleration;
  std::optional<bool> continuous;
  std::optional<GestureOptions> gesture;
  std::optional<ScrollOptions> scroll;

  friend bool operator==(const SwipeOptions&, const SwipeOptions&) = default;
};

// Reads the [swipe] section.
ReadResult<SwipeOptions> deserialize_swipe_options(const SourceValue& value);

// Reads a direction word (swipe.gesture.direction and the legacy [options] key
// swipe_gesture_direction).
ReadResult<SwipeGestureDirection> deserialize_swipe_gesture_direction(const SourceValue& value);

// Reads page_distance_cm: no value leaves it absent; a number that is not finite or not above
// zero fails with "page_distance_cm must be finite and greater than zero".
ReadResult<std::optional<double>> positive_distance_cm(const SourceValue& value);

void debug_fmt(util::DebugWriter& w, SwipeGestureDirection v);
void debug_fmt(util::DebugWriter& w, const GestureOptions& v);
void debug_fmt(util::DebugWriter& w, const ScrollOptions& v);
void debug_fmt(util::DebugWriter& w, const SwipeOptions& v);

}  // namespace drovik::config::swipe
