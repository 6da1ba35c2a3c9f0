// Animations glide at the display's pace even when the OS reports back every move the daemon
// makes, as macOS does: a reshuffle after a focus change and three-finger swipes over a row of
// 20 windows, read from the time stamps of the desktop's call log, step each window at most once
// per refresh and last as long as on a desktop that keeps those moves quiet.

#include <signal.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_view.h"
#include "fixture.h"
#include "refresh_pacing.h"

namespace drovik::e2e::refresh_pacing_test {
namespace {

constexpr std::size_t kRowWindows = 20;
// Swipes per daemon; their durations are compared by the median, which one swipe slowed by a
// busy machine does not move.
constexpr std::size_t kPacingSwipes = 5;
// Reshuffles per daemon, to the row's last window and back in turns, likewise compared by the
// median: one reshuffle whose last frames came late on a busy machine ran 13% long.
constexpr std::size_t kPacingReshuffles = 5;

double median_duration_ms(const std::vector<Pacing>& animations) {
  std::vector<double> durations;
  for (const Pacing& p : animations) durations.push_back(p.duration_ms);
  std::sort(durations.begin(), durations.end());
  return durations[durations.size() / 2];
}

class RefreshPacingE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << "---- the daemons' logs\n" << log << "---- end of the logs\n";
  }

  // The animation the `i`th act, from 0.
  using Act = std::function<bool(const Daemon&, std::size_t i)>;

  // The moves the `i`th act caused, once the desktop has come to rest.
  static std::optional<Pacing> measure(const Daemon& d, const Act& act, std::size_t i) {
    const auto since = call_log_end(d);
    if (!since || !act(d, i)) return std::nullopt;
    if (d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=20000"}).second != 0) return std::nullopt;
    const auto moves = read_moves(d, *since);
    if (!moves) return std::nullopt;
    return pacing_of(*moves);
  }

  // A daemon with the row placed does `act` `times` times; how each animation was paced, or none
  // when one did not come to rest.
  std::optional<std::vector<Pacing>> animate_row(bool announces_moves, const Act& act, std::size_t times) {
    Daemon d;
    std::vector<Pacing> out;
    if (start_row(d, kRowWindows, announces_moves)) {
      for (std::size_t i = 0; i < times; ++i)
        if (const auto pacing = measure(d, act, i)) out.push_back(*pacing);
      d.signal(SIGTERM);
      EXPECT_EQ(d.wait(), 0);
    }
    log += d.stderr_text();
    if (out.size() != times) return std::nullopt;
    return out;
  }

  // Both desktops, each animation stepping each window at most once per refresh; the median
  // durations, without and with move reports, of the animations that glided over many refreshes.
  // A busy machine can bunch a swipe's samples so that the strip coasts only briefly: such a
  // swipe still has its pacing checked, but its length says nothing of the pacing, so it is left
  // out of the durations as long as most of the animations glided.
  std::optional<std::pair<double, double>> compare(const Act& act, std::size_t times) {
    const auto quiet = animate_row(false, act, times);
    EXPECT_TRUE(quiet) << "the row on a desktop that does not report the daemon's moves did not animate";
    const auto reported = animate_row(true, act, times);
    EXPECT_TRUE(reported) << "the row on a desktop that reports the daemon's moves did not animate";
    if (!quiet || !reported) return std::nullopt;
    std::vector<Pacing> glided[2];
    for (const auto* run : {&*quiet, &*reported})
      for (const Pacing& p : *run) {
        SCOPED_TRACE((run == &*quiet ? "without move reports: " : "with move reports: ") + describe(p));
        // Several windows move.
        EXPECT_GE(p.windows, 3u);
        // Between two steps of a window lies a refresh: a late frame on a busy machine may come
        // just before the next refresh, never two within one (1 ms for the time stamps).
        EXPECT_GE(p.shortest_two_steps_ms, kRefreshMs - 1);
        EXPECT_LE(p.most_extra_steps, 1.1);
        if (p.sets >= 30) glided[run == &*quiet ? 0 : 1].push_back(p);
      }
    // Most animations glide over many refreshes.
    EXPECT_GT(glided[0].size(), times / 2) << "without move reports";
    EXPECT_GT(glided[1].size(), times / 2) << "with move reports";
    if (glided[0].empty() || glided[1].empty()) return std::nullopt;
    return std::pair{median_duration_ms(glided[0]), median_duration_ms(glided[1])};
  }

  std::string log;
};

// The focus goes to the row's last window and back to its first, in turns, which the strip glides to.
TEST_F(RefreshPacingE2E, AReshuffleStepsOncePerRefreshAndLastsAsLongAsWithoutMoveReports) {
  const auto durations = compare(
      [](const Daemon& d, std::size_t i) {
        return d.run({"send-cmd", "window", "focus", i % 2 == 0 ? "last" : "first"}).status == 0;
      },
      kPacingReshuffles);
  ASSERT_TRUE(durations);
  EXPECT_NEAR(durations->second, durations->first, 0.1 * durations->first);
}

// The fingers swipe toward the row's last window and back, in turns, and the strip glides on
// after they lift; in turns, so that no swipe finds the strip already at its end. They report
// many small moves per refresh, so that what each frame takes from them, and the speed the strip
// coasts on, hardly depends on when the samples land.
TEST_F(RefreshPacingE2E, ASwipeStepsOncePerRefreshAndLastsAsLongAsWithoutMoveReports) {
  const auto durations = compare(
      [](const Daemon& d, std::size_t i) {
        const std::string travel = i % 2 == 0 ? "travel=-0.3" : "travel=0.3";
        return d.sim({"swipe", "fingers=3", travel, "steps=40", "interval_ms=4"}).second == 0;
      },
      kPacingSwipes);
  ASSERT_TRUE(durations);
  EXPECT_NEAR(durations->second, durations->first, 0.1 * durations->first);
}

// Three quick swipes over most of the trackpad, in turns, with focus following the mouse (the
// default) and the pointer left where it is: while the strip glides, windows slide under the
// pointer. The user did not move it, so none of them takes the focus, and each glide runs its
// length, with the daemon's moves reported as without. A glide cut short lasts a few refreshes.
TEST_F(RefreshPacingE2E, ASwipeGlidesItsLengthUnderAStillPointer) {
  const Act swipe = [](const Daemon& d, std::size_t i) {
    const std::string travel = i % 2 == 0 ? "travel=-0.8" : "travel=0.8";
    return d.sim({"swipe", "fingers=3", travel, "steps=20", "interval_ms=4"}).second == 0;
  };
  const auto quiet = animate_row(false, swipe, 3);
  const auto reported = animate_row(true, swipe, 3);
  ASSERT_TRUE(quiet && reported);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("swipe " + std::to_string(i + 1) + " without move reports: " + describe((*quiet)[i]) +
                 "; with: " + describe((*reported)[i]));
    EXPECT_GT((*quiet)[i].duration_ms, 450);
    EXPECT_GT((*reported)[i].duration_ms, 450);
  }
}

}  // namespace
}  // namespace drovik::e2e::refresh_pacing_test
