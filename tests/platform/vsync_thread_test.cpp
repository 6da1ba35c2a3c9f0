// The display-refresh clock over the simulated display link. In a program of its own: the clock
// is made once per process, and the first animated frame of any other test would make it.

#include "platform/vsync.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "macos/sim/calls.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "macos/sim/display_link.h"
#include "macos/sim/model.h"

namespace drovik::platform::vsync_test {
namespace {

using namespace std::chrono_literals;

long running_links(macos::sim::Desktop& desktop) {
  macos::sim::Model& model = desktop.model();
  std::lock_guard lock(model.mutex);
  return std::ranges::count_if(model.display_links, [](const auto& weak) {
    const auto link = weak.lock();
    return link && link->running();
  });
}

// A running link wakes its thread at every refresh: a resting clock has none, keeps the period it
// learned and forgets the last refresh, and its next use starts a new link, as often as it rests.
TEST(RefreshClock, RestingStopsTheDisplayLinkAndTheNextUseStartsOne) {
  macos::sim::DesktopScope desktop(macos::sim::DesktopDescription::builtin());
  vsync::rest();  // before the clock exists: nothing to stop, nothing made
  EXPECT_TRUE(desktop->call_log(macos::sim::Call::DisplayLinkCreateWithActiveCgDisplays).empty());

  vsync::Clock* const clock = vsync::clock();
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(running_links(desktop.desktop()), 1);
  // Real refreshes at 60 Hz teach it the period.
  ASSERT_TRUE([&] {
    for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
      if (clock->timing().last_frame) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    desktop->clear_call_log();
    vsync::rest();
    vsync::rest();
    EXPECT_EQ(running_links(desktop.desktop()), 0);
    EXPECT_EQ(desktop->call_log(macos::sim::Call::DisplayLinkStop).size(), 1u);
    const vsync::Timing rested = clock->timing();
    EXPECT_FALSE(rested.last_frame);
    EXPECT_GT(rested.period, 3ms);
    EXPECT_LT(rested.period, 40ms);

    EXPECT_EQ(vsync::clock(), clock);
    EXPECT_EQ(vsync::clock(), clock);
    EXPECT_EQ(running_links(desktop.desktop()), 1);
    EXPECT_EQ(desktop->call_log(macos::sim::Call::DisplayLinkStart).size(), 1u);
  }
  vsync::rest();
}

}  // namespace
}  // namespace drovik::platform::vsync_test
