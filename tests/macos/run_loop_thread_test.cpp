// The main run loop and the display link across threads, on the real clock unless stated.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "macos/accessibility.h"
#include "macos/appkit.h"
#include "macos/corevideo.h"
#include "macos/sim/desktop.h"
#include "support/bounded_wait.h"

namespace drovik::macos::run_loop_thread_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::optional<appkit::Event> wait_for_event(double seconds) {
  return appkit::Application::shared().next_event_matching_mask(
      appkit::event_mask_any, appkit::Date::date_with_time_interval_since_now(seconds), appkit::default_run_loop_mode,
      true);
}

appkit::Event wake_up() {
  return *appkit::Event::other_event_with_type(appkit::EventType::ApplicationDefined, {}, 0, 0, 0, 0x6472, 0, 0);
}

// On the real clock, because waking a thread that really sleeps is the point. The manual-clock
// tests pin the timing; this one asserts only the wake-up and its order, never a duration.
TEST(MainRunLoop, AnEventPostedFromAnotherThreadEndsTheWait) {
  sim::DesktopScope scope;
  constexpr double kWaitSeconds = 30;
  std::atomic<Clock::rep> posted_at{0};
  std::thread poster([&] {
    std::this_thread::sleep_for(milliseconds(20));
    posted_at = Clock::now().time_since_epoch().count();
    appkit::Application::shared().post_event(wake_up(), false);
  });
  const auto start = Clock::now();
  const std::optional<appkit::Event> event = wait_for_event(kWaitSeconds);
  const auto returned = Clock::now();
  poster.join();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->subtype, 0x6472);
  // Woken by the post, after it: not by the end of the wait.
  EXPECT_GE(returned, Clock::time_point(Clock::duration(posted_at.load())));
  EXPECT_LT(returned - start, std::chrono::duration<double>(kWaitSeconds));
}

TEST(MainRunLoop, AWaitWithNothingPostedDoesNotEndEarly) {
  sim::DesktopScope scope;
  const auto start = Clock::now();
  EXPECT_FALSE(wait_for_event(0.1));
  EXPECT_GE(Clock::now() - start, milliseconds(100));
}

// A main thread held up in its wait (Fault::lands_late) reads nothing until the faults are cleared,
// while the desktop goes on: an event posted meanwhile waits for it and is read then.
TEST(MainRunLoop, AWaitHeldUpReadsWhatCameMeanwhileOnceTheFaultsAreCleared) {
  sim::DesktopScope scope;
  scope->inject_fault(sim::Call::NextEventMatchingMask, sim::Fault::lands_late(std::chrono::seconds(30)).once());
  std::atomic<Clock::rep> cleared_at{0};
  std::atomic<bool> posted{false};
  std::thread user([&] {
    appkit::Application::shared().post_event(wake_up(), false);
    posted = true;
    std::this_thread::sleep_for(milliseconds(50));
    cleared_at = Clock::now().time_since_epoch().count();
    scope->clear_faults();
  });
  const auto start = Clock::now();
  const std::optional<appkit::Event> event = wait_for_event(0);
  const auto returned = Clock::now();
  user.join();
  EXPECT_TRUE(posted);
  ASSERT_TRUE(event) << "the event posted while the wait was held up";
  EXPECT_EQ(event->subtype, 0x6472);
  EXPECT_GE(returned, Clock::time_point(Clock::duration(cleared_at.load())));
  EXPECT_LT(returned - start, std::chrono::seconds(30));
  // Spent: the next wait is not held up.
  EXPECT_FALSE(wait_for_event(0));
}

// A hold that nobody clears ends once its time has passed.
TEST(MainRunLoop, AWaitHeldUpGoesOnOnceItsTimeHasPassed) {
  sim::DesktopScope scope;
  scope->inject_fault(sim::Call::NextEventMatchingMask, sim::Fault::lands_late(milliseconds(100)).once());
  const auto start = Clock::now();
  EXPECT_FALSE(wait_for_event(0));
  EXPECT_GE(Clock::now() - start, milliseconds(100));
}

// Moves committed on pool threads notify the observer on the main thread, while it pumps.
TEST(MainRunLoop, MovesFromPoolThreadsAreNotifiedOnTheMainThread) {
  sim::DesktopScope scope;
  scope->use_manual_clock(std::chrono::seconds(1), std::chrono::seconds(1'700'000'000));
  sim::DisplaySpec display;
  display.bounds = {{0, 0}, {1440, 900}};
  scope->add_display(display);
  const sim::Pid pid = scope->launch_application({});
  std::vector<ax::Element> elements;
  for (int i = 0; i < 8; ++i) scope->open_window(pid, {});
  cf::Value list;
  ASSERT_EQ(ax::copy_attribute_value(ax::create_application(pid), "AXWindows", list), ax::error_success);
  for (const auto& v : *list.as_array()) elements.push_back(ax::element_from_value(v));

  struct Seen {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
  } seen;
  ax::Observer observer;
  ASSERT_EQ(ax::observer_create(
                pid,
                [](const ax::Observer&, const ax::Element&, std::string_view, void* refcon) {
                  auto* s = static_cast<Seen*>(refcon);
                  std::lock_guard lock(s->mutex);
                  s->threads.push_back(std::this_thread::get_id());
                },
                observer),
            ax::error_success);
  cf::run_loop_add_source(cf::run_loop_get_main(), ax::observer_get_run_loop_source(observer), cf::run_loop_common_modes);
  ASSERT_EQ(ax::observer_add_notification(observer, ax::create_application(pid), "AXWindowMoved", &seen), ax::error_success);

  std::vector<std::thread> pool;
  for (std::size_t i = 0; i < elements.size(); ++i)
    pool.emplace_back([&, i] {
      for (int step = 1; step <= 5; ++step)
        ax::set_attribute_value(elements[i], "AXPosition",
                                ax::value_create(cg::Point{static_cast<double>(step * 10), static_cast<double>(i)}));
    });
  for (auto& t : pool) t.join();
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_TRUE(seen.threads.empty());
  }
  wait_for_event(0);
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.threads.size(), elements.size() * 5);
  for (const auto& id : seen.threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(scope->call_log(sim::Call::SetAttributeValue).size(), elements.size() * 5);
}

struct Ticks {
  std::mutex mutex;
  std::vector<std::uint64_t> host_times;
  std::vector<std::thread::id> threads;
};

corevideo::Return on_tick(const corevideo::DisplayLink&, const corevideo::TimeStamp& now, const corevideo::TimeStamp&,
                          std::uint64_t, std::uint64_t&, void* context) {
  auto* ticks = static_cast<Ticks*>(context);
  std::lock_guard lock(ticks->mutex);
  ticks->host_times.push_back(now.host_time);
  ticks->threads.push_back(std::this_thread::get_id());
  return corevideo::return_success;
}

TEST(DisplayLink, TicksOnItsOwnThreadAtTheDisplaysRate) {
  sim::DesktopScope scope;
  corevideo::DisplayLink link;
  EXPECT_EQ(corevideo::display_link_create_with_active_cg_displays(link), corevideo::return_invalid_display);
  sim::DisplaySpec display;
  display.bounds = {{0, 0}, {1440, 900}};
  display.refresh_rate = 120;
  scope->add_display(display);
  ASSERT_EQ(corevideo::display_link_create_with_active_cg_displays(link), corevideo::return_success);
  EXPECT_EQ(corevideo::display_link_start(link), corevideo::return_display_link_callbacks_not_set);
  Ticks ticks;
  ASSERT_EQ(corevideo::display_link_set_output_callback(link, on_tick, &ticks), corevideo::return_success);
  ASSERT_EQ(corevideo::display_link_start(link), corevideo::return_success);
  // The rate itself is pinned on the manual clock below; here the ticks need only come.
  const auto tick_count = [&ticks] {
    std::lock_guard lock(ticks.mutex);
    return ticks.host_times.size();
  };
  const ::testing::AssertionResult ticked = test_support::wait_until([&] { return tick_count() >= 3; },
                                               [&] { return fmt::format("{} ticks", tick_count()); });
  ASSERT_EQ(corevideo::display_link_stop(link), corevideo::return_success);
  ASSERT_TRUE(ticked);
  std::size_t count = 0;
  {
    std::lock_guard lock(ticks.mutex);
    count = ticks.host_times.size();
    EXPECT_TRUE(std::is_sorted(ticks.host_times.begin(), ticks.host_times.end()));
    EXPECT_EQ(std::adjacent_find(ticks.host_times.begin(), ticks.host_times.end()), ticks.host_times.end());
    for (const auto& id : ticks.threads) EXPECT_NE(id, std::this_thread::get_id());
  }
  // Stopping has ended the link's thread: a few periods later nothing more has come.
  std::this_thread::sleep_for(milliseconds(30));
  EXPECT_EQ(tick_count(), count) << "ticks after stop";
}

TEST(DisplayLink, OnTheManualClockTicksFallDueAsTimeIsAdvanced) {
  sim::DesktopScope scope;
  scope->use_manual_clock(std::chrono::seconds(10), std::chrono::seconds(1'700'000'000));
  sim::DisplaySpec display;
  display.bounds = {{0, 0}, {1440, 900}};
  display.refresh_rate = 60;
  scope->add_display(display);
  corevideo::DisplayLink link;
  ASSERT_EQ(corevideo::display_link_create_with_active_cg_displays(link), corevideo::return_success);
  Ticks ticks;
  corevideo::display_link_set_output_callback(link, on_tick, &ticks);
  ASSERT_EQ(corevideo::display_link_start(link), corevideo::return_success);

  const std::uint64_t start = 10'000'000'000;
  const std::uint64_t period = 16'666'667;
  scope->advance_clock(milliseconds(51));
  {
    std::lock_guard lock(ticks.mutex);
    EXPECT_EQ(ticks.host_times, (std::vector<std::uint64_t>{start + period, start + 2 * period, start + 3 * period}));
    for (const auto& id : ticks.threads) EXPECT_NE(id, std::this_thread::get_id());
  }
  // A run-loop wait on the manual clock moves time to its deadline, ticking on the way.
  wait_for_event(0.020);
  // Dates are seconds in a double: the deadline is exact to well under a microsecond.
  const auto now = scope->monotonic_now();
  EXPECT_LT(std::chrono::abs(now - (std::chrono::nanoseconds(start) + milliseconds(71))), std::chrono::microseconds(1));
  {
    std::lock_guard lock(ticks.mutex);
    EXPECT_EQ(ticks.host_times.size(), 4u);
  }
  link.reset();  // released: stops
  scope->advance_clock(milliseconds(250));
  std::lock_guard lock(ticks.mutex);
  EXPECT_EQ(ticks.host_times.size(), 4u);
}

}  // namespace
}  // namespace drovik::macos::run_loop_thread_test
