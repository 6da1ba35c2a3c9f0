// The pointer drives the focus in the running daemon: the user moves the pointer onto another
// window of the strip and that window takes the focus, the strip staying where it is.

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop_view.h"
#include "fixture.h"

namespace drovik::e2e::pointer_test {
namespace {

TEST(PointerTest, MovingOntoAnotherWindowFocusesItWithoutSlidingTheStrip) {
  Daemon d;
  d.start({}, Daemon::desktop("startup.json"));
  constexpr double kDisplayWidth = 1920;
  std::vector<Frame> before;
  int focused = 0;
  // Start-up has laid the three windows out and focused one; another lies whole on the display.
  const Frame* target = nullptr;
  // Settled: the same frames twice, 200 ms apart.
  const auto same = [](const std::vector<Frame>& a, const std::vector<Frame>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Frame& x, const Frame& y) {
      return x.id == y.id && x.x == y.x && x.y == y.y && x.width == y.width;
    });
  };
  const bool ready = eventually([&] {
    before = shown_windows(d);
    focused = focused_window(d);
    target = nullptr;
    if (before.size() != 3 || focused == 0) return !d.running();
    std::this_thread::sleep_for(200ms);
    if (!same(before, shown_windows(d))) return !d.running();
    for (const Frame& f : before)
      if (f.id != focused && f.x >= 0 && f.x + f.width <= kDisplayWidth && f.y > 0) target = &f;
    return target != nullptr || !d.running();
  }, 20s);
  ASSERT_TRUE(ready && d.running() && target != nullptr) << d.stderr_text();
  const Frame wanted = *target;

  // Two moves over the window, further apart than the daemon's lookup throttle.
  const auto move_to = [&](double x, double y) {
    const auto [text, status] = d.sim({"move_pointer", "pointer=[" + std::to_string(x) + "," + std::to_string(y) + "]"});
    ASSERT_EQ(status, 0) << text;
  };
  move_to(wanted.x + wanted.width / 2, wanted.y + wanted.height / 2);
  std::this_thread::sleep_for(100ms);
  move_to(wanted.x + wanted.width / 2 + 1, wanted.y + wanted.height / 2);
  ASSERT_TRUE(eventually([&] { return focused_window(d) == wanted.id; }, 10s))
      << "still focused: " << focused_window(d) << "\n" << d.stderr_text();

  // Focus that follows the pointer neither slides the strip nor moves any window (a slide would
  // have begun by now).
  std::this_thread::sleep_for(300ms);
  const std::vector<Frame> after = shown_windows(d);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].x, before[i].x) << "window " << after[i].id;
  }
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

}  // namespace
}  // namespace drovik::e2e::pointer_test
