// The event channel and the frame loop across threads: producers on other threads wake the
// main thread with one wake-up event per pump cycle, and a world running frames sees every
// event once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ecs/plugin.h"
#include "ecs/runner.h"
#include "ecs/sets.h"
#include "frame_fixture.h"
#include "macos/sim/calls.h"
#include "support/bounded_wait.h"

namespace drovik::ecs::frame_thread_test {
namespace {

using namespace std::chrono_literals;
using events::Event;
using testing::Frames;

std::size_t wake_ups_posted(macos::sim::Desktop& desktop) { return desktop.call_log(macos::sim::Call::PostEvent).size(); }

TEST(EventChannel, SendsFromManyThreadsPostOneWakeUpAndTheNextFrameTakesThemAll) {
  Frames frames;
  for (int i = 0; i < 8; ++i) frames.frame();  // the idle wait is 19 ms now
  frames.desktop->clear_call_log();

  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&frames, t] {
      for (int i = 0; i < 25; ++i) ASSERT_TRUE(frames.sender->send(Event::WindowMoved{t * 100 + i}));
    });
  }
  for (std::thread& s : senders) s.join();
  EXPECT_EQ(wake_ups_posted(frames.desktop.desktop()), 1u);
  EXPECT_TRUE(frames.waker->pending.load());

  // The queued wake-up ends the wait at once and is dropped, not dispatched.
  EXPECT_EQ(frames.frame(), 0us);
  const std::vector<Event> taken = frames.events();
  EXPECT_EQ(taken.size(), 100u);
  EXPECT_TRUE(frames.desktop->call_log(macos::sim::Call::SendEvent).empty());
  EXPECT_FALSE(frames.waker->pending.load());

  // Each thread's events arrive in the order it sent them.
  std::map<int, int> last;
  for (const Event& e : taken) {
    const int id = e.get_if<Event::WindowMoved>()->window_id;
    const auto [it, fresh] = last.try_emplace(id / 100, id % 100);
    if (!fresh) {
      EXPECT_GT(id % 100, it->second);
      it->second = id % 100;
    }
  }
}

// Where the recording system writes what it saw: the sequence numbers of each sender (read by
// the test on the main thread once the world is gone) and a count the test's threads watch.
struct Seen {
  std::map<int, std::vector<int>>* by_sender = nullptr;
  std::atomic<int>* count = nullptr;
};

void record_events(world::MessageReader<Event> events, world::Res<Seen> seen) {
  for (const Event& e : events) {
    const auto* moved = e.get_if<Event::WindowMoved>();
    if (moved == nullptr) continue;
    (*seen->by_sender)[moved->window_id / 1000].push_back(moved->window_id % 1000);
    seen->count->fetch_add(1);
  }
}

TEST(FrameLoop, AWorldRunningFramesSeesEveryEventOnceAndExitsOnExit) {
  constexpr int kSenders = 3;
  constexpr int kEach = 200;
  macos::sim::DesktopScope desktop;
  auto waker = std::make_shared<platform::EventLoopWaker>();
  testing::Channel channel = testing::open_channel(waker);
  const events::EventSender producer = channel.sender;
  std::atomic<int> count{0};
  std::map<int, std::vector<int>> by_sender;

  world::App app;
  testing::add_world_model(app);
  app.insert_resource(Seen{&by_sender, &count});
  app.add_systems(world::Schedule::Update, world::SystemConfigs(record_events).in_set(UpdateSet::Events));
  app.world().insert_main_thread_resource(std::move(channel.receiver));
  app.world().insert_main_thread_resource(platform::PlatformCallbacks::create(std::move(channel.sender)));
  app.set_runner(autorelease_runner);

  std::optional<::testing::AssertionResult> saw_all;
  std::thread driver([&] {
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&producer, s] {
        for (int i = 0; i < kEach; ++i) {
          ASSERT_TRUE(producer.send(Event::WindowMoved{s * 1000 + i}));
          if (i % 50 == 0) std::this_thread::sleep_for(2ms);
        }
      });
    }
    for (std::thread& s : senders) s.join();
    // An exit drops the events of its own frame, so it goes once the world has seen the rest; it
    // goes in any case, so that a lost event fails the test instead of keeping the world running.
    saw_all = test_support::wait_until([&] { return count.load() >= kSenders * kEach; },
                                       [&] { return fmt::format("the world saw {} of {} events", count.load(),
                                                                kSenders * kEach); });
    ASSERT_TRUE(producer.send(Event::Exit{}));
  });

  const world::AppExit exit = app.run();
  driver.join();
  ASSERT_TRUE(saw_all.has_value());
  EXPECT_TRUE(*saw_all);
  EXPECT_EQ(exit, world::AppExit::success());
  std::vector<int> in_order(kEach);
  for (int i = 0; i < kEach; ++i) in_order[static_cast<std::size_t>(i)] = i;
  ASSERT_EQ(by_sender.size(), static_cast<std::size_t>(kSenders));
  for (const auto& [sender, seen] : by_sender) EXPECT_EQ(seen, in_order) << "sender " << sender;
  // The world is gone with its receiving end: a send now fails.
  const Result<void> late = producer.send(Event::WindowMoved{1});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "Generic error: sending on a closed channel");
}

}  // namespace
}  // namespace drovik::ecs::frame_thread_test
