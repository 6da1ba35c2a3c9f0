// The scroll wheel: with the scroll modifier held it slides the strip, with the vertical modifier
// too it switches rows, and in window-step mode it moves the focus a column per notch (the tap
// lets one tick a notch through; the world, which knows the rows, makes the step).
// For a while after a trackpad swipe every wheel event is swallowed: the trackpad's own scroll
// events trail the gesture.

#include <chrono>
#include <cmath>

#include "activity/activity.h"
#include "config/wheel.h"
#include "sources/input/input_handler.h"

namespace drovik::platform::input {

namespace cg = macos::cg;
using namespace std::chrono_literals;

namespace {

constexpr auto kSwallowAfterSwipe = 1200ms;

// The device-independent flag of each group, and the side-less set it stands for.
constexpr std::pair<cg::EventFlags, Modifiers> kGroupFlags[] = {
    {cg::event_flag_mask_alternate, Modifiers::ALT},
    {cg::event_flag_mask_shift, Modifiers::SHIFT},
    {cg::event_flag_mask_command, Modifiers::CMD},
    {cg::event_flag_mask_control, Modifiers::CTRL},
};

// The held keys with a group that only the device-independent flag reports taken as both
// sides: such an event satisfies ALT but not LALT.
Modifiers held_sideless(cg::EventFlags flags) {
  Modifiers held = get_modifiers(flags);
  const Modifiers sided = held;
  for (const auto& [flag, group] : kGroupFlags)
    if ((flags & flag) != 0 && !sided.intersects(group)) held |= group;
  return held;
}

}  // namespace

bool InputHandler::handle_scroll(const cg::EventObject* event) {
  const Instant at = now();
  if (last_gesture_ && at - *last_gesture_ < kSwallowAfterSwipe) return true;

  const Modifiers held = held_sideless(cg::event_get_flags(event));
  // Where the wheel turned: a world that reads the tick late would find the pointer moved on.
  const cg::Point point = cg::event_get_location(event);
  const double dy = cg::event_get_double_value_field(event, cg::scroll_wheel_event_fixed_pt_delta_axis1);
  const double dx = cg::event_get_double_value_field(event, cg::scroll_wheel_event_fixed_pt_delta_axis2);
  const config::wheel::WheelTick tick = config::wheel::classify_wheel_tick(
      held, config_.swipe_scroll_modifier(), config_.swipe_scroll_vertical_modifier(), dx, dy);

  switch (tick.kind) {
    case config::wheel::WheelTick::Kind::PassOn: return false;
    case config::wheel::WheelTick::Kind::Vertical:
      send(events::Event::VerticalScrollTick{tick.delta, point});
      return true;
    case config::wheel::WheelTick::Kind::Horizontal: break;
  }
  if (!config_.swipe_scroll_window_step()) {
    send(events::Event::Scroll{tick.delta, point});
    return true;
  }
  const types::commands::Direction direction =
      config::wheel::step_direction(tick.delta, config_.swipe_gesture_direction());
  // Momentum after a flick moves nothing.
  if (cg::event_get_integer_value_field(event, cg::scroll_wheel_event_momentum_phase) != 0) return true;
  if (last_step_ && last_step_->second == direction && at - last_step_->first < config::wheel::kStepDebounce)
    return true;
  last_step_ = std::pair{at, direction};
  activity::record(true, "focus");
  // A step, not a command: the focus moves in the row of the wheel's run, which the world decides.
  send(events::Event::Scroll{tick.delta, point});
  return true;
}

}  // namespace drovik::platform::input
