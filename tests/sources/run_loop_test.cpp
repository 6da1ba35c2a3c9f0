// The run-loop owner's pump, the display-refresh clock and the OS version: what the frame
// pump stands on.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "macos/appkit.h"
#include "macos/sim/calls.h"
#include "macos/sim/desktop.h"
#include "platform/version.h"
#include "platform/vsync.h"
#include "platform/waker.h"
#include "sources/callbacks.h"
#include "util/channel.h"

namespace drovik::platform::run_loop_test {
namespace {

using namespace std::chrono_literals;
using macos::sim::Call;
namespace appkit = macos::appkit;

// Only the subtype and data1 vary and data2 stays 0, so a test can tell its events apart by
// subtype. The factory's result is dereferenced without a check.
appkit::Event application_event(std::int16_t subtype, std::int64_t data1 = 0) {
  return *appkit::Event::other_event_with_type(appkit::EventType::ApplicationDefined, {0, 0}, 0, 0, 0, subtype, data1, 0);
}

class RunLoopPump : public ::testing::Test {
 protected:
  // The tests compare elapsed time exactly, down to 0ns, which only works when the desktop's clock
  // moves under the simulation's control.
  RunLoopPump() { desktop->use_manual_clock(1000s, 1'700'000'000s); }

  // The receiver stays in the fixture so that later sends still have a receiving end; a second
  // call would replace it. The sender shares the fixture's waker, which lets a test inspect the
  // same waker that sending uses.
  PlatformCallbacks make_callbacks() {
    auto [tx, rx] = util::channel<events::Event>();
    receiver = std::make_unique<events::EventReceiver>(std::move(rx));
    return PlatformCallbacks::create(events::EventSender{std::move(tx), waker});
  }
  // How far the manual clock moved during `f`.
  template <class F>
  std::chrono::nanoseconds timed(F f) {
    const auto before = desktop->monotonic_now();
    f();
    return desktop->monotonic_now() - before;
  }

  // Declared first, so it is built before the other members and destroyed after them.
  macos::sim::DesktopScope desktop;
  std::shared_ptr<EventLoopWaker> waker = std::make_shared<EventLoopWaker>();
  std::unique_ptr<events::EventReceiver> receiver;
};

TEST_F(RunLoopPump, CreatingItMakesAnAccessoryApplicationAndArmsTheWaker) {
  EXPECT_EQ(waker->app(), nullptr);
  PlatformCallbacks callbacks = make_callbacks();
  EXPECT_NE(waker->app(), nullptr);
  const auto policy = desktop->call_log(Call::SetActivationPolicy);
  ASSERT_EQ(policy.size(), 1u);
  EXPECT_EQ(policy.front().value, macos::cf::Value::integer(1));
  EXPECT_EQ(desktop->call_log(Call::FinishLaunching).size(), 1u);
}

TEST_F(RunLoopPump, DropsWakeUpEventsAndDispatchesEveryOtherEvent) {
  PlatformCallbacks callbacks = make_callbacks();
  const appkit::Application app = appkit::Application::shared();
  // A wake-up on each side of the real event shows that the pump neither stops at the first
  // wake-up nor returns right after a dispatch.
  app.post_event(application_event(kWakeUpSubtype), false);
  app.post_event(application_event(0x1234, 7), false);
  app.post_event(application_event(kWakeUpSubtype), false);
  waker->pending = true;
  // Creating the callbacks has already logged calls of its own; the counts below must cover the
  // pump alone.
  desktop->clear_call_log();
  // Events are queued: the pump does not wait, and leaves the queue empty.
  EXPECT_EQ(timed([&] { callbacks.pump_cocoa_event_loop(0.5); }), 0ns);
  EXPECT_FALSE(waker->pending.load());
  const auto sent = desktop->call_log(Call::SendEvent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().detail, fmt::format("subtype={} data1=7 data2=0", 0x1234));
  EXPECT_EQ(desktop->call_log(Call::UpdateWindows).size(), 1u);
  // A date in the distant past turns this into a poll that does not block. An empty result proves
  // that the wake-ups were taken off the queue too, not just skipped.
  EXPECT_FALSE(app.next_event_matching_mask(appkit::event_mask_any, appkit::Date::distant_past(),
                                            appkit::default_run_loop_mode, true));
}

TEST_F(RunLoopPump, WaitsItsFullTimeWhenNothingComes) {
  PlatformCallbacks callbacks = make_callbacks();
  desktop->clear_call_log();
  const auto waited = timed([&] { callbacks.pump_cocoa_event_loop(0.5); });
  // Half a second is 500,000us; the bounds leave one microsecond either way for rounding.
  EXPECT_GE(waited, 499'999us);
  EXPECT_LE(waited, 500'001us);
  EXPECT_TRUE(desktop->call_log(Call::SendEvent).empty());
  EXPECT_TRUE(desktop->call_log(Call::UpdateWindows).empty());
  // A wake-up alone ends the wait at once and dispatches nothing.
  ASSERT_TRUE(callbacks.events().send(events::Event::ProcessesLoaded{}));
  EXPECT_EQ(timed([&] { callbacks.pump_cocoa_event_loop(0.5); }), 0ns);
  // The log was last cleared before the first pump, so this covers both: windows are updated only
  // after a dispatched event.
  EXPECT_TRUE(desktop->call_log(Call::UpdateWindows).empty());
}

TEST(RefreshClock, LearnsThePeriodFromPlausibleIntervalsOnly) {
  const Instant t0{5s};
  struct Case {
    std::vector<std::chrono::nanoseconds> intervals;
    std::chrono::nanoseconds period;
  };
  // The period is the latest plausible interval, not an average: 8,333,333ns followed by
  // 8,333,334ns gives 8,333,334ns. Exactly 3ms is refused while one nanosecond more is taken, and
  // after a 16.67ms period 33ms is taken but 40ms is not. With no interval at all the default of
  // 16,667,000ns stands.
  const Case cases[] = {
      {{}, 16'667'000ns},
      {{16'666'667ns, 16'666'667ns, 16'666'666ns}, 16'666'666ns},
      {{8'333'333ns, 8'333'334ns}, 8'333'334ns},
      {{16'666'667ns, 33ms}, 33ms},             // a missed refresh
      {{16'666'667ns, 50ms}, 16'666'667ns},     // a pause
      {{16'666'667ns, 40ms}, 16'666'667ns},
      {{8'333'333ns, 2ms}, 8'333'333ns},        // a burst
      {{8'333'333ns, 3ms}, 8'333'333ns},
      {{8'333'333ns, 3'000'001ns}, 3'000'001ns},
      {{8'333'333ns, -5ms}, 8'333'333ns},       // a clock going backwards
  };
  for (const Case& c : cases) {
    vsync::Clock clock;
    EXPECT_FALSE(clock.timing().last_frame);
    Instant at = t0;
    // The first frame has no predecessor, so it only sets the starting point and leaves the period
    // alone.
    clock.on_frame(at);
    for (auto interval : c.intervals) clock.on_frame(at += interval);
    EXPECT_EQ(clock.timing().period, c.period);
    // The last frame moves even when its interval is refused: after 8,333,333ns and -5ms it is t0
    // + 3,333,333ns.
    EXPECT_EQ(clock.timing().last_frame, at);
  }
}

TEST(MacosVersion, AMajorVersionOutside32BitsCountsAs16) {
  EXPECT_EQ(detail::major_version_from(14), 14u);
  EXPECT_EQ(detail::major_version_from(26), 26u);
  // The largest 32-bit value still passes. One more, or a negative number, gives 16, where a plain
  // narrowing cast would give 0 and 4,294,967,295.
  EXPECT_EQ(detail::major_version_from(4'294'967'295), 4'294'967'295u);
  EXPECT_EQ(detail::major_version_from(4'294'967'296), 16u);
  EXPECT_EQ(detail::major_version_from(-1), 16u);
}

}  // namespace
}  // namespace drovik::platform::run_loop_test
