/*
 * Decides which gesture an input belongs to and turns finger travel and swipe deltas into page
 * requests and row switches. GestureRow::begins is asked before note records the input, since note
 * changes the very state begins judges by. Paging applies the configuration, expires old travel,
 * takes the frame's inputs and then calls take_request, which moves one page from the queue into
 * flight. Vertical switching expires, turns to the input's row, adds the delta and takes the
 * switch. No clock is read here: callers pass the time in.
 */
#include "ecs/scroll/gestures.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace drovik::ecs::scroll {

namespace {

using config::swipe::SwipeGestureDirection;
constexpr auto kIdleGap = std::chrono::milliseconds(150);

// floor(x) for a non-negative x, saturated: a tiny page distance must not overflow the count.
std::uint64_t saturating_floor(double x) {
  constexpr double above_max = 18446744073709551616.0;  // 2^64
  // Negated so that NaN gives 0 as well.
  if (!(x >= 0)) return 0;
  // Casting a double of 2^64 or more to the integer type would be undefined, so the limit is
  // tested first.
  if (x >= above_max) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::floor(x));
}

}  // namespace

bool GestureRow::begins(GestureInput input, world::Duration now) const {
  switch (input) {
    case GestureInput::TouchDown: return true;
    case GestureInput::Lift: return false;
    // A swipe without a touch-down begins its own gesture; note then sets touching, so the swipes
    // after it keep that row.
    case GestureInput::Swipe: return !touching;
    case GestureInput::Wheel:
    case GestureInput::WindowStep:
      // A wheel step while fingers are down belongs to their gesture.
      if (touching) return false;
      if (!last_wheel) return true;
      // The gap is taken in either direction, so a clock that reads earlier counts as a pause too.
      // A wheel step exactly 50 ms after the last one still continues the run.
      return (now >= *last_wheel ? now - *last_wheel : *last_wheel - now) >
             (input == GestureInput::WindowStep ? world::Duration(kStepRunGap) : world::Duration(kDriveGap));
  }
  return true;
}

void GestureRow::note(GestureInput input, world::Duration now) {
  switch (input) {
    case GestureInput::TouchDown:
    case GestureInput::Swipe:
      touching = true;
      // Forgetting the wheel run makes the first wheel step after the lift begin a gesture,
      // however soon it comes.
      last_wheel.reset();
      break;
    case GestureInput::Lift: touching = false; break;
    case GestureInput::Wheel:
    case GestureInput::WindowStep:
      if (!touching) last_wheel = now;
      break;
  }
}

// The config and row survive; paging_gesture writes the row again before each swipe it counts.
void PageGestureState::reset() {
  travel_cm = 0;
  ++serial;
  queue.clear();
  pending = PageIdle{};
  pending_row.reset();
  last_event.reset();
  active = false;
}

void PageGestureState::touch_down(std::optional<world::Entity> touched) {
  std::erase_if(queue, [&](const PageRun& run) { return run.row == touched; });
  // Without the idle test, a touch on no row would equal an empty pending_row and raise the serial
  // with nothing in flight.
  if (!idle() && pending_row == touched) {
    ++serial;
    pending = PageIdle{};
    pending_row.reset();
  }
  travel_cm = 0;
  last_event.reset();
  active = true;
  row = touched;
}

void PageGestureState::release() {
  travel_cm = 0;
  last_event.reset();
  active = false;
}

bool PageGestureState::apply_config(const PagingConfig& current) {
  // The first call finds no config and stores one, which paging_gesture relies on when it reads
  // the config right after.
  if (config && *config == current) return false;
  reset();
  config = current;
  return true;
}

void PageGestureState::expire(world::Duration now) {
  if (!last_event) return;
  const world::Duration gap = now >= *last_event ? now - *last_event : *last_event - now;
  if (gap > kIdleGap) release();
}

bool PageGestureState::swipe(double distance_cm, world::Duration now) {
  // Noted before the finite test, so a bad step still keeps the gesture from expiring.
  last_event = now;
  active = true;
  if (!std::isfinite(distance_cm)) return false;
  travel_cm += distance_cm;
  if (!std::isfinite(travel_cm)) {
    travel_cm = 0;
    return false;
  }
  if (!config) return true;
  const double page = config->page_distance_cm;
  // The option reader only lets positive finite distances through; anything else never pages.
  if (!(page > 0) || !std::isfinite(page)) return true;
  const double magnitude = std::abs(travel_cm);
  if (magnitude < page) return true;

  const types::commands::Direction::Kind direction = page_direction(travel_cm, config->direction);
  // With a page of 2 cm, a travel of -5 cm queues 2 pages and leaves -1 cm; copysign restores the
  // sign that the magnitude lost. Another -1 cm then completes a third page.
  const std::uint64_t pages = saturating_floor(magnitude / page);
  travel_cm = std::copysign(std::fmod(magnitude, page), travel_cm);
  // Only the newest run may grow, which keeps the pages in the order they were swiped. The count
  // is compared by subtraction because the sum itself could wrap.
  if (!queue.empty() && queue.back().direction == direction && queue.back().row == row &&
      queue.back().count <= std::numeric_limits<std::uint64_t>::max() - pages) {
    queue.back().count += pages;
  } else {
    queue.push_back({direction, pages, row});
  }
  return true;
}

std::optional<PageFocusRequest> PageGestureState::take_request() {
  if (!idle() || queue.empty()) return std::nullopt;
  PageRun& front = queue.front();
  const PageFocusRequest request{types::commands::Direction(front.direction), serial, front.row};
  pending_row = front.row;
  // The request is built first, as pop_front destroys the run that front refers to. Runs are
  // queued with at least one page, so the decrement does not wrap.
  if (--front.count == 0) queue.pop_front();
  pending = PageRequested{};
  return request;
}

void VerticalGestureState::expire(platform::Instant now) {
  if (last_event && now > *last_event && now - *last_event > kIdleGap) {
    accumulated = 0;
    switched = false;
  }
}

void VerticalGestureState::turn_to(std::optional<world::Entity> swipe_row) {
  if (swipe_row == row) return;
  row = swipe_row;
  accumulated = 0;
  switched = false;
}

void VerticalGestureState::swipe(double delta, platform::Instant now) {
  last_event = now;
  // A step that is not finite would stick the sum and switch on every later frame.
  if (!switched && std::isfinite(delta)) accumulated += delta;
}

std::optional<double> VerticalGestureState::take_switch(double sensitivity) {
  // A sensitivity of 0.5 asks for a sum of 0.3, and one of 0 for infinity, which a finite sum
  // never reaches. The negated test also refuses NaN.
  if (!(std::abs(accumulated) >= 0.15 / sensitivity)) return std::nullopt;
  const double delta = accumulated;
  accumulated = 0;
  switched = true;
  return delta;
}

types::commands::Direction row_direction(double delta, SwipeGestureDirection direction) {
  // A delta of exactly 0 goes South with the natural direction and North with the reversed one.
  const bool up = direction == SwipeGestureDirection::Natural ? delta > 0 : delta <= 0;
  return up ? types::commands::Direction::North : types::commands::Direction::South;
}

types::commands::Direction::Kind page_direction(double travel_cm, SwipeGestureDirection direction) {
  const bool east = (travel_cm > 0) != (direction == SwipeGestureDirection::Reversed);
  return east ? types::commands::Direction::East : types::commands::Direction::West;
}

}  // namespace drovik::ecs::scroll
