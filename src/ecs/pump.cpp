#include "ecs/pump.h"

#include <algorithm>

#include "log/log.h"
#include "macos/appkit.h"
#include "platform/input/tap_health.h"
#include "util/debug.h"

namespace drovik::ecs::systems {

namespace {

constexpr log::Target kLog{"drovik::ecs::systems"};

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr nanoseconds kNoClockWait = 8ms;
constexpr nanoseconds kShortestRefreshWait = 500us;
constexpr nanoseconds kLongestRefreshWait = 20ms;
constexpr std::uint32_t kMovingCeiling = 16;
constexpr std::uint32_t kIdleCeiling = 500;
constexpr std::uint32_t kLowPowerCeiling = 2000;

// What one frame took from the channel.
struct Taken {
  std::size_t count = 0;  // before the held-back move was appended
  bool budget_exhausted = false;
  bool woke = false;
};

// Takes the events the channel holds into `batch`, within the frame budget. None when the frame
// ends the program: an Exit event or a closed channel; this frame's events are then dropped.
std::optional<Taken> take_events(events::EventReceiver& receiver, std::vector<events::Event>& batch) {
  const platform::Instant deadline = platform::now() + kPumpBudget;
  // Of a run of pointer moves only the newest is kept, in the place of the run.
  std::optional<events::Event> held_move;
  Taken taken;
  for (;;) {
    if (platform::now() >= deadline) {
      taken.budget_exhausted = true;
      break;
    }
    auto next = receiver.try_recv();
    if (!next) {
      if (next.error() == util::RecvError::Empty) break;
      batch.clear();
      return std::nullopt;
    }
    if (next->is<events::Event::Exit>()) {
      batch.clear();
      return std::nullopt;
    }
    if (next->is<events::Event::SystemWoke>()) taken.woke = true;
    if (next->is<events::Event::MouseMoved>()) {
      held_move = std::move(*next);
    } else {
      if (held_move) batch.push_back(*std::exchange(held_move, std::nullopt));
      batch.push_back(std::move(*next));
    }
    if (batch.size() > kMaxBatch) {
      taken.budget_exhausted = true;
      break;
    }
  }
  taken.count = batch.size();
  if (held_move) batch.push_back(std::move(*held_move));
  return taken;
}

void check_tap(platform::PlatformCallbacks& platform, bool woke) {
  platform::input::TapOwner* handler = platform.input_handler();
  const platform::input::TapHealth health =
      handler != nullptr ? handler->ensure_tap_alive() : platform::input::TapHealth::Failed;
  if (health == platform::input::TapHealth::Healthy) return;
  DROVIK_WARN(kLog, "input tap not healthy (woke={}), recovery: {}", woke, util::debug(health));
}

}  // namespace

nanoseconds refresh_wait(const platform::vsync::Clock* clock, platform::Instant now) {
  if (clock == nullptr) return kNoClockWait;
  const platform::vsync::Timing timing = clock->timing();
  nanoseconds wait = timing.period;
  if (timing.last_frame) {
    const nanoseconds elapsed = std::max(nanoseconds::zero(), std::chrono::duration_cast<nanoseconds>(now - *timing.last_frame));
    const nanoseconds period = std::max(nanoseconds(1), timing.period);
    wait = std::max(nanoseconds::zero(), period - elapsed % period);
    if (wait <= kShortestRefreshWait) wait = kShortestRefreshWait;
  }
  return std::min(wait, kLongestRefreshWait);
}

std::uint32_t grow_idle_wait(std::uint32_t idle_wait_ms, std::uint32_t ceiling_ms) {
  const std::uint32_t m = std::min(ceiling_ms, idle_wait_ms);
  return std::min(ceiling_ms, m + std::max(1u, m / 2));
}

void FrameClock::read() const {
  if (!world_->has_resource<world::ClockAfterWait>()) return;
  auto real = world_->get_resource_mut<world::RealTime>();
  if (!real) return;
  auto virt = world_->get_resource_mut<world::VirtualTime>();
  world::advance_frame_clock(real->bypass_change_detection(), virt ? &virt->bypass_change_detection() : nullptr);
}

void pump_events(world::MessageWriter<world::AppExit> exit, world::MessageWriter<events::Event> messages,
                 std::optional<world::Res<LowPowerMode>> low_power,
                 std::optional<world::MainResMut<events::EventReceiver>> receiver,
                 std::optional<world::MainResMut<platform::PlatformCallbacks>> platform,
                 params::FrameActivity activity, world::Local<PumpState> state, FrameClock clock) {
  // The frame's time starts when its wait ends.
  if (!receiver || !platform) {
    clock.read();
    return;
  }
  platform::PlatformCallbacks& callbacks = platform->bypass_change_detection();

  const nanoseconds wait = activity.mid_frame() ? refresh_wait(platform::vsync::clock(), platform::now())
                                                : nanoseconds(milliseconds(state->idle_wait_ms));
  callbacks.pump_cocoa_event_loop(std::chrono::duration<double>(wait).count());
  clock.read();

  std::vector<events::Event>& batch = state->batch;
  const std::optional<Taken> taken = take_events(receiver->bypass_change_detection(), batch);
  if (!taken) {
    exit.write(world::AppExit::success());
    return;
  }
  if (!batch.empty()) state->idle_wait_ms = 1;
  for (events::Event& event : batch) messages.write(std::move(event));
  batch.clear();

  if (taken->budget_exhausted) {
    DROVIK_TRACE(kLog, "pump_events: yielding the frame with {} events taken", taken->count);
    state->idle_wait_ms = 1;
  } else {
    const std::uint32_t ceiling = activity.mid_frame()               ? kMovingCeiling
                                  : low_power && (*low_power)->value ? kLowPowerCeiling
                                                                     : kIdleCeiling;
    state->idle_wait_ms = grow_idle_wait(state->idle_wait_ms, ceiling);
  }

  const platform::Instant now = platform::now();
  const std::optional<platform::Instant>& last = state->last_tap_check;
  const bool due = taken->woke || !last || (now >= *last && now - *last >= kTapCheckInterval);
  if (!due) return;
  state->last_tap_check = now;
  check_tap(callbacks, taken->woke);
}

void demux_input_events(world::MessageReader<events::Event> events, world::MessageWriter<events::InputEvent> inputs) {
  for (const events::Event& event : events) {
    if (event.is_input()) inputs.write(events::InputEvent{event});
  }
}

void update_low_power_state(std::optional<world::ResMut<LowPowerMode>> low_power) {
  if (!low_power) return;
  low_power->get_mut().value = macos::appkit::process_info_is_low_power_mode_enabled();
}

}  // namespace drovik::ecs::systems
