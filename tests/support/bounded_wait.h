#pragma once
// Waiting in a test for what another thread brings about. A wait always has a deadline: when a
// fault keeps the condition from coming true, the test fails at once and says what it saw,
// instead of hanging until the test's time limit ends it with no word of why.
//
//   ASSERT_TRUE(test_support::wait_until([&] { return count.load() >= 600; },
//                                        [&] { return fmt::format("{} of 600 events", count.load()); }));
//
// The deadline is far beyond what a loaded machine needs, and far below the test's time limit.
// It is a guard against hangs, never a measure of speed.

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace drovik::test_support {

inline constexpr std::chrono::seconds kWaitLimit{20};

// Polls `done` until it holds or `limit` has passed. The failure names the limit and adds the
// text `seen` gives at that moment: what the test saw instead.
template <class Done, class Seen>
  requires(std::is_invocable_r_v<bool, Done&> && std::is_invocable_r_v<std::string, Seen&>)
::testing::AssertionResult wait_until(Done done, Seen seen, std::chrono::milliseconds limit = kWaitLimit) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  // Short pauses first, so a condition that is nearly met costs little; then coarser ones, so a
  // long wait does not steal the processor from the thread it waits for.
  std::chrono::microseconds pause{50};
  while (!done()) {
    if (Clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "still waiting after " << std::chrono::duration<double>(limit).count() << " s: " << seen();
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
  return ::testing::AssertionSuccess();
}

// The same, for a condition that has nothing more to tell than that it did not hold.
template <class Done>
  requires(std::is_invocable_r_v<bool, Done&>)
::testing::AssertionResult wait_until(Done done, std::chrono::milliseconds limit = kWaitLimit) {
  return wait_until(std::move(done), [] { return std::string("the condition never held"); }, limit);
}

// Background threads that must be done before what they may touch goes away. Declared just
// after that (the simulated desktop, say), it is destroyed just before it, and then waits for
// every signal it was given; a thread that never ends fails the test instead of hanging it.
class AwaitThreads {
 public:
  AwaitThreads() = default;
  AwaitThreads(const AwaitThreads&) = delete;
  AwaitThreads& operator=(const AwaitThreads&) = delete;
  ~AwaitThreads() { wait(); }

  // Waits for every signal given so far, before the object goes when the test needs it sooner.
  void wait() {
    for (const std::shared_future<void>& done : finished_)
      if (done.wait_for(kWaitLimit) != std::future_status::ready)
        ADD_FAILURE() << "a background thread still runs after " << kWaitLimit.count() << " s";
    finished_.clear();
  }

  void add(std::shared_future<void> finished) { finished_.push_back(std::move(finished)); }

 private:
  std::vector<std::shared_future<void>> finished_;
};

}  // namespace drovik::test_support
