// The daemon started on a desktop that already has windows takes them up: the windows of the
// space shown stand side by side as one strip, one of them is focused, and start-up ends.

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Frame {
  int id = 0;
  double x = 0, y = 0, width = 0, height = 0;
};

// The windows of space 1 as the desktop shows them now, left to right.
std::vector<Frame> shown_windows(const Daemon& d) {
  const auto [text, status] = d.sim({"windows"});
  if (status != 0) return {};
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return {};
  std::vector<Frame> out;
  for (const auto& w : answer["ok"]) {
    if (w["space"] != 1) continue;
    const auto& f = w["frame"];
    out.push_back({w["id"].get<int>(), f[0].get<double>(), f[1].get<double>(), f[2].get<double>(), f[3].get<double>()});
  }
  std::sort(out.begin(), out.end(), [](const Frame& a, const Frame& b) { return a.x < b.x; });
  return out;
}

// One row: every window at the same top, each starting where the previous one ends or later.
bool laid_out_as_a_strip(const std::vector<Frame>& frames) {
  if (frames.size() != 3) return false;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].y != frames[0].y || frames[i].height != frames[0].height) return false;
    if (frames[i].x < frames[i - 1].x + frames[i - 1].width) return false;
  }
  return true;
}

int focused_window(const Daemon& d) {
  const auto [text, status] = d.sim({"frontmost"});
  if (status != 0) return 0;
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return 0;
  return answer["ok"]["window"].get<int>();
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

}  // namespace
}  // namespace drovik::e2e
