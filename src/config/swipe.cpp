/*
 * Describes the swipe records as constexpr tables that tie each key to a member and to the
 * function that reads its value. The same tables serve both directions: read_record fills a record
 * from a SourceValue, and print_record writes one out for debugging. The gesture and scroll tables
 * must come before the swipe table, which nests them through read_gesture and read_scroll.
 */
#include "config/swipe.h"

#include <cmath>

#include "config/document.h"
#include "config/reading.h"
#include "util/debug.h"

namespace drovik::config {
namespace reading {

template <>
struct Words<swipe::SwipeGestureDirection> {
  // The order must follow the enumerators, Natural at 0 and Reversed at 1, because a word is
  // resolved to its index in the list, as SourceValue::word_from_other does.
  static constexpr std::array<std::string_view, 2> list{"Natural", "Reversed"};
  static constexpr std::array<std::string_view, 2> names{"Natural", "Reversed"};
};

}  // namespace reading

namespace swipe {
namespace {

using namespace reading;

ReadResult<std::optional<platform::Modifiers>> read_modifier(const SourceValue& value) {
  return deserialize_modifier(value);
}

constexpr auto kGesture = record<GestureOptions>(
    "GestureOptions",
    field<&GestureOptions::fingers_count, read_usize>("fingers_count"),
    field<&GestureOptions::direction, deserialize_swipe_gesture_direction>("direction"),
    field<&GestureOptions::vertical, read_flag>("vertical"),
    field<&GestureOptions::paging, read_flag>("paging"),
    field<&GestureOptions::page_distance_cm, positive_distance_cm>("page_distance_cm"),
    field<&GestureOptions::haptics, read_flag>("haptics"));

constexpr auto kScroll = record<ScrollOptions>(
    "ScrollOptions",
    field<&ScrollOptions::window_step, read_flag>("window_step"),
    field<&ScrollOptions::modifier, read_modifier>("modifier"),
    field<&ScrollOptions::vertical_modifier, read_modifier>("vertical_modifier"));

ReadResult<GestureOptions> read_gesture(const SourceValue& v) { return read_record(v, kGesture); }
ReadResult<ScrollOptions> read_scroll(const SourceValue& v) { return read_record(v, kScroll); }

constexpr auto kSwipe = record<SwipeOptions>(
    "SwipeOptions",
    field<&SwipeOptions::sensitivity, read_f64>("sensitivity"),
    field<&SwipeOptions::deceleration, read_f64>("deceleration"),
    field<&SwipeOptions::continuous, read_flag>("continuous"),
    field<&SwipeOptions::gesture, read_gesture>("gesture"),
    field<&SwipeOptions::scroll, read_scroll>("scroll"));

}  // namespace

ReadResult<SwipeOptions> deserialize_swipe_options(const SourceValue& value) { return read_record(value, kSwipe); }

ReadResult<SwipeGestureDirection> deserialize_swipe_gesture_direction(const SourceValue& value) {
  return read_enum<SwipeGestureDirection>(value);
}

ReadResult<std::optional<double>> positive_distance_cm(const SourceValue& value) {
  // Tested before a number is read, so that an unset value counts as absence and not as a failure.
  if (value.kind() == Kind::Unset) return std::optional<double>();
  auto distance = read_f64(value);
  if (!distance) return std::unexpected(std::move(distance.error()));
  // The isfinite test is also what catches NaN, since `NaN <= 0` is false. So 0, -1.5 and inf are
  // refused, while 0.1 passes.
  if (!std::isfinite(*distance) || *distance <= 0)
    return std::unexpected(value.error("page_distance_cm must be finite and greater than zero"));
  return std::optional<double>(*distance);
}

void debug_fmt(util::DebugWriter& w, SwipeGestureDirection v) { w.raw(word_name(v)); }
// Printing goes through the reading table, so a member left out of kGesture is neither read nor
// shown.
void debug_fmt(util::DebugWriter& w, const GestureOptions& v) { print_record(w, v, kGesture); }
void debug_fmt(util::DebugWriter& w, const ScrollOptions& v) { print_record(w, v, kScroll); }
void debug_fmt(util::DebugWriter& w, const SwipeOptions& v) { print_record(w, v, kSwipe); }

}  // namespace swipe
}  // namespace drovik::config
