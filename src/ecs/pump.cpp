#include "ecs/pump.h"

#include <algorithm>

#include "log/log.h"
#include "macos/appkit.h"
#include "platform/input/tap_health.h"
#include "util/debug.h"

namespace drovik::ecs::systems {

namespace {

constexpr log::Target kPumpLog{"drovik::ecs::systems"};

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr nanoseconds kNoClockWait = 8ms;
constexpr nanoseconds kShortestRefreshWait = 500us;
constexpr nanoseconds kLongestRefreshWait = 20ms;
constexpr nanoseconds kWaitGrain = 20us;
constexpr std::uint32_t kMovingCeiling = 16;
constexpr std::uint32_t kIdleCeiling = 500;
constexpr std::uint32_t kLowPowerCeiling = 2000;

// What one frame takes from the channel, across the takes of its wait and the one after it.
class Intake {
 public:
  enum class Stop : std::uint8_t { Drained, Budget, Exit };

  explicit Intake(std::vector<events::Event>& batch) : batch_(batch) {}

  // Takes the events the channel holds into the batch, within the frame budget. Exit: the frame
  // ends the program (an Exit event or a closed channel); the frame's events are then dropped.
  Stop take(events::EventReceiver& receiver) {
    if (budget_exhausted_) return Stop::Budget;
    const platform::Instant deadline = platform::now() + kPumpBudget;
    for (;;) {
      if (platform::now() >= deadline) return exhausted();
      auto next = receiver.try_recv();
      if (!next) {
        if (next.error() == util::RecvError::Empty) return Stop::Drained;
        return ended();
      }
      if (next->is<events::Event::Exit>()) return ended();
      if (next->must_not_wait()) must_not_wait_ = true;
      if (next->is<events::Event::SystemWoke>()) woke_ = true;
      // Of a run of pointer moves only the newest is kept, in the place of the run.
      if (next->is<events::Event::MouseMoved>()) {
        held_move_ = std::move(*next);
      } else {
        if (held_move_) batch_.push_back(*std::exchange(held_move_, std::nullopt));
        batch_.push_back(std::move(*next));
      }
      if (batch_.size() > kMaxBatch) return exhausted();
    }
  }

  // Puts the held-back move at the end of the batch; how many events the batch held before.
  std::size_t finish() {
    const std::size_t count = batch_.size();
    if (held_move_) batch_.push_back(*std::exchange(held_move_, std::nullopt));
    return count;
  }

  bool budget_exhausted() const { return budget_exhausted_; }
  bool must_not_wait() const { return must_not_wait_; }
  bool woke() const { return woke_; }

 private:
  Stop exhausted() {
    budget_exhausted_ = true;
    return Stop::Budget;
  }
  Stop ended() {
    batch_.clear();
    held_move_.reset();
    return Stop::Exit;
  }

  std::vector<events::Event>& batch_;
  std::optional<events::Event> held_move_;
  bool budget_exhausted_ = false;
  bool must_not_wait_ = false;
  bool woke_ = false;
};

double seconds(nanoseconds wait) { return std::chrono::duration<double>(wait).count(); }

// Waits for the next display refresh. A send that wakes the run loop before it does not end the
// wait: its events are taken and the rest of the interval waited out, unless one of them must
// not wait or the frame's budget is full. Sends that can wait post no wake-up meanwhile.
// Exit when the frame ends the program.
Intake::Stop wait_for_refresh(platform::PlatformCallbacks& callbacks, events::EventReceiver& receiver,
                              Intake& intake) {
  platform::EventLoopWaker* waker = callbacks.events().waker.get();
  if (waker != nullptr) waker->start_pacing();
  const platform::Instant start = platform::now();
  const platform::Instant deadline = start + refresh_wait(platform::vsync::clock(), start);
  Intake::Stop stop = Intake::Stop::Drained;
  // A rest below the clock's grain would not move a manual clock: it counts as waited out.
  for (platform::Instant now = start; deadline - now >= kWaitGrain; now = platform::now()) {
    callbacks.pump_cocoa_event_loop(seconds(deadline - now));
    if (platform::now() >= deadline) break;
    stop = intake.take(receiver);
    if (stop != Intake::Stop::Drained || intake.must_not_wait()) break;
  }
  // What was held back until now is taken by this frame.
  if (waker != nullptr) waker->start_pacing();
  return stop;
}

void check_tap(platform::PlatformCallbacks& platform, bool woke) {
  platform::input::TapOwner* handler = platform.input_handler();
  const platform::input::TapHealth health =
      handler != nullptr ? handler->ensure_tap_alive() : platform::input::TapHealth::Failed;
  if (health == platform::input::TapHealth::Healthy) return;
  DROVIK_WARN(kPumpLog, "input tap not healthy (woke={}), recovery: {}", woke, util::debug(health));
}

}  // namespace

nanoseconds refresh_period(const platform::vsync::Clock* clock) {
  return clock == nullptr ? kNoClockWait : std::min(clock->timing().period, kLongestRefreshWait);
}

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
                 std::optional<world::Res<LowPowerMode>> low_power, std::optional<world::ResMut<RefreshPeriod>> refresh,
                 std::optional<world::MainResMut<events::EventReceiver>> receiver,
                 std::optional<world::MainResMut<platform::PlatformCallbacks>> platform, params::FrameActivity activity,
                 world::Local<PumpState> state, FrameClock clock) {
  // The frame's time starts when its wait ends.
  if (!receiver || !platform) {
    clock.read();
    return;
  }
  platform::PlatformCallbacks& callbacks = platform->bypass_change_detection();
  events::EventReceiver& channel = receiver->bypass_change_detection();
  std::vector<events::Event>& batch = state->batch;
  Intake intake(batch);

  Intake::Stop stop = Intake::Stop::Drained;
  if (activity.mid_frame()) {
    stop = wait_for_refresh(callbacks, channel, intake);
    state->last_paced = platform::now();
    if (refresh) refresh->get_mut().period = refresh_period(platform::vsync::clock());
  } else {
    // An idle display link still wakes its thread at every refresh.
    if (state->last_paced && platform::now() - *state->last_paced >= kRefreshRestAfter) {
      platform::vsync::rest();
      state->last_paced.reset();
    }
    // Events held back while the frames followed the refresh may wait in the channel unannounced.
    platform::EventLoopWaker* waker = callbacks.events().waker.get();
    const bool held_back = waker != nullptr && waker->stop_pacing();
    callbacks.pump_cocoa_event_loop(held_back ? 0.0 : seconds(milliseconds(state->idle_wait_ms)));
  }
  clock.read();

  if (stop != Intake::Stop::Exit) stop = intake.take(channel);
  if (stop == Intake::Stop::Exit) {
    exit.write(world::AppExit::success());
    return;
  }
  const std::size_t count = intake.finish();
  if (!batch.empty()) state->idle_wait_ms = 1;
  for (events::Event& event : batch) messages.write(std::move(event));
  batch.clear();

  if (intake.budget_exhausted()) {
    DROVIK_TRACE(kPumpLog, "pump_events: yielding the frame with {} events taken", count);
    state->idle_wait_ms = 1;
  } else {
    const std::uint32_t ceiling = activity.mid_frame()               ? kMovingCeiling
                                  : low_power && (*low_power)->value ? kLowPowerCeiling
                                                                     : kIdleCeiling;
    state->idle_wait_ms = grow_idle_wait(state->idle_wait_ms, ceiling);
  }

  const platform::Instant now = platform::now();
  const std::optional<platform::Instant>& last = state->last_tap_check;
  const bool due = intake.woke() || !last || (now >= *last && now - *last >= kTapCheckInterval);
  if (!due) return;
  state->last_tap_check = now;
  check_tap(callbacks, intake.woke());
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
