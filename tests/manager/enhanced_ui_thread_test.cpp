// The enhanced-user-interface state of one application is shared by its windows, which the
// frame commit moves and resizes in parallel: the attribute must be off during every write of
// a frame and on again once all of them are done.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop.h"
#include "manager/windows/window_os.h"
#include "util/task_pool.h"

namespace drovik::manager::windows::enhanced_ui_thread_test {
namespace {

namespace cg = macos::cg;
namespace sim = macos::sim;
using test_support::Desktop;

TEST(EnhancedUiThreads, ParallelCommitsOfOneApplicationWriteOnlyWhileTheAttributeIsOff) {
  Desktop d;
  d.scope->set_enhanced_user_interface(d.pid, true);
  std::vector<cg::WindowId> ids;
  std::vector<Window> windows;
  for (int i = 0; i < 8; ++i) {
    ids.push_back(d.open({}));
    windows.emplace_back(WindowOS::new_with_config(d.element(ids.back()), {}, std::nullopt).value());
  }
  d.scope->clear_call_log();

  constexpr std::int32_t kFrames = 6;
  for (std::int32_t frame = 1; frame <= kFrames; ++frame) {
    util::compute_pool().parallel_for(windows.size(), [&](std::size_t i) {
      const auto k = static_cast<std::int32_t>(i);
      windows[i]->reposition({40 * k + frame, 10 * frame});
      windows[i]->resize({300 + 5 * frame, 200 + k});
    });
  }

  // The call log is in the order the desktop carried the calls out.
  bool off = false;
  std::size_t offs = 0;
  std::size_t ons = 0;
  std::size_t frame_writes = 0;
  for (const sim::CallRecord& r : d.scope->call_log(sim::Call::SetAttributeValue)) {
    if (r.name == "AXEnhancedUserInterface") {
      const bool on = r.value.as_bool().value_or(false);
      EXPECT_EQ(on, off) << "switched " << (on ? "on" : "off") << " twice in a row";
      off = !on;
      ++(on ? ons : offs);
    } else {
      EXPECT_TRUE(off) << r.name << " of window " << r.subject << " written with the attribute on";
      ++frame_writes;
    }
  }
  EXPECT_FALSE(off);
  EXPECT_EQ(offs, ons);
  EXPECT_GE(offs, 1u);
  EXPECT_EQ(frame_writes, 2 * windows.size() * kFrames);
  EXPECT_EQ(d.scope->enhanced_user_interface(d.pid), true);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const double k = static_cast<double>(i);
    EXPECT_EQ(d.scope->window(ids[i])->frame, (cg::Rect{{40 * k + kFrames, 10.0 * kFrames}, {300.0 + 5 * kFrames, 200 + k}}))
        << "window " << i;
  }
}

}  // namespace
}  // namespace drovik::manager::windows::enhanced_ui_thread_test
