// A window that opens while the strip still coasts after a swipe: once the strip is at rest the new
// window has the focus and is wholly in view. (A window opening while the fingers still move is
// taken the same way, once they lift; drovik-sim's requests are too far apart in time to hold the
// fingers on the trackpad across one, so the unit tests of the scroll systems cover that.)

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "suite.h"

namespace drovik::e2e::swipe_window_test {
namespace {

class SwipeWindowE2E : public SuiteE2E {};

TEST_F(SwipeWindowE2E, AWindowOpenedWhileTheStripCoastsIsFocusedAndInViewOnceItRests) {
  const ActiveRow row = start("basics.json", 5);
  ASSERT_EQ(row.ids.size(), 5u);
  // The pointer rests on the menu bar, over no window, so that no window takes the focus from
  // under it while the strip slides.
  ASSERT_EQ(d.sim({"move_pointer", "pointer=[960,10]"}).second, 0);
  send({"window", "focus", "first"});
  ASSERT_EQ(settles(row.ids, row.ids[0]), "");

  // The window opens in the front application, which gives it the focus.
  const auto front = nlohmann::json::parse(d.sim({"frontmost"}).first, nullptr, false);
  ASSERT_TRUE(front.is_object() && front.contains("ok"));
  const std::vector<std::string> open = {"open_window", "pid=" + std::to_string(front["ok"]["pid"].get<int>()),
                                         "title=new", "frame=[100,100,700,500]"};
  ASSERT_EQ(d.sim({"swipe", "fingers=3", "travel=-0.6", "steps=12"}).second, 0);
  const int opened = answered_id(d.sim(open));
  ASSERT_NE(opened, 0);

  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
  std::optional<ActiveRow> now;
  ASSERT_TRUE(eventually([&] {
    now = active_row(d);
    return now && now->ids.size() == 6;
  })) << "the new window is not in the row";
  EXPECT_EQ(settles(now->ids, opened), "");
}

}  // namespace
}  // namespace drovik::e2e::swipe_window_test
