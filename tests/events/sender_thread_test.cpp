// The waker's pacing handshake across threads: a producer sends events that can wait while the
// main thread paces, takes them and ends the pacing. No event may be left in the channel with
// neither a wake-up posted for it nor the pump told that one was held back.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "events/sender.h"
#include "macos/appkit.h"
#include "macos/sim/desktop.h"
#include "platform/waker.h"
#include "util/channel.h"

namespace drovik::events::sender_thread_test {
namespace {

TEST(PacingHandshake, NoEventIsLeftUnannouncedWhenThePacingEnds) {
  macos::sim::DesktopScope desktop;
  auto waker = std::make_shared<platform::EventLoopWaker>();
  waker->set_app(macos::appkit::Application::shared());
  auto [tx, rx] = util::channel<Event>();
  const EventSender sender{std::move(tx), waker};
  constexpr int kSends = 2000;
  for (int round = 0; round < 20; ++round) {
    waker->pending.store(false);
    waker->start_pacing();
    std::atomic<bool> go{false};
    std::thread producer([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kSends; ++i) ASSERT_TRUE(sender.send(Event::WindowMoved{i}));
    });
    go.store(true);
    int taken = 0;
    // Frames that follow the refresh take what came; the last one ends the pacing mid-stream.
    for (int frame = 0; frame < 3; ++frame) {
      waker->start_pacing();
      while (rx.try_recv()) ++taken;
    }
    const bool held_back = waker->stop_pacing();
    // What is queued now was sent either before the pacing ended, and held back, or after, and
    // announced by a wake-up.
    const bool queued = rx.try_recv().has_value();
    producer.join();
    EXPECT_TRUE(!queued || held_back || waker->pending.load()) << "round " << round;
    while (rx.try_recv()) ++taken;
    EXPECT_EQ(taken + (queued ? 1 : 0), kSends);
  }
}

}  // namespace
}  // namespace drovik::events::sender_thread_test
