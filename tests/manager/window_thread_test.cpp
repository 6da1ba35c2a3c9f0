// The window objects are used from pool threads: the frame commit moves and resizes many
// windows at once, one task per window, while the main thread may read titles and roles.
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop.h"
#include "manager/windows/window_os.h"
#include "support/os_fakes.h"
#include "util/task_pool.h"

namespace drovik::manager::windows::window_thread_test {
namespace {

namespace sim = macos::sim;
using test_support::Desktop;

// Moves and resizes every window at once, one task per window, a few frames long; each ends
// at its frame-four target.
void commit_frames(std::vector<Window>& windows) {
  for (std::int32_t frame = 1; frame <= 4; ++frame) {
    util::compute_pool().parallel_for(windows.size(), [&](std::size_t i) {
      const auto k = static_cast<std::int32_t>(i);
      windows[i]->reposition({10 * k + frame, 20 * frame});
      windows[i]->resize({300 + frame, 200 + k});
    });
  }
}

TEST(WindowThreads, CommitsOfManyWindowsRunInParallel) {
  Desktop d;
  std::vector<Window> windows;
  std::vector<macos::cg::WindowId> ids;
  for (int i = 0; i < 8; ++i) {
    ids.push_back(d.open({}));
    windows.emplace_back(WindowOS::new_with_config(d.element(ids.back()), {}, std::nullopt).value());
  }
  commit_frames(windows);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto k = static_cast<std::int32_t>(i);
    EXPECT_EQ(windows[i]->frame(), (IRect{{10 * k + 4, 80}, {10 * k + 308, 280 + k}}));
    EXPECT_EQ(d.scope->window(ids[i])->frame,
              (macos::cg::Rect{{10.0 * k + 4, 80}, {304, 200.0 + k}}));
  }

  std::vector<std::shared_ptr<test_support::FakeWindowState>> states(8);
  std::vector<Window> fakes;
  for (std::size_t i = 0; i < states.size(); ++i) {
    fakes.push_back(test_support::FakeWindow::make(static_cast<WindowId>(i), {}, &states[i]));
  }
  commit_frames(fakes);
  for (const auto& s : states) {
    EXPECT_EQ(s->moves.size(), 4u);
    EXPECT_EQ(s->resizes.size(), 4u);
  }
}

TEST(WindowThreads, CachesFillSafelyUnderSharedUse) {
  Desktop d;
  sim::WindowSpec desc;
  desc.title = "shared";
  desc.role = "AXUnknown";
  const auto id = d.open(desc);
  const std::unique_ptr<WindowOS> w = WindowOS::new_with_config(d.element(id), {}, std::nullopt).value();

  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&w, t] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(w->title(), "shared");
        if ((i + t) % 7 == 0) w->invalidate_title();
        const Result<std::string> role = w->role();
        EXPECT_TRUE(role == "AXUnknown" || role == "AXWindow") << role.value_or("error");
        EXPECT_EQ(w->subrole(), "AXStandardWindow");
        EXPECT_TRUE(w->pid().has_value());
        EXPECT_EQ(w->border_radius(), 10.0);
      }
    });
  }
  // The application settles its role while the readers run.
  d.edit(id, [](sim::WindowModel& m) { m.role = "AXWindow"; });
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(w->role(), "AXWindow");
}

}  // namespace
}  // namespace drovik::manager::windows::window_thread_test
