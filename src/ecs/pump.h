#pragma once
// The frame's heartbeat. The event pump is the first system of every frame and the only place
// where the main thread waits: it runs the OS run loop for a computed time (so OS callbacks
// get their turn), then moves the events queued on the channel into the world's Event
// messages within a count and time budget. While something animates it waits for the next
// display refresh, so that every animation step lands once per refresh: only events that must
// not wait end that wait early (the moves the OS reports back for each step would otherwise
// start the next frame at once). Otherwise it waits for an idle time that grows while nothing
// happens (up to 500 ms, 2 s in low-power mode) and drops back to 1 ms as soon as an event
// arrives, also one that was held back while the frames followed the refresh. Once nothing has
// moved for a second it lets the refresh clock's display link rest. It also checks the input
// event tap every 30 s and at once after a wake.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "ecs/params/frame_activity.h"
#include "ecs/resources.h"
#include "events/event.h"
#include "events/sender.h"
#include "platform/clock.h"
#include "platform/vsync.h"
#include "sources/callbacks.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::systems {

// The pump's state between frames.
struct PumpState {
  // Milliseconds to wait when nothing moves; 0 at first, so the first frame does not block.
  std::uint32_t idle_wait_ms = 0;
  std::optional<platform::Instant> last_tap_check;
  // When the frames last followed the display refresh; none once the refresh clock rests.
  std::optional<platform::Instant> last_paced;
  // The frame's batch, kept so that its storage is reused.
  std::vector<events::Event> batch;
};

// Frame budget: events are taken for at most this long, and until more than kMaxBatch are taken.
inline constexpr std::chrono::milliseconds kPumpBudget{4};
inline constexpr std::size_t kMaxBatch = 255;
// The tap is checked at most this often, unless the machine woke.
inline constexpr std::chrono::seconds kTapCheckInterval{30};
// How long the display link keeps running after the last frame that followed it, so that an
// animation soon after another does not make a new one.
inline constexpr std::chrono::seconds kRefreshRestAfter{1};

// The period frames follow while something moves: 8 ms without a clock, else the clock's, never
// more than 20 ms.
std::chrono::nanoseconds refresh_period(const platform::vsync::Clock* clock);

// The wait until the next display refresh while something moves: 8 ms without a clock; the
// period before the first refresh; otherwise what is left of the current period, at least
// 0.5 ms. Never more than 20 ms.
std::chrono::nanoseconds refresh_wait(const platform::vsync::Clock* clock, platform::Instant now);

// The idle wait after a frame that drained the queue: grows by half (at least 1 ms) up to
// `ceiling`.
std::uint32_t grow_idle_wait(std::uint32_t idle_wait_ms, std::uint32_t ceiling_ms);

// The frame clock, for a world that reads it after the pump's wait (`world::ClockAfterWait`).
class FrameClock {
 public:
  struct State {};
  static std::optional<FrameClock> fetch(world::FetchContext& cx, State&) { return FrameClock(cx.world); }

  explicit FrameClock(world::World& world) : world_(&world) {}

  // Reads the clock now, in a world that reads it after the wait; otherwise does nothing.
  void read() const;

 private:
  world::World* world_;
};

// Inert in a world without the channel's receiving end or the platform callbacks. Notes the period
// of the frames it paces in RefreshPeriod, when the world keeps it.
void pump_events(world::MessageWriter<world::AppExit> exit, world::MessageWriter<events::Event> messages,
                 std::optional<world::Res<LowPowerMode>> low_power, std::optional<world::ResMut<RefreshPeriod>> refresh,
                 std::optional<world::MainResMut<events::EventReceiver>> receiver,
                 std::optional<world::MainResMut<platform::PlatformCallbacks>> platform, params::FrameActivity activity,
                 world::Local<PumpState> state, FrameClock clock);

// Copies the pointer and gesture events of the frame into InputEvent messages.
void demux_input_events(world::MessageReader<events::Event> events, world::MessageWriter<events::InputEvent> inputs);

// Stores whether macOS runs in low-power mode, when the world keeps that resource.
void update_low_power_state(std::optional<world::ResMut<LowPowerMode>> low_power);

}  // namespace drovik::ecs::systems
