// The sizing, stacking and window-rule commands as a user sees them: sent with the client to the
// daemon, carried out on the simulated desktop's windows, pointer and pasteboard.

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_view.h"
#include "suite.h"

namespace drovik::e2e::sizing_test {
namespace {

using ::testing::HasSubstr;

// The desktop's windows by id.
std::map<int, Frame> frames(const Daemon& d) {
  std::map<int, Frame> out;
  const auto windows = sim_answer(d, {"windows"});
  if (!windows) return out;
  for (const auto& w : *windows) {
    const auto& f = w["frame"];
    const int id = w["id"].get<int>();
    out[id] = {id, f[0].get<double>(), f[1].get<double>(), f[2].get<double>(), f[3].get<double>()};
  }
  return out;
}

// A daemon on two half-width windows of one application, with a TOML configuration.
class SizingE2E : public SuiteE2E {
 protected:
  void SetUp() override {
    write_config("[options]\n");
    start_on(Daemon::desktop("sizing.json"), 2);
    ASSERT_FALSE(HasFailure());
    // Start-up is over once both windows also stand side by side on the desktop.
    const bool ready = eventually([&] {
      const auto now = frames(d);
      return now.size() == 2 && now.at(101).y == now.at(102).y && now.at(101).x != now.at(102).x &&
             focused_window(d) != 0;
    });
    ASSERT_TRUE(ready);
  }
  void send(std::vector<std::string> words) {
    words.insert(words.begin(), "window");
    SuiteE2E::send(std::move(words));
  }
};

TEST_F(SizingE2E, GrowStepsToTheNextPresetWidth) {
  const int focused = focused_window(d);
  ASSERT_EQ(frames(d).at(focused).width, 960.0);
  send({"grow"});
  double width = 0;
  EXPECT_TRUE(eventually([&] { return (width = frames(d).at(focused).width) == std::round(0.66667 * 1920); })) << width;
}

TEST_F(SizingE2E, StackedWindowsShareTheColumnHeight) {
  // The window of the second column joins the first.
  const auto before = frames(d);
  const int right = before.at(101).x > before.at(102).x ? 101 : 102;
  ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(right)}).second, 0);
  ASSERT_TRUE(eventually([&] { return focus_agreed(d, right); }));
  send({"stack"});
  std::map<int, Frame> now;
  const bool stacked = eventually([&] {
    now = frames(d);
    return now.at(101).x == now.at(102).x && now.at(101).y != now.at(102).y;
  });
  ASSERT_TRUE(stacked) << describe({now.at(101), now.at(102)});
  // The windows are moved before they are resized: their sizes are read once the desktop is quiet.
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=10000"}).second, 0);
  now = frames(d);
  const Frame& top = now.at(101).y < now.at(102).y ? now.at(101) : now.at(102);
  const Frame& bottom = now.at(101).y < now.at(102).y ? now.at(102) : now.at(101);
  EXPECT_GE(bottom.y, top.y + top.height);
  EXPECT_LE(bottom.y + bottom.height, 1080.0);
  // Two rows of one column split the height below the menu bar between them.
  EXPECT_GT(top.height + bottom.height, (1080.0 - 24) * 0.9);
}

TEST_F(SizingE2E, CenterWarpsThePointerBelowTheMenuBar) {
  send({"center"});
  std::optional<nlohmann::json> pointer;
  EXPECT_TRUE(eventually([&] {
    pointer = sim_answer(d, {"pointer"});
    return pointer && (*pointer)[0] == 960.0 && (*pointer)[1] == 552.0;
  })) << (pointer ? pointer->dump() : "none");
}

TEST_F(SizingE2E, CopyRulePutsTheTomlRuleOnThePasteboard) {
  const int focused = focused_window(d);
  send({"copyrule"});
  std::optional<nlohmann::json> text;
  ASSERT_TRUE(eventually([&] {
    text = sim_answer(d, {"pasteboard"});
    return text && text->is_string();
  }));
  const std::string title = focused == 101 ? "one" : "two";
  EXPECT_EQ(text->get<std::string>(), "[windows.terminal]\n"
                                       "bundle_id = \"com.apple.Terminal\"\n"
                                       "title = \"^" + title + "$\"\n"
                                       "# title = \".*\"   # all windows of this app\n"
                                       "# role = \"AXWindow\"\n"
                                       "# subrole = \"AXStandardWindow\"\n"
                                       "# app: Terminal  role: AXWindow  subrole: AXStandardWindow\n"
                                       "# floating = true\n"
                                       "# manage = true\n"
                                       "# width = 0.5\n");
}

}  // namespace
}  // namespace drovik::e2e::sizing_test
