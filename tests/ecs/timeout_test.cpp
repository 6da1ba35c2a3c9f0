// Timeouts: when they expire, what expiry does, and that no callback system outlives its
// timeout.

#include "ecs/timeout.h"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ecs/components.h"
#include "frame_fixture.h"
#include "log/setup.h"

namespace drovik::ecs::timeout_test {
namespace {

using namespace std::chrono_literals;
using testing::Frames;

// How many entities carry a timeout.
std::size_t timeouts(world::World& w) { return w.query<world::Entity, world::With<Timeout>>().count(); }

// Queues through a command buffer of the test's own and applies it.
template <class F>
auto with_commands(world::World& w, F f) {
  world::CommandQueue queue;
  world::Commands commands(w, queue);
  // f must return a value, because its result is stored in a variable, so lambdas with nothing to
  // hand back return 0. The commands f queues reach the world only in apply_commands below, which
  // runs before the helper returns, so a caller can use a spawned id at once.
  auto result = f(commands);
  w.apply_commands(queue);
  return result;
}

// Counts the lines of a capture that contain `text`.
std::size_t count_of(const std::string& haystack, const std::string& text) {
  std::size_t n = 0;
  // The search resumes one character past the start of the last match, so this counts occurrences:
  // a line holding the text twice adds 2.
  for (auto at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1)) ++n;
  return n;
}

// An entity whose only component is a timeout that logs `message` when it expires.
world::Entity spawn_logging_timeout(world::World& w, world::Duration duration, std::string message) {
  return with_commands(w, [&](world::Commands& cmd) {
    return cmd.spawn(Timeout::create(duration, std::move(message), cmd)).id();
  });
}

// The probe has an effect of its own: a system that is still registered runs once more, so a
// surviving callback would also show up in the log or in a run counter.
bool registered(world::World& w, world::SystemId id) {
  // Running an unregistered system fails; the ones used here only log.
  return w.run_system(id).has_value();
}

TEST(Timeouts, ExpireInTheTickerRunAfterTheOneInWhichTheyFinished) {
  struct Case {
    world::Duration duration;
    world::Duration step;
    int finishing_frame;  // counted from the frame that spawned the timeout
  };
  // The finishing frame is the duration divided by the step, and at least 1: 1 s at 250 ms gives
  // 4, 1500 ms at 500 ms gives 3. A zero duration finishes in frame 1 even when the clock does not
  // move.
  const Case cases[] = {
      {1s, 250ms, 4},
      {1500ms, 500ms, 3},
      {300ms, 100ms, 3},
      {0s, 100ms, 1},
      {0s, 0s, 1},
  };
  for (const Case& c : cases) {
    Frames frames(false);
    frames.frame();
    const world::Entity e = with_commands(frames.world(), [&](world::Commands& cmd) {
      return cmd.spawn(Timeout::create(c.duration, std::nullopt, cmd), FlashMessage{"hi"}).id();
    });
    for (int frame = 1; frame <= c.finishing_frame; ++frame) {
      frames.frame(c.step);
      // The entity has to outlive the finishing frame as well, since finishing and expiring happen
      // in separate frames. For 1 s at 250 ms it is there in frames 1 to 4 and gone after frame 5.
      ASSERT_TRUE(frames.world().contains(e)) << "frame " << frame;
    }
    const Timeout* finished = frames.world().get<Timeout>(e);
    ASSERT_NE(finished, nullptr);
    EXPECT_TRUE(finished->timer.finished());
    frames.frame(c.step);
    EXPECT_FALSE(frames.world().contains(e)) << c.duration.count();
  }
}

TEST(Timeouts, AMessageIsLoggedOnceAtExpiryThenTheEntityGoes) {
  Frames frames(false);
  log::Capture capture(*log::Filter::parse("drovik::ecs=debug"));
  frames.frame();
  const world::Entity e = spawn_logging_timeout(frames.world(), 1s, "Process 'Mail' did not become ready in 1s.");
  // The timer finishes in the second frame and expires in the third. The two frames left over
  // would show a message logged again.
  for (int i = 0; i < 5; ++i) frames.frame(500ms);
  EXPECT_FALSE(frames.world().contains(e));
  const std::string text = capture.text();
  EXPECT_EQ(count_of(text, "Process 'Mail' did not become ready in 1s."), 1u) << text;
  EXPECT_NE(text.find("DEBUG drovik::ecs: "), std::string::npos) << text;
}

TEST(Timeouts, ATimeoutThatGoesEarlyUnregistersItsCallbackUnrun) {
  enum class Ending { Removed, Despawned, ReplacedWithout, ReplacedWithMessage };
  for (const Ending ending : {Ending::Removed, Ending::Despawned, Ending::ReplacedWithout, Ending::ReplacedWithMessage}) {
    Frames frames(false);
    log::Capture capture(*log::Filter::parse("drovik::ecs=debug"));
    frames.frame();
    world::SystemId first{};
    const world::Entity e = with_commands(frames.world(), [&](world::Commands& cmd) {
      Timeout t = Timeout::create(1s, "first", cmd);
      // The id is copied out before the timeout is moved into the entity, so the callback can
      // still be probed once the component is gone.
      first = *t.callback_id;
      return cmd.spawn(std::move(t), VerifyFocus{}).id();
    });
    std::optional<world::SystemId> second;
    // Half of the first timeout's second has passed here, so each ending below strikes while it is
    // still running.
    frames.frame(500ms);
    with_commands(frames.world(), [&](world::Commands& cmd) {
      switch (ending) {
        case Ending::Removed: cmd.entity(e).remove<Timeout>(); break;
        case Ending::Despawned: cmd.entity(e).despawn(); break;
        case Ending::ReplacedWithout: cmd.entity(e).insert(Timeout::for_component<VerifyFocus>(1s)); break;
        case Ending::ReplacedWithMessage: {
          Timeout t = Timeout::create(1s, "second", cmd);
          second = t.callback_id;
          cmd.entity(e).insert(std::move(t));
          break;
        }
      }
      return 0;
    });
    // Probed right after the commands are applied and before another frame runs: the callback has
    // to go together with its component, not at some later tick.
    EXPECT_FALSE(registered(frames.world(), first)) << static_cast<int>(ending);
    // Three seconds pass the end of both timeouts. The second one starts from zero when it is
    // inserted, so it finishes in the second of these frames and logs in the third.
    for (int i = 0; i < 6; ++i) frames.frame(500ms);
    const std::string text = capture.text();
    EXPECT_EQ(count_of(text, "first"), 0u) << text;
    EXPECT_EQ(count_of(text, "second"), second ? 1u : 0u) << text;
    if (second) {
      // A callback that did run is unregistered too, not just one whose timeout ended early.
      EXPECT_FALSE(registered(frames.world(), *second));
    }
  }
}

TEST(Timeouts, ReinsertingTheSameTimeoutKeepsItsCallback) {
  Frames frames(false);
  log::Capture capture(*log::Filter::parse("drovik::ecs=debug"));
  frames.frame();
  const world::Entity e = spawn_logging_timeout(frames.world(), 1s, "kept");
  frames.frame(500ms);
  // A copy with a fresh timer, as a system restarting the timeout would insert it.
  Timeout restarted = *frames.world().get<Timeout>(e);
  // Only the timer is new; the copy still names the callback of the timeout it replaces.
  // Unregistering that callback on replacement, as happens for a different timeout, would leave
  // the restarted one with nothing to run and the count below at 0.
  restarted.timer = world::Timer(1s);
  frames.world().insert(e, std::move(restarted));
  for (int i = 0; i < 4; ++i) frames.frame(500ms);
  EXPECT_FALSE(frames.world().contains(e));
  EXPECT_EQ(count_of(capture.text(), "kept"), 1u);
}

TEST(Timeouts, AComponentTimeoutRemovesItsComponentAndKeepsTheEntity) {
  Frames frames(false);
  frames.frame();
  const world::Entity window = frames.world().spawn(Position{{1, 2}}, VerifyFocus{false});
  frames.world().insert(window, Timeout::for_component<VerifyFocus>(300ms));
  // Three steps of 100 ms finish the 300 ms timer, yet the component is still there after the
  // third. It is the fourth frame that removes it, along with the timeout.
  for (int pass = 1; pass <= 3; ++pass) {
    frames.frame(100ms);
    EXPECT_TRUE(frames.world().has<VerifyFocus>(window)) << pass;
  }
  EXPECT_TRUE(frames.world().get<Timeout>(window)->timer.finished());
  frames.frame(100ms);
  EXPECT_TRUE(frames.world().contains(window));
  EXPECT_FALSE(frames.world().has<VerifyFocus>(window));
  EXPECT_FALSE(frames.world().has<Timeout>(window));
  EXPECT_TRUE(frames.world().has<Position>(window));
}

TEST(Timeouts, ACallbackRunsOnceAbout150MillisecondsLater) {
  Frames frames(false);
  frames.frame();
  int runs = 0;
  const world::SystemId counter = frames.world().register_system([&runs]() { ++runs; });
  with_commands(frames.world(), [&](world::Commands& cmd) {
    Timeout::callback(counter, cmd);
    return 0;
  });
  ASSERT_EQ(timeouts(frames.world()), 1u);
  // The timer passes 150 ms in the second frame, at 200 ms, and the callback runs in the third.
  frames.frame(100ms);
  frames.frame(100ms);
  EXPECT_EQ(runs, 0);
  frames.frame(100ms);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(timeouts(frames.world()), 0u);
  // Were the counter still registered, this probe would raise runs to 2 and the last check would
  // fail as well.
  EXPECT_FALSE(registered(frames.world(), counter));
  frames.frame(100ms);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace drovik::ecs::timeout_test
