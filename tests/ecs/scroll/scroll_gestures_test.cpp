// The row a gesture keeps, paging and vertical row switching: the gesture state over a series of
// inputs.

#include "ecs/scroll/gestures.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace drovik::ecs::scroll::scroll_gestures_test {
namespace {

using config::swipe::SwipeGestureDirection;
using types::commands::Direction;
using namespace std::chrono_literals;

PagingConfig paging_on(double distance = 2.0, SwipeGestureDirection dir = SwipeGestureDirection::Natural) {
  return PagingConfig{.fingers = 3, .page_distance_cm = distance, .paging = true, .direction = dir,
                      .haptics = true};
}

PageGestureState fresh(const PagingConfig& config) {
  PageGestureState state;
  state.apply_config(config);
  return state;
}

TEST(PagingGestureTest, TravelQueuesPagesAndKeepsTheRemainder) {
  PageGestureState state = fresh(paging_on());
  EXPECT_TRUE(state.swipe(4.5, 0ms));
  EXPECT_EQ(state.queue, (std::deque<PageRun>{{Direction::East, 2}}));
  EXPECT_DOUBLE_EQ(state.travel_cm, 0.5);

  EXPECT_TRUE(state.swipe(-3.0, 10ms));
  EXPECT_EQ(state.queue, (std::deque<PageRun>{{Direction::East, 2}, {Direction::West, 1}}));
  EXPECT_DOUBLE_EQ(state.travel_cm, -0.5);

  PageGestureState reversed = fresh(paging_on(2.0, SwipeGestureDirection::Reversed));
  reversed.swipe(2.0, 0ms);
  EXPECT_EQ(reversed.queue, (std::deque<PageRun>{{Direction::West, 1}}));
  EXPECT_DOUBLE_EQ(reversed.travel_cm, 0.0);
}

TEST(PagingGestureTest, OneRequestAtATimeAndOnlyWhileIdle) {
  PageGestureState state = fresh(paging_on());
  const std::uint64_t serial = state.serial;
  state.swipe(2.0, 0ms);
  const auto first = state.take_request();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->direction, Direction(Direction::East));
  EXPECT_EQ(first->serial, serial);
  EXPECT_FALSE(state.take_request()) << "the first page is still in flight";

  // Pages of one direction merge behind the one in flight.
  state.swipe(2.0, 10ms);
  state.swipe(2.0, 20ms);
  EXPECT_EQ(state.queue, (std::deque<PageRun>{{Direction::East, 2}}));
  EXPECT_FALSE(state.take_request());

  state.pending = PageIdle{};
  ASSERT_TRUE(state.take_request());
  EXPECT_EQ(state.queue, (std::deque<PageRun>{{Direction::East, 1}}));
  state.pending = PageIdle{};
  ASSERT_TRUE(state.take_request());
  EXPECT_TRUE(state.queue.empty());
  state.pending = PageIdle{};
  EXPECT_FALSE(state.take_request());
}

TEST(PagingGestureTest, ResetsAndReleases) {
  PageGestureState state = fresh(paging_on());
  state.swipe(5.0, 0ms);
  ASSERT_TRUE(state.take_request());
  const std::uint64_t serial = state.serial;

  // Lifting the fingers drops the travel and keeps the queued pages and the one in flight.
  PageGestureState lifted = state;
  lifted.release();
  EXPECT_DOUBLE_EQ(lifted.travel_cm, 0.0);
  EXPECT_FALSE(lifted.active);
  EXPECT_EQ(lifted.queue, state.queue);
  EXPECT_EQ(lifted.pending, PageFocusState{PageRequested{}});
  EXPECT_EQ(lifted.serial, serial);

  // A reset (other finger count, touch-down, abandoned focus) drops everything and makes the
  // request in flight stale.
  state.reset();
  EXPECT_TRUE(state.queue.empty());
  EXPECT_TRUE(state.idle());
  EXPECT_EQ(state.serial, serial + 1);
  EXPECT_FALSE(state.last_event);
  EXPECT_FALSE(state.take_request());

  // The same options leave the state alone; any changed field, or a NaN distance, resets it.
  EXPECT_FALSE(state.apply_config(paging_on()));
  EXPECT_EQ(state.serial, serial + 1);
  EXPECT_TRUE(state.apply_config(paging_on(3.0)));
  EXPECT_EQ(state.serial, serial + 2);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(state.apply_config(paging_on(nan)));
  EXPECT_TRUE(state.apply_config(paging_on(nan)));
}

// A touch-down begins a gesture on its own row: it drops that row's pages still to come and makes
// its page in flight stale; the pages of another row's gesture, queued or in flight, still come.
TEST(PagingGestureTest, ATouchDownDropsOnlyItsOwnRowsPages) {
  const world::Entity one(1, 0), two(2, 0);
  struct Case {
    const char* name;
    std::optional<world::Entity> touched;
    bool in_flight;  // the first page taken before the touch-down
    std::deque<PageRun> queue;
    bool stale;  // the page in flight
  };
  const Case cases[] = {
      {"the other row, both pages queued", two, false, {{Direction::East, 2, one}}, false},
      {"the other row, one page in flight", two, true, {{Direction::East, 1, one}}, false},
      {"the same row", one, true, {}, true},
      {"a display showing no row", std::nullopt, true, {{Direction::East, 1, one}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageGestureState state = fresh(paging_on());
    state.row = one;
    state.swipe(4.5, 0ms);
    if (c.in_flight) {
      ASSERT_TRUE(state.take_request());
    }
    const std::uint64_t serial = state.serial;
    const PageFocusState pending = state.pending;
    state.touch_down(c.touched);
    EXPECT_EQ(state.queue, c.queue);
    EXPECT_EQ(state.serial != serial, c.stale);
    EXPECT_EQ(state.pending, c.stale ? PageFocusState{PageIdle{}} : pending);
    EXPECT_TRUE(state.active);
    EXPECT_EQ(state.row, c.touched);
    EXPECT_DOUBLE_EQ(state.travel_cm, 0.0) << "the new gesture's travel starts afresh";
    // The new gesture's pages queue behind the other row's.
    state.swipe(2.0, 10ms);
    EXPECT_EQ(state.queue.back(), (PageRun{Direction::East, 1, c.touched}));
  }
}

TEST(PagingGestureTest, IdleGapDropsTheTravel) {
  struct Case {
    const char* name;
    std::chrono::milliseconds now;
    bool dropped;
  };
  const Case cases[] = {
      {"150 ms later keeps it", 1150ms, false},
      {"151 ms later drops it", 1151ms, true},
      {"a clock 151 ms behind drops it too", 849ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageGestureState state = fresh(paging_on());
    state.swipe(3.0, 1000ms);
    ASSERT_FALSE(state.take_request() == std::nullopt);
    state.expire(c.now);
    EXPECT_EQ(state.travel_cm == 0.0, c.dropped);
    EXPECT_EQ(state.active, !c.dropped);
    EXPECT_EQ(state.pending, PageFocusState{PageRequested{}}) << "the page in flight is kept";
  }
}

TEST(PagingGestureTest, BadTravelNeverMisbehaves) {
  const double inf = std::numeric_limits<double>::infinity();
  const double max = std::numeric_limits<double>::max();
  const auto u64max = std::numeric_limits<std::uint64_t>::max();

  PageGestureState state = fresh(paging_on());
  EXPECT_FALSE(state.swipe(std::numeric_limits<double>::quiet_NaN(), 0ms));
  EXPECT_FALSE(state.swipe(inf, 0ms));
  EXPECT_TRUE(state.active);
  EXPECT_DOUBLE_EQ(state.travel_cm, 0.0);
  EXPECT_TRUE(state.queue.empty());

  // An overflowing sum drops the travel.
  state.travel_cm = max;
  EXPECT_FALSE(state.swipe(max, 0ms));
  EXPECT_DOUBLE_EQ(state.travel_cm, 0.0);

  // A tiny page distance saturates the count; a further run that would overflow is appended.
  PageGestureState tiny = fresh(paging_on(1e-300));
  tiny.swipe(4.5, 0ms);
  ASSERT_EQ(tiny.queue.size(), 1u);
  EXPECT_EQ(tiny.queue.front(), (PageRun{Direction::East, u64max}));
  EXPECT_LT(tiny.travel_cm, 1e-300);
  tiny.swipe(1.0, 0ms);
  EXPECT_EQ(tiny.queue, (std::deque<PageRun>{{Direction::East, u64max}, {Direction::East, u64max}}));
}

// The row a gesture acts on is decided anew only as a gesture begins: at a touch-down, at a swipe
// with no fingers down, and at a wheel tick after a pause. A wheel run pauses after 50 ms; a run of
// window steps, which the tap lets through one a notch and 180 ms apart however fast the wheel
// turns, after 360 ms, so a steady turn is one run however late the frames read its steps.
TEST(GestureRowTest, AGestureBeginsAtATouchDownOrAfterAWheelPause) {
  struct Step {
    GestureInput input;
    std::chrono::milliseconds at;
    bool begins;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  using enum GestureInput;
  const Case cases[] = {
      {"wheel ticks 50 ms apart, then 51 ms",
       {{Wheel, 0ms, true}, {Wheel, 50ms, false}, {Wheel, 100ms, false}, {Wheel, 151ms, true}}},
      {"window steps of a steady turn, 180 to 360 ms apart",
       {{WindowStep, 0ms, true}, {WindowStep, 180ms, false}, {WindowStep, 430ms, false}, {WindowStep, 790ms, false}}},
      {"window steps after a pause", {{WindowStep, 0ms, true}, {WindowStep, 361ms, true}}},
      {"a wheel tick with the fingers down is theirs",
       {{TouchDown, 0ms, true},
        {Wheel, 10ms, false},
        {WindowStep, 500ms, false},
        {Lift, 510ms, false},
        {Wheel, 520ms, true}}},
      {"a swipe with no fingers down begins, the next one not", {{Swipe, 0ms, true}, {Swipe, 10ms, false}}},
      {"a touch-down always begins", {{TouchDown, 0ms, true}, {TouchDown, 10ms, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GestureRow row;
    for (const Step& step : c.steps) {
      EXPECT_EQ(row.begins(step.input, step.at), step.begins) << "at " << step.at.count() << " ms";
      row.note(step.input, step.at);
    }
  }
}

TEST(VerticalGestureTest, SwitchesOncePerSwipe) {
  const platform::Instant t0{};
  VerticalGestureState state;
  state.expire(t0);
  state.swipe(0.2, t0);
  EXPECT_FALSE(state.take_switch(0.35));
  state.swipe(0.25, t0 + 10ms);
  const auto delta = state.take_switch(0.35);
  ASSERT_TRUE(delta);
  EXPECT_DOUBLE_EQ(*delta, 0.45);

  // The same swipe goes on, with no pause longer than 150 ms: no second switch.
  for (auto at : {100ms, 250ms, 400ms}) {
    state.expire(t0 + at);
    state.swipe(0.5, t0 + at);
    EXPECT_FALSE(state.take_switch(0.35));
  }
  // A clock that reads earlier resets nothing.
  state.expire(t0);
  state.swipe(0.5, t0);
  EXPECT_FALSE(state.take_switch(0.35));

  // After a rest of more than 150 ms the next swipe switches again.
  state.expire(t0 + 151ms);
  state.swipe(-0.5, t0 + 151ms);
  const auto again = state.take_switch(0.35);
  ASSERT_TRUE(again);
  EXPECT_DOUBLE_EQ(*again, -0.5);
}

TEST(VerticalGestureTest, ThresholdFollowsTheSensitivity) {
  struct Case {
    double sensitivity, accumulated;
    bool switches;
  };
  const Case cases[] = {
      {0.35, 0.428, false}, {0.35, 0.4286, true}, {2.0, 0.075, true}, {2.0, -0.074, false},
      {0.1, 1.49, false},   {0.1, -1.5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sensitivity << " " << c.accumulated);
    VerticalGestureState state;
    state.accumulated = c.accumulated;
    EXPECT_EQ(state.take_switch(c.sensitivity).has_value(), c.switches);
  }
  // A step that is not finite is not summed.
  VerticalGestureState state;
  state.swipe(std::numeric_limits<double>::quiet_NaN(), platform::Instant{});
  EXPECT_DOUBLE_EQ(state.accumulated, 0.0);
}

TEST(VerticalGestureTest, RowDirection) {
  struct Case {
    double delta;
    SwipeGestureDirection direction;
    Direction::Kind row;
  };
  const Case cases[] = {
      {0.5, SwipeGestureDirection::Natural, Direction::North},
      {0.0, SwipeGestureDirection::Natural, Direction::South},
      {-0.5, SwipeGestureDirection::Natural, Direction::South},
      {0.5, SwipeGestureDirection::Reversed, Direction::South},
      {0.0, SwipeGestureDirection::Reversed, Direction::North},
      {-0.5, SwipeGestureDirection::Reversed, Direction::North},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.delta << " " << static_cast<int>(c.direction));
    EXPECT_EQ(row_direction(c.delta, c.direction), Direction(c.row));
  }
}

}  // namespace
}  // namespace drovik::ecs::scroll::scroll_gestures_test
