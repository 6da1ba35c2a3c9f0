// The sizing, stacking and window-rule commands as a user sees them: sent with the client to the
// daemon, carried out on the simulated desktop's windows, pointer and pasteboard.

#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e::sizing_test {
namespace {

using ::testing::HasSubstr;

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

std::optional<nlohmann::json> sim_answer(const Daemon& d, const std::vector<std::string>& args) {
  const auto [text, status] = d.sim(args);
  if (status != 0) return std::nullopt;
  auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return std::nullopt;
  return answer["ok"];
}

std::map<int, Frame> frames(const Daemon& d) {
  std::map<int, Frame> out;
  const auto windows = sim_answer(d, {"windows"});
  if (!windows) return out;
  for (const auto& w : *windows) {
    const auto& f = w["frame"];
    out[w["id"].get<int>()] = {f[0].get<double>(), f[1].get<double>(), f[2].get<double>(), f[3].get<double>()};
  }
  return out;
}

int sizing_focused_window(const Daemon& d) {
  const auto front = sim_answer(d, {"frontmost"});
  return front ? (*front)["window"].get<int>() : 0;
}

// A daemon on two half-width windows of one application, with a TOML configuration.
class SizingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(d.root() / "config/drovik");
    std::ofstream(d.root() / "config/drovik/drovik.toml") << "[options]\n";
    d.start({}, Daemon::desktop("sizing.json"));
    // Start-up is over once both windows stand in the strip, side by side.
    const bool ready = eventually([&] {
      const auto now = frames(d);
      return (now.size() == 2 && now.at(101).y == now.at(102).y && now.at(101).x != now.at(102).x &&
              sizing_focused_window(d) != 0) ||
             !d.running();
    }, 20s);
    ASSERT_TRUE(ready && d.running()) << d.stderr_text();
  }
  void send(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"send-cmd", "window"};
    args.insert(args.end(), words.begin(), words.end());
    const auto sent = d.run(args);
    ASSERT_EQ(sent.status, 0) << sent.err;
  }
  void TearDown() override {
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait(), 0);
  }
  Daemon d;
};

TEST_F(SizingE2E, GrowStepsToTheNextPresetWidth) {
  const int focused = sizing_focused_window(d);
  ASSERT_EQ(frames(d).at(focused).width, 960.0);
  send({"grow"});
  double width = 0;
  EXPECT_TRUE(eventually([&] { return (width = frames(d).at(focused).width) == std::round(0.66667 * 1920); }))
      << width << "\n" << d.stderr_text();
}

TEST_F(SizingE2E, StackedWindowsShareTheColumnHeight) {
  // The window of the second column joins the first.
  const auto before = frames(d);
  const int right = before.at(101).x > before.at(102).x ? 101 : 102;
  ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(right)}).second, 0);
  ASSERT_TRUE(eventually([&] { return sizing_focused_window(d) == right; }));
  send({"stack"});
  std::map<int, Frame> now;
  const bool stacked = eventually([&] {
    now = frames(d);
    return now.at(101).x == now.at(102).x && now.at(101).y != now.at(102).y;
  });
  ASSERT_TRUE(stacked) << now.at(101).x << "," << now.at(101).y << " " << now.at(101).width << "x" << now.at(101).height
                       << " / " << now.at(102).x << "," << now.at(102).y << " " << now.at(102).width << "x"
                       << now.at(102).height << "\n"
                       << d.stderr_text();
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
  const int focused = sizing_focused_window(d);
  send({"copyrule"});
  std::optional<nlohmann::json> text;
  ASSERT_TRUE(eventually([&] {
    text = sim_answer(d, {"pasteboard"});
    return text && text->is_string();
  })) << d.stderr_text();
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
