// Animations glide at the display's pace even when the OS reports back every move the daemon
// makes, as macOS does: a reshuffle after a focus change and a three-finger swipe over a row of
// 20 windows, read from the time stamps of the desktop's call log, step each window at most once
// per refresh and last as long as on a desktop that keeps those moves quiet.

#include <signal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_view.h"
#include "fixture.h"
#include "refresh_pacing.h"

namespace drovik::e2e {
namespace {

constexpr std::size_t kRowWindows = 20;

// The pacing of a reshuffle and of a swipe on one daemon.
struct RowAnimations {
  Pacing reshuffle;
  Pacing swipe;
};

class RefreshPacingE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) std::cerr << "---- the daemon's log\n" << log << "---- end of the log\n";
  }

  // The moves `act` caused, once the desktop has come to rest.
  static std::optional<Pacing> measure(const Daemon& d, const std::function<bool()>& act) {
    const auto since = call_log_end(d);
    if (!since || !act()) return std::nullopt;
    if (d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=20000"}).second != 0) return std::nullopt;
    const auto moves = read_moves(d, *since);
    if (!moves) return std::nullopt;
    return pacing_of(*moves);
  }

  // The focus goes to the row's last window, which the strip glides to; then the fingers swipe
  // back toward the first window, and the strip glides on after they lift.
  std::optional<RowAnimations> animate_row(bool announces_moves) {
    Daemon d;
    if (!start_row(d, kRowWindows, announces_moves)) {
      log = d.stderr_text();
      return std::nullopt;
    }
    RowAnimations out;
    const auto reshuffle =
        measure(d, [&] { return d.run({"send-cmd", "window", "focus", "last"}).status == 0; });
    const auto swipe = measure(d, [&] {
      return d.sim({"swipe", "fingers=3", "travel=0.4", "steps=8", "interval_ms=30"}).second == 0;
    });
    d.signal(SIGTERM);
    const auto status = d.wait();
    log = d.stderr_text();
    EXPECT_EQ(status, 0);
    if (!reshuffle || !swipe) return std::nullopt;
    return RowAnimations{*reshuffle, *swipe};
  }

  std::string log;
};

// Disabled: on a loaded machine the simulated display link falls behind and shifts its phase, so
// that two frames may land a few ms apart across the shift, and the swipe's coasting speed
// depends on when its first sample lands; both make this scenario fail without a fault.
TEST_F(RefreshPacingE2E, DISABLED_EachWindowStepsOncePerRefreshAndAnimationsLastAsLongAsWithoutMoveReports) {
  const auto quiet = animate_row(false);
  ASSERT_TRUE(quiet) << "the row on a desktop that does not report the daemon's moves did not animate";
  const auto reported = animate_row(true);
  ASSERT_TRUE(reported) << "the row on a desktop that reports the daemon's moves did not animate";

  const struct {
    const char* what;
    const Pacing& seen;
    const Pacing& baseline;
  } animations[] = {{"reshuffle", reported->reshuffle, quiet->reshuffle}, {"swipe", reported->swipe, quiet->swipe}};
  for (const auto& a : animations) {
    SCOPED_TRACE(std::string(a.what) + ": " + describe(a.seen) + "; without move reports: " + describe(a.baseline));
    // Several windows glide, over many refreshes.
    ASSERT_GE(a.seen.windows, 3u);
    ASSERT_GE(a.seen.sets, 30u);
    for (const Pacing* p : {&a.seen, &a.baseline}) {
      // One step per refresh: a step of a late frame may come a little early after it, never
      // within half an interval, and no window takes more steps than refreshes passed.
      EXPECT_GE(p->shortest_gap_ms, kRefreshMs / 2);
      EXPECT_LE(p->steps_per_refresh, 1.05);
    }
    EXPECT_NEAR(a.seen.duration_ms, a.baseline.duration_ms, 0.1 * a.baseline.duration_ms);
  }
}

}  // namespace
}  // namespace drovik::e2e
