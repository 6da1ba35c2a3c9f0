// The daemon started on a desktop that already has windows takes them up: the windows of the
// space shown stand side by side as one strip, one of them is focused, and start-up ends; a
// command sent while it starts is carried out once it has ended.

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_view.h"
#include "fixture.h"

namespace drovik::e2e::startup_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One row: every window at the same top, each starting where the previous one ends or later.
bool laid_out_as_a_strip(const std::vector<Frame>& frames) {
  if (frames.size() != 3) return false;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].y != frames[0].y || frames[i].height != frames[0].height) return false;
    if (frames[i].x < frames[i - 1].x + frames[i - 1].width) return false;
  }
  return true;
}

TEST(StartupTest, TheWindowsFoundAtStartStandAsAStripAndOneIsFocused) {
  Daemon d;
  d.start({}, Daemon::desktop("startup.json"));
  std::vector<Frame> frames;
  const bool laid_out = eventually([&] {
    frames = shown_windows(d);
    return laid_out_as_a_strip(frames) || !d.running();
  }, 20s);
  ASSERT_TRUE(laid_out && d.running()) << d.stderr_text();

  const int focused = focused_window(d);
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [&](const Frame& f) { return f.id == focused; }))
      << "focused window " << focused;
  // The desktop's three windows moved out of their described places.
  EXPECT_NE(frames.front().y, 150.0);

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
  const std::string log = d.stderr_text();
  // Counted before the scan's finds are spawned: the three windows of the space shown.
  EXPECT_THAT(log, HasSubstr("Initialization: found 3 windows."));
  EXPECT_THAT(log, Not(HasSubstr("Unable to get current workspace")));
  EXPECT_THAT(log, Not(HasSubstr("ERROR")));
}

// A window command sent the moment the daemon's service answers reaches it while start-up is
// still finding the windows, before anything is focused: it is carried out once start-up has
// placed them. The moment it lands differs from one launch to the next, so the daemon is
// launched several times.
TEST(StartupTest, AWindowCommandSentAsSoonAsTheServiceAnswersIsCarriedOutOnceTheWindowsArePlaced) {
  constexpr int kLaunches = 5;
  for (int launch = 0; launch < kLaunches; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    Daemon d;
    d.start({}, Daemon::desktop("row5.json"));
    Result<void> sent = fail(Error::generic("not sent"));
    // The client says "not running" until the daemon holds its service; then it is taken at once.
    while (d.running()) {
      sent = d.send_command({"window", "focus", "last"});
      if (sent) break;
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(sent) << sent.error().display() << "\n" << d.stderr_text();
    std::string why;
    ASSERT_TRUE(laid_out(d, 30s, &why)) << why << "\n" << d.stderr_text();
    const auto row = active_row(d);
    ASSERT_TRUE(row && row->ids.size() == 5) << d.query().out;
    EXPECT_EQ(row->focused, row->ids.back()) << "the command was lost: " << d.query().out;
    EXPECT_EQ(focused_window(d), row->ids.back());
  }
}

}  // namespace
}  // namespace drovik::e2e::startup_test
