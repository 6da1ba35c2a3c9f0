// Trackpad gestures: multi-finger swipes slide the active strip (Swipe, with the travel in
// centimetres) and switch rows (VerticalSwipe), framed by TouchpadDown and TouchpadUp. Gesture
// events with the configured number of fingers are swallowed, all others go on.

#include "sources/input/swipe.h"

#include <cmath>
#include <cstdlib>

#include "log/log.h"
#include "sources/input/input_handler.h"

namespace drovik::platform::input {

namespace appkit = macos::appkit;

namespace {

constexpr log::Target kSwipeLog{"drovik::platform::input"};

// Finger movement at or below this, as a fraction of the trackpad, is noise.
constexpr double kMinFingerMovement = 0.0005;
constexpr double kCentimetresPerPoint = 2.54 / 72.0;

}  // namespace

Touch Touch::sample(const appkit::Touch& touch) {
  return Touch{touch.identity, touch.normalized_position.x, touch.normalized_position.y, touch.device_size.width,
               touch.phase == appkit::touch_phase_began};
}

bool InputHandler::handle_swipe(const macos::cg::EventObject* cg_event) {
  const std::optional<std::uint64_t> configured = config_.swipe_gesture_fingers();
  if (!configured || *configured < 3) return false;
  const std::uint64_t fingers = *configured;

  appkit::AutoreleasePool pool;
  const std::optional<appkit::Event> event = appkit::Event::with_cg_event(cg_event);
  if (!event) {
    DROVIK_ERROR(kSwipeLog, "drovik::platform::input::InputHandler::handle_swipe: Unable to convert CGEvent to NSEvent");
    return false;
  }
  if (event->type != appkit::EventType::Gesture) return false;

  if ((event->phase & (appkit::event_phase_ended | appkit::event_phase_cancelled)) != 0) {
    swipes_.samples.clear();
    paging_warned_ = false;
    send(events::Event::TouchpadUp{});
    return false;
  }

  const std::vector<appkit::Touch>& touches = event->all_touches();
  if (touches.size() != fingers) {
    // A finger lifted or added: the next event with the right count starts afresh.
    if (!touches.empty() && touches.size() != swipes_.samples.size()) swipes_.samples.clear();
    return false;
  }

  bool began = false;
  std::vector<SwipeSample<macos::cf::Value>> current;
  current.reserve(touches.size());
  for (const appkit::Touch& t : touches) {
    const Touch touch = Touch::sample(t);
    began = began || touch.began;
    current.push_back({touch.identity, touch.x, touch.y, touch.device_width});
  }
  if (began) {
    paging_warned_ = false;
    swipes_.samples.clear();
    send(events::Event::TouchpadDown{macos::cg::event_get_location(cg_event)});
  }
  if (swipes_.samples.size() != current.size()) {
    swipes_.keep(std::move(current), event->timestamp);
    return true;
  }
  const std::optional<std::vector<FingerDelta>> deltas = swipes_.sample(current);
  if (!deltas) {
    swipes_.keep(std::move(current), event->timestamp);
    return true;
  }

  const double elapsed = swipes_.elapsed(event->timestamp);
  double sum_dx = 0;
  double sum_dy = 0;
  std::size_t moving_x = 0;
  std::size_t moving_y = 0;
  for (const FingerDelta& d : *deltas) {
    sum_dx += d.dx;
    sum_dy += d.dy;
    if (std::fabs(d.dx) > kMinFingerMovement) ++moving_x;
    if (std::fabs(d.dy) > kMinFingerMovement) ++moving_y;
  }

  if (std::fabs(sum_dx) >= std::fabs(sum_dy)) {
    // Slow movement adds up against the older samples until it passes the threshold.
    if (moving_x == 0) return true;
    std::optional<double> distance_cm;
    bool measurable = true;
    double sum_cm = 0;
    for (const FingerDelta& d : *deltas) {
      if (!std::isfinite(d.dx) || !std::isfinite(d.device_width) || d.device_width <= 0) {
        measurable = false;
        break;
      }
      sum_cm += d.dx * d.device_width * kCentimetresPerPoint;
    }
    if (measurable) distance_cm = sum_cm / static_cast<double>(deltas->size());
    swipes_.keep(std::move(current), event->timestamp);
    if (!distance_cm && !paging_warned_) {
      DROVIK_WARN(kSwipeLog, "trackpad did not provide a valid device size for paging");
      paging_warned_ = true;
    }
    if (events_) {
      send(events::Event::Swipe{sum_dx, fingers, distance_cm.value_or(0.0), elapsed});
      last_gesture_ = now();
    }
    return true;
  }

  if (moving_y == 0) return true;
  swipes_.keep(std::move(current), event->timestamp);
  if (!config_.swipe_vertical()) return false;
  if (events_) {
    send(events::Event::VerticalSwipe{sum_dy, fingers});
    last_gesture_ = now();
  }
  return true;
}

}  // namespace drovik::platform::input
