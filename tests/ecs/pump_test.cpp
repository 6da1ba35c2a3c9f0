// The event pump: its waits, its budget, pointer-move coalescing, exit, and the tap check; the
// input demultiplexer; the low-power refresh.

#include "ecs/pump.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/components.h"
#include "ecs/resources.h"
#include "ecs/timeout.h"
#include "frame_fixture.h"
#include "log/setup.h"
#include "macos/sim/calls.h"
#include "macos/sim/model.h"
#include "platform/clock.h"
#include "platform/vsync.h"

namespace drovik::ecs::pump_test {
namespace {

using namespace std::chrono_literals;
using events::Event;
using std::chrono::microseconds;
using testing::Frames;

Event move_to(double x) { return Event::MouseMoved{{x, 0}, {}}; }
Event button(double x) { return Event::MouseDown{{x, 0}, {}}; }

// A compact text of the events that reached the world: "M3" a move to x 3, "D1" a button at
// x 1, "F7" a focus of window 7.
std::string trace(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    if (!out.empty()) out += ' ';
    // Appended piece by piece: a literal + string chain trips a false -Wrestrict of GCC 12 once optimised.
    if (const auto* m = e.get_if<Event::MouseMoved>()) (out += 'M') += std::to_string(static_cast<int>(m->point.x));
    else if (const auto* d = e.get_if<Event::MouseDown>()) (out += 'D') += std::to_string(static_cast<int>(d->point.x));
    else if (const auto* f = e.get_if<Event::WindowFocused>()) (out += 'F') += std::to_string(f->window_id);
    else out += std::string(e.name());
  }
  return out;
}

TEST(EventPump, IdleWaitGrowsByHalfUpToItsCeiling) {
  struct Case {
    bool low_power;
    std::vector<int> waits_ms;
  };
  const Case cases[] = {
      {false, {0, 1, 2, 3, 4, 6, 9, 13, 19, 28, 42, 63, 94, 141, 211, 316, 474, 500, 500}},
      {true, {0, 1, 2, 3, 4, 6, 9, 13, 19, 28, 42, 63, 94, 141, 211, 316, 474, 711, 1066, 1599, 2000, 2000}},
  };
  for (const Case& c : cases) {
    Frames frames;
    frames.world().insert_resource(LowPowerMode{c.low_power});
    std::vector<int> waits;
    for (std::size_t i = 0; i < c.waits_ms.size(); ++i) {
      waits.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(frames.frame()).count()));
    }
    EXPECT_EQ(waits, c.waits_ms) << "low power " << c.low_power;
  }
}

TEST(EventPump, AnEventBringsTheIdleWaitBackToOneMillisecond) {
  Frames frames;
  for (int i = 0; i < 20; ++i) frames.frame();
  EXPECT_EQ(frames.frame(), 500ms);
  frames.send(Event::WindowFocused{7});
  // The queued wake-up ends the wait at once; the frame takes the event.
  EXPECT_EQ(frames.frame(), 0us);
  EXPECT_EQ(trace(frames.events()), "F7");
  EXPECT_EQ(frames.frame(), 2ms);
  EXPECT_EQ(frames.frame(), 3ms);
}

// A send from a system of the running frame, as a producer thread's send lands while the main
// thread works.
struct SendDuringFrame {
  const events::EventSender* sender = nullptr;
  std::optional<Event> event;
};

void send_during_frame(world::ResMut<SendDuringFrame> pending) {
  if (!pending->event) return;
  ASSERT_TRUE(pending->sender->send(*std::exchange(pending.get_mut().event, std::nullopt)));
}

// A frame can be woken by a send that comes while its pump waits (from an OS callback on the run
// loop, or a producer thread), after the pump has cleared the waker's flag. However the next send
// then falls (while that frame's systems run, or between the two frames), the next frame takes
// it without waiting, after a wake-up event of its own.
TEST(EventPump, AnEventSentAfterTheFramesWakeUpWasTakenEndsTheNextWaitAtOnce) {
  struct Case {
    const char* when;
    bool woken;        // the frame before was woken by a send during its wait
    bool from_system;  // sent by a system of that frame, not between the two frames
  };
  const Case cases[] = {
      {"between idle frames", false, false},
      {"during an idle frame", false, true},
      {"between frames, after one woken by a send", true, false},
      {"during a frame woken by a send", true, true},
  };
  for (const Case& c : cases) {
    Frames frames;
    frames.world().insert_resource(SendDuringFrame{frames.sender.get(), std::nullopt});
    frames.app.add_systems(world::Schedule::Update, world::SystemConfigs(send_during_frame));
    for (int i = 0; i < 12; ++i) frames.frame();  // the idle wait is 94 ms now
    frames.desktop->clear_call_log();
    if (c.woken) {
      macos::sim::Model& model = frames.desktop->model();
      std::lock_guard lock(model.mutex);
      model.deliver(nullptr, [&frames] { frames.send(Event::WindowFocused{7}); });
    }
    if (c.from_system) frames.world().get_resource_mut<SendDuringFrame>()->get_mut().event = Event::WindowFocused{8};
    frames.frame();
    if (!c.from_system) frames.send(Event::WindowFocused{8});
    (void)frames.events();

    const std::size_t posted = frames.desktop->call_log(macos::sim::Call::PostEvent).size();
    EXPECT_EQ(posted, c.woken ? 2u : 1u) << c.when;
    EXPECT_EQ(frames.frame(), 0us) << c.when;
    EXPECT_EQ(trace(frames.events()), "F8") << c.when;
  }
}

TEST(EventPump, AFrameTakesAtMost256EventsAndLeavesTheRestForTheNext) {
  Frames frames;
  for (int i = 0; i < 300; ++i) frames.send(button(i));
  frames.frame();
  const std::vector<Event> first = frames.events();
  ASSERT_EQ(first.size(), 256u);
  EXPECT_EQ(trace({first.front()}), "D0");
  EXPECT_EQ(trace({first.back()}), "D255");
  // Having hit the budget, the pump hardly waits before the next frame.
  EXPECT_EQ(frames.frame(), 1ms);
  const std::vector<Event> second = frames.events();
  ASSERT_EQ(second.size(), 44u);
  EXPECT_EQ(trace({second.front()}), "D256");
  EXPECT_EQ(frames.frame(), 2ms);
  EXPECT_TRUE(frames.events().empty());
}

TEST(EventPump, ARunOfPointerMovesArrivesAsItsNewestInThePlaceOfTheRun) {
  struct Case {
    std::vector<Event> sent;
    std::string seen;
  };
  const Case cases[] = {
      {{move_to(1), move_to(2), move_to(3)}, "M3"},
      {{move_to(1), button(9), move_to(2), move_to(3), Event::WindowFocused{4}}, "M1 D9 M3 F4"},
      {{button(9), move_to(1)}, "D9 M1"},
      {{move_to(1), Event::TouchpadDown{}, move_to(2)}, "M1 TouchpadDown M2"},
  };
  for (const Case& c : cases) {
    Frames frames;
    for (const Event& e : c.sent) frames.send(e);
    frames.frame();
    EXPECT_EQ(trace(frames.events()), c.seen);
  }
}

// A held-back move and the next event are added together: a flood of moves and buttons can
// make one frame take 257 events, never more.
TEST(EventPump, AHeldBackMoveCanMakeTheBatch257) {
  Frames frames;
  for (int i = 0; i < 255; ++i) frames.send(button(i));
  frames.send(move_to(1000));
  frames.send(button(255));
  frames.send(button(256));
  frames.frame();
  EXPECT_EQ(frames.events().size(), 257u);
  frames.frame();
  EXPECT_EQ(trace(frames.events()), "D256");
}

TEST(EventPump, ExitDropsTheFramesEventsAndRequestsExitOnce) {
  Frames frames;
  for (int i = 0; i < 10; ++i) frames.send(Event::WindowFocused{i});
  frames.send(Event::Exit{});
  frames.send(Event::WindowFocused{99});
  frames.frame();
  EXPECT_TRUE(frames.events().empty());
  EXPECT_EQ(frames.exits(), 1u);
  EXPECT_EQ(frames.app.should_exit(), world::AppExit::success());
}

TEST(EventPump, AClosedChannelEndsTheProgramLikeExit) {
  Frames frames(false);
  // The run-loop owner keeps a sender of its own, so the world's channel is a second one.
  testing::Channel channel = testing::open_channel(frames.waker);
  frames.world().insert_main_thread_resource(std::move(channel.receiver));
  frames.world().insert_main_thread_resource(
      platform::PlatformCallbacks::create(testing::open_channel(frames.waker).sender));
  ASSERT_TRUE(channel.sender.send(Event::WindowFocused{1}));
  channel.sender = testing::open_channel(frames.waker).sender;  // the last sender of the world's channel goes
  frames.frame();
  EXPECT_TRUE(frames.events().empty());
  EXPECT_EQ(frames.exits(), 1u);
}

TEST(EventPump, IsInertWithoutTheChannelOrTheRunLoopOwner) {
  Frames frames(false);
  EXPECT_EQ(frames.frame(), 0us);
  EXPECT_EQ(frames.frame(), 0us);
  EXPECT_EQ(frames.exits(), 0u);
}

TEST(EventPump, TheDemultiplexerCopiesOnlyPointerAndGestureEvents) {
  Frames frames;
  const std::vector<Event> sent = {
      Event::WindowSpawned{},     Event::MouseDown{},  Event::MouseUp{},       Event::MouseDragged{},
      Event::Swipe{0.5, 3, 1.0},  Event::VerticalSwipe{}, Event::VerticalScrollTick{}, Event::Scroll{},
      Event::TouchpadDown{},      Event::TouchpadUp{}, Event::MouseMoved{},    Event::WindowFocused{1},
      Event::Command{},           Event::ProcessesLoaded{}};
  for (const Event& e : sent) frames.send(e);
  frames.frame();
  std::vector<std::string> copied;
  for (const events::InputEvent& input : frames.inputs()) copied.emplace_back(input.event.name());
  EXPECT_EQ(copied, (std::vector<std::string>{"MouseDown", "MouseUp", "MouseDragged", "Swipe", "VerticalSwipe",
                                              "VerticalScrollTick", "Scroll", "TouchpadDown", "TouchpadUp",
                                              "MouseMoved"}));
  // Every event stays for its other readers.
  EXPECT_EQ(frames.events().size(), sent.size());
}

// ---- The tap check

class FakeTap : public platform::input::TapOwner {
 public:
  explicit FakeTap(platform::input::TapHealth answer, int& checks) : answer_(answer), checks_(checks) {}
  platform::input::TapHealth ensure_tap_alive() override {
    ++checks_;
    return answer_;
  }

 private:
  platform::input::TapHealth answer_;
  int& checks_;
};

TEST(EventPump, ChecksTheTapOnTheFirstFrameEvery30SecondsAndAtOnceAfterAWake) {
  Frames frames;
  int checks = 0;
  frames.platform().set_input_handler(std::make_unique<FakeTap>(platform::input::TapHealth::Healthy, checks));
  frames.frame();
  EXPECT_EQ(checks, 1);
  frames.send(Event::WindowFocused{1});
  frames.frame();
  frames.desktop->advance_clock(29s);
  frames.frame();
  EXPECT_EQ(checks, 1);
  frames.send(Event::SystemWoke{"woke"});
  frames.frame();
  EXPECT_EQ(checks, 2);
  frames.desktop->advance_clock(29s);
  frames.frame();
  EXPECT_EQ(checks, 2);
  frames.desktop->advance_clock(1s);
  frames.frame();
  EXPECT_EQ(checks, 3);
}

TEST(EventPump, AFrameThatEndsByExitChecksNothing) {
  Frames frames;
  int checks = 0;
  frames.platform().set_input_handler(std::make_unique<FakeTap>(platform::input::TapHealth::Healthy, checks));
  frames.send(Event::SystemWoke{"woke"});
  frames.send(Event::Exit{});
  frames.frame();
  EXPECT_EQ(checks, 0);
}

TEST(EventPump, ReportsEveryTapRecoveryAsAWarning) {
  using platform::input::TapHealth;
  struct Case {
    std::optional<TapHealth> answer;  // none: no input handler
    bool woke;
    std::string line;
  };
  const Case cases[] = {
      {TapHealth::Healthy, true, ""},
      {TapHealth::Reenabled, true, "input tap not healthy (woke=true), recovery: Reenabled"},
      {TapHealth::Rebuilt, false, "input tap not healthy (woke=false), recovery: Rebuilt"},
      {TapHealth::Failed, false, "input tap not healthy (woke=false), recovery: Failed"},
      {std::nullopt, true, "input tap not healthy (woke=true), recovery: Failed"},
  };
  for (const Case& c : cases) {
    Frames frames;
    int checks = 0;
    if (c.answer) frames.platform().set_input_handler(std::make_unique<FakeTap>(*c.answer, checks));
    if (c.woke) frames.send(Event::SystemWoke{"woke"});
    log::Capture capture(*log::Filter::parse("drovik::ecs::systems=warn"));
    frames.frame();
    const std::string text = capture.text();
    if (c.line.empty()) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find(" WARN drovik::ecs::systems: "), std::string::npos) << text;
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
  }
}

// ---- Waits while something moves

TEST(EventPump, WaitsForTheDisplayRefreshWhileSomethingMoves) {
  using platform::vsync::Clock;
  const platform::Instant t0{10s};
  Clock fresh;
  Clock at_60hz;
  at_60hz.on_frame(t0);
  Clock at_30hz;
  at_30hz.on_frame(t0);
  at_30hz.on_frame(t0 + 33ms);
  struct Case {
    const Clock* clock;
    platform::Instant now;
    std::chrono::nanoseconds wait;
  };
  const Case cases[] = {
      {nullptr, t0, 8ms},
      {&fresh, t0, 16'667'000ns},
      {&at_60hz, t0 + 16'500us, 500us},
      {&at_60hz, t0 + 16'400us, 500us},
      {&at_60hz, t0 + 4ms, 12'667'000ns},
      {&at_60hz, t0 + 40ms, 10'001'000ns},
      {&at_60hz, t0 - 1s, 16'667'000ns},
      {&at_30hz, t0 + 34ms, 20ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(systems::refresh_wait(c.clock, c.now), c.wait) << (c.now - t0).count();
  }
}

TEST(EventPump, WhileAnythingMovesItPacesToTheRefreshAndCapsTheIdleWait) {
  using Spawn = world::Entity (*)(world::World&);
  const Spawn movers[] = {
      [](world::World& w) { return w.spawn(RepositionMarker{{10, 10}}); },
      [](world::World& w) { return w.spawn(ResizeMarker{{300, 200}}); },
      [](world::World& w) { return w.spawn(Scrolling{}); },
      [](world::World& w) { return w.spawn(FlashMessage{"Workspace 2"}); },
  };
  for (const Spawn spawn : movers) {
    Frames frames;
    frames.world().insert_resource(RefreshPeriod{});
    for (int i = 0; i < 20; ++i) frames.frame();
    EXPECT_EQ(frames.frame(), 500ms);
    EXPECT_EQ(frames.world().get_resource<RefreshPeriod>()->period, std::nullopt);
    const world::Entity moving = spawn(frames.world());
    // The refresh paces the frames, and its period is noted; the idle wait is not consulted.
    for (int i = 0; i < 3; ++i) {
      const microseconds wait = frames.frame();
      EXPECT_GE(wait, 500us);
      EXPECT_LE(wait, 20ms);
    }
    EXPECT_EQ(frames.world().get_resource<RefreshPeriod>()->period, systems::refresh_period(platform::vsync::clock()));
    frames.world().despawn(moving);
    EXPECT_EQ(frames.frame(), 16ms);
    EXPECT_EQ(frames.frame(), 24ms);
  }
}

// While something moves, a send lands during the wait for the refresh as an OS callback on the
// run loop makes it. The window moves the OS reports back for each step, pointer moves and
// gesture samples wait for the refresh, posting no wake-up; exit, commands, buttons and fingers
// landing on the trackpad end the wait at once.
TEST(EventPump, WhileSomethingMovesOnlyWhatMustNotWaitEndsTheRefreshWait) {
  struct Case {
    Event sent;
    bool ends_the_wait;
  };
  const Case cases[] = {
      {Event::WindowMoved{7}, false},   {Event::WindowResized{7}, false}, {move_to(3), false},
      {Event::Swipe{0.1, 3, 1.0}, false}, {Event::TouchpadUp{}, false},  {Event::ThemeChanged{}, false},
      {Event::Command{}, true},         {button(1), true},                {Event::MouseUp{}, true},
      {Event::TouchpadDown{}, true},    {Event::Exit{}, true},
  };
  for (const Case& c : cases) {
    const std::string name(c.sent.name());
    Frames frames;
    frames.world().spawn(RepositionMarker{{10, 10}});
    frames.frame();
    frames.desktop->clear_call_log();
    {
      macos::sim::Model& model = frames.desktop->model();
      std::lock_guard lock(model.mutex);
      model.deliver(nullptr, [&frames, event = c.sent] { frames.send(event); });
    }
    const auto expected = std::chrono::duration_cast<microseconds>(
        systems::refresh_wait(platform::vsync::clock(), platform::now()));
    const microseconds wait = frames.frame();
    EXPECT_EQ(frames.desktop->call_log(macos::sim::Call::PostEvent).size(), c.ends_the_wait ? 1u : 0u) << name;
    if (c.ends_the_wait) {
      EXPECT_EQ(wait, 0us) << name;
    } else {
      EXPECT_NEAR(static_cast<double>(wait.count()), static_cast<double>(expected.count()), 2.0) << name;
    }
    if (c.sent.is<Event::Exit>()) {
      EXPECT_EQ(frames.exits(), 1u);
    } else {
      EXPECT_EQ(trace(frames.events()), trace({c.sent})) << name;
    }
  }
}

// A wake-up posted before the frames began to follow the refresh (a send while the frame that
// started the animation ran) is taken with its event, and the wait goes on to the refresh.
TEST(EventPump, AWakeUpPostedBeforeTheRefreshWaitDoesNotCutItShort) {
  Frames frames;
  for (int i = 0; i < 5; ++i) frames.frame();
  frames.world().spawn(ResizeMarker{{300, 200}});
  frames.send(Event::WindowMoved{4});
  ASSERT_EQ(frames.desktop->call_log(macos::sim::Call::PostEvent).size(), 1u);
  const auto expected =
      std::chrono::duration_cast<microseconds>(systems::refresh_wait(platform::vsync::clock(), platform::now()));
  EXPECT_NEAR(static_cast<double>(frames.frame().count()), static_cast<double>(expected.count()), 2.0);
  EXPECT_EQ(trace(frames.events()), "WindowMoved");
}

// Sends held back while the frames follow the refresh are taken as soon as nothing moves any
// more: the first frame after the animation does not wait, and the idle wait starts over.
TEST(EventPump, EventsHeldBackWhileMovingAreTakenAtOnceWhenTheMovingEnds) {
  Frames frames;
  frames.world().insert_resource(SendDuringFrame{frames.sender.get(), std::nullopt});
  frames.app.add_systems(world::Schedule::Update, world::SystemConfigs(send_during_frame));
  const world::Entity moving = frames.world().spawn(Scrolling{});
  frames.frame();
  frames.frame();
  frames.desktop->clear_call_log();
  // The last animated frame reports a move as it ends.
  frames.world().get_resource_mut<SendDuringFrame>()->get_mut().event = Event::WindowMoved{5};
  frames.frame();
  frames.world().despawn(moving);
  EXPECT_TRUE(frames.desktop->call_log(macos::sim::Call::PostEvent).empty());
  EXPECT_EQ(frames.frame(), 0us);
  EXPECT_EQ(trace(frames.events()), "WindowMoved");
  EXPECT_EQ(frames.frame(), 2ms);
  // Idle again, every send wakes the pump.
  frames.send(Event::WindowFocused{6});
  EXPECT_EQ(frames.desktop->call_log(macos::sim::Call::PostEvent).size(), 1u);
  EXPECT_EQ(frames.frame(), 0us);
  EXPECT_EQ(trace(frames.events()), "F6");
}

// ---- The low-power state

// The daemon reads the frame clock when the pump's wait ends. A timeout set at the end of a
// frame then counts only time that passed after it was set: a quick event after a long idle wait
// must not end it, and the waits that follow do.
TEST(EventPump, ATimeoutNeverCountsTheIdleWaitBeforeItWasSet) {
  Frames frames;
  frames.world().insert_resource(world::RealTime([] { return platform::now(); }));
  frames.world().insert_resource(world::ClockAfterWait{});
  for (int i = 0; i < 20; ++i) frames.frame();
  ASSERT_EQ(frames.frame(), 500ms);
  // Set as a command at the end of the frame that followed a 500 ms wait would set it.
  struct Pending {};
  const world::Entity timeout = frames.world().spawn(Pending{}, Timeout::for_component<Pending>(300ms));
  for (int i = 0; i < 3; ++i) {
    frames.send(Event::WindowFocused{7});
    ASSERT_EQ(frames.frame(), 0us);
  }
  EXPECT_TRUE(frames.world().has<Pending>(timeout)) << "ended by a wait that came before it";
  // Idle waits of 2, 3, 4, 6, ... ms after it: past 300 ms it ends within a frame or two.
  world::Duration waited{};
  while (waited < 300ms) waited += frames.frame();
  frames.frame();
  frames.frame();
  EXPECT_FALSE(frames.world().has<Pending>(timeout));
}

TEST(LowPowerRefresh, FollowsTheOsEverySixtySecondsWhileTheResourceExists) {
  // The frame clock moves at most 10 s per frame.
  const auto run_for = [](Frames& frames, std::chrono::seconds total) {
    for (; total > 10s; total -= 10s) frames.frame(10s);
    frames.frame(total);
  };
  Frames frames;
  frames.world().insert_resource(LowPowerMode{false});
  frames.frame();
  frames.desktop->set_low_power_mode(true);
  run_for(frames, 59s);
  EXPECT_FALSE(frames.world().get_resource<LowPowerMode>()->value);
  run_for(frames, 1s);
  EXPECT_TRUE(frames.world().get_resource<LowPowerMode>()->value);
  frames.desktop->set_low_power_mode(false);
  run_for(frames, 60s);
  EXPECT_FALSE(frames.world().get_resource<LowPowerMode>()->value);

  Frames without;
  without.desktop->set_low_power_mode(true);
  run_for(without, 61s);
  EXPECT_EQ(without.world().get_resource<LowPowerMode>(), nullptr);
}

}  // namespace
}  // namespace drovik::ecs::pump_test
