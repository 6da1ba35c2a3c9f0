// What a swipe leaves behind gives way to the window the user chose. A window that opens while the
// strip still coasts after a swipe: once the strip is at rest the new window has the focus and is
// wholly in view. (A window opening while the fingers still move is taken the same way, once they
// lift; drovik-sim's requests are too far apart in time to hold the fingers on the trackpad across
// one, so the unit tests of the scroll systems cover that.) A focus command or a click right after
// a swipe: the coasting strip neither slides back nor hands the focus back to the window it
// carries under the pointer.

#include <fstream>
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

// A row of 20 columns 600 px wide. A quick three-finger swipe over most of the trackpad (a step
// every 4 ms) throws the strip against one of its ends, where it keeps coasting for most of a
// second; right after it a command, or the OS on a click, focuses a window out of view. Twenty
// rounds on one daemon, as the coast and the focus race.
TEST_F(SwipeWindowE2E, AFocusChosenRightAfterASwipeStands) {
  nlohmann::json windows = nlohmann::json::array();
  // Appended, not `"w" + std::string`: GCC 12 at -O3 reports that as an overlapping copy.
  for (int i = 0; i < 20; ++i)
    windows.push_back({{"id", 101 + i},
                       {"title", std::string("w").append(std::to_string(i))},
                       {"frame", {40 * i, 100, 600, 500}},
                       {"space", 1}});
  const nlohmann::json desktop = {
      {"displays",
       {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"menu_bar_height", 24}, {"spaces", {1}}, {"current_space", 1}}}},
      {"applications",
       {{{"pid", 501}, {"name", "Terminal"}, {"bundle_id", "com.apple.Terminal"}, {"windows", windows}}}},
      {"frontmost", 501},
      {"pointer", {960, 540}}};
  const fs::path file = d.root() / "desktop.json";
  std::ofstream(file) << desktop.dump();
  d.use_config("basics.toml");
  const ActiveRow row = start_on(file, 20, {"DROVIK_LOG=debug"});
  ASSERT_EQ(row.ids.size(), 20u);
  const int first = row.ids.front(), last = row.ids.back();

  const auto swipe = [&](const char* travel) {
    ASSERT_EQ(d.sim({"swipe", "fingers=3", std::string("travel=") + travel, "steps=40", "interval_ms=4"}).second, 0);
  };
  for (int round = 0; round < 20; ++round) {
    int chosen = 0;
    switch (round % 3) {
      case 0:  // toward the row's start, until only the first column shows, at the right edge
        swipe("0.9");
        send({"window", "focus", "last"});
        chosen = last;
        break;
      case 1:  // toward the row's end, until only the last column shows, at the left edge
        swipe("-0.9");
        send({"window", "focus", "first"});
        chosen = first;
        break;
      default:  // the second column is a sliver at the right edge; the OS focuses it on a click
        swipe("0.9");
        chosen = row.ids[1];
        ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(chosen)}).second, 0);
        break;
    }
    ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
    ASSERT_EQ(settles(row.ids, chosen, 3s), "") << "round " << round;
  }
}

}  // namespace
}  // namespace drovik::e2e::swipe_window_test
