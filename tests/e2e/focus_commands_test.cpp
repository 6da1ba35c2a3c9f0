// Moving the focus, swapping, sending windows and the pointer to another display, and the floating
// layer, as a user sees them: commands sent with the client to the daemon, carried out on the
// simulated desktop. Display 1 shows Terminal 101, 102 and Safari 201 in its row, and TextEdit
// 301 to 303 floating (by a window rule); display 2 shows Notes 401, beside display 1 or above it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_view.h"
#include "suite.h"

namespace drovik::e2e::focus_commands_test {
namespace {

// The row's windows of display 1 in the daemon's column order (a window parked at the far edge
// stands out of order on the desktop): the first row of space 1 with a window shown.
std::vector<Frame> row_windows(const Daemon& d) {
  std::vector<Frame> row;
  const auto run = d.query();
  const auto state = nlohmann::json::parse(run.out, nullptr, false);
  if (run.status != 0 || !state.is_object() || !state.contains("virtual_workspaces")) return row;
  const std::vector<Frame> shown = shown_windows(d, 1);
  for (const auto& workspace : state["virtual_workspaces"]) {
    if (workspace.value("native_workspace_id", 0) != 1) continue;
    for (const auto& w : workspace["windows"])
      for (const Frame& f : shown)
        if (f.id == w.value("window_id", 0) && f.id < 300) row.push_back(f);
    if (!row.empty()) return row;
  }
  return row;
}

constexpr const char* kPadding = "[padding]\ntop = 8\nbottom = 8\nleft = 8\nright = 8\n";

// The subjects of the raise actions logged since the call log was last cleared.
std::vector<int> raised(const Daemon& d) {
  std::vector<int> subjects;
  const auto log = sim_answer(d, {"call_log", R"(calls=["ax::perform_action"])"});
  if (!log) return subjects;
  for (const auto& call : (*log)["calls"])
    if (call["name"] == "AXRaise") subjects.push_back(call["subject"].get<int>());
  return subjects;
}

class FocusCommandsE2E : public SuiteE2E {
 protected:
  void start(const char* desktop, const std::string& more_config = "") {
    write_config(
        "[options]\n\n"
        "[windows.notes]\n"
        "bundle_id = \"com.apple.TextEdit\"\n"
        "title = \".*\"\n"
        "floating = true\n" +
        more_config);
    start_on(Daemon::desktop(desktop), 3, {"DROVIK_LOG=drovik::commands=debug,info"});
    ASSERT_FALSE(HasFailure());
    // Start-up is over once the three row windows also stand side by side on the desktop; with
    // display 2 beside display 1, the last, mostly over the edge they share, is parked as a
    // sliver at display 1's left edge instead.
    const bool ready = eventually([&] {
      const auto row = row_windows(d);
      if (row.size() != 3) return false;
      return row[0].y == row[1].y && row[1].y == row[2].y && row[0].x < row[1].x &&
             (row[1].x < row[2].x || row[2].x + row[2].width <= 5);
    });
    ASSERT_TRUE(ready);
  }
  void send(std::vector<std::string> words) {
    words.insert(words.begin(), "window");
    SuiteE2E::send(std::move(words));
  }
  // Both the desktop and the daemon say `id` has the focus.
  bool focused_is(int id) {
    return eventually([&] { return focused_window(d) == id && reported_focus() == id; });
  }
};

TEST_F(FocusCommandsE2E, FocusMovesAlongTheRowAndSwapReordersIt) {
  start("focus_commands.json");
  const std::vector<Frame> before = row_windows(d);
  send({"focus", "first"});
  ASSERT_TRUE(focused_is(before[0].id));
  send({"focus", "east"});
  ASSERT_TRUE(focused_is(before[1].id));
  send({"focus", "east"});
  ASSERT_TRUE(focused_is(before[2].id));
  // Once the strip has slid, the window stands whole on its display.
  std::optional<Frame> shown;
  EXPECT_TRUE(eventually([&] {
    shown = frame_of(d, before[2].id);
    return shown && shown->x >= 0 && shown->x + shown->width <= 1920;
  })) << (shown ? std::to_string(shown->x) : "gone");
  send({"focus", "west"});
  ASSERT_TRUE(focused_is(before[1].id));

  send({"swap", "west"});
  std::vector<Frame> now;
  EXPECT_TRUE(eventually([&] {
    now = row_windows(d);
    return now.size() == 3 && now[0].id == before[1].id && now[1].id == before[0].id && now[2].id == before[2].id;
  }));
  EXPECT_EQ(focused_window(d), before[1].id) << "the focus stays with the swapped window";
}

TEST_F(FocusCommandsE2E, TheFloatingLayerAndTheStripTakeTurnsOnTop) {
  start("focus_commands.json");
  const int strip_window = focused_window(d);
  // Start-up made the layer with the strip in front: the first toggle raises the floating windows.
  ASSERT_EQ(d.sim({"clear_call_log"}).second, 0);
  send({"togglefloatlayer"});
  std::vector<int> subjects;
  EXPECT_TRUE(eventually([&] {
    subjects = raised(d);
    std::sort(subjects.begin(), subjects.end());
    return subjects == std::vector<int>{301, 302, 303};
  })) << ::testing::PrintToString(subjects);
  // The second raises the strip, the window the strip would focus last; the focus stays.
  ASSERT_EQ(d.sim({"clear_call_log"}).second, 0);
  send({"togglefloatlayer"});
  EXPECT_TRUE(eventually([&] {
    subjects = raised(d);
    return !subjects.empty() && subjects.back() == strip_window &&
           std::none_of(subjects.begin(), subjects.end(), [](int id) { return id > 300; });
  })) << ::testing::PrintToString(subjects);
  EXPECT_EQ(reported_focus(), strip_window);
}

TEST_F(FocusCommandsE2E, RaiseFloatingRaisesTheRememberedOneLastAndFocusesIt) {
  start("focus_commands.json");
  const int strip_window = focused_window(d);
  ASSERT_EQ(d.sim({"focus_window", "id=302"}).second, 0);
  ASSERT_TRUE(focused_is(302));
  ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(strip_window)}).second, 0);
  ASSERT_TRUE(focused_is(strip_window));
  ASSERT_EQ(d.sim({"clear_call_log"}).second, 0);
  send({"raise", "floating"});
  std::vector<int> subjects;
  EXPECT_TRUE(eventually([&] { return (subjects = raised(d)).size() >= 3 && focused_window(d) == 302; }))
      << ::testing::PrintToString(subjects);
  // The other two in the world's order, then the remembered one.
  ASSERT_EQ(subjects.size(), 3u);
  EXPECT_EQ(subjects[2], 302);
  std::sort(subjects.begin(), subjects.begin() + 2);
  EXPECT_EQ(subjects, (std::vector<int>{301, 303, 302}));

  send({"focus", "managed"});
  EXPECT_TRUE(focused_is(strip_window));
}

TEST_F(FocusCommandsE2E, NextDisplayTakesTheWindowAndThePointerAcross) {
  start("focus_commands.json");
  const int moving = focused_window(d);
  const std::optional<Frame> before = frame_of(d, moving);
  ASSERT_TRUE(before);
  send({"nextdisplay"});
  // Display 2 is 2560 wide and 1416 tall below its menu bar; the window keeps its share of the
  // width of display 1's 1920.
  const double width = std::round(before->width / 1920 * 2560);
  std::optional<Frame> after;
  EXPECT_TRUE(eventually([&] {
    after = frame_of(d, moving);
    return after && after->x >= 1920 && after->x + after->width <= 4480 && after->width == width &&
           after->height == 1416;
  })) << (after ? std::to_string(after->x) + " " + std::to_string(after->width) : "gone");
  const auto pointer = sim_answer(d, {"pointer"});
  ASSERT_TRUE(pointer);
  EXPECT_EQ(*pointer, nlohmann::json::array({3200.0, 732.0}));
  for (const Frame& f : row_windows(d)) {
    if (f.id != moving) {
      EXPECT_LT(f.x, 1920) << "window " << f.id << " stays on display 1";
    }
  }
}

// Display 2 adjoins display 1's right edge all the way down, so the row parked behind the shown
// one waits at display 1's bottom-left corner, in the edge padding. A pointer swept along display
// 1's bottom passes over what shows of it without focusing it or bringing its row back, and no
// parked window covers a shown one.
TEST_F(FocusCommandsE2E, APointerSweptAlongTheBottomLeavesTheParkedRowAlone) {
  start("focus_commands.json", kPadding);
  const std::vector<Frame> before = row_windows(d);
  send({"focus", "first"});
  ASSERT_TRUE(focused_is(before[0].id));
  send({"virtualsend", "south"});
  int focused = 0;
  ASSERT_TRUE(eventually([&] {
    focused = reported_focus();
    return row_windows(d).size() == 2 && focused != 0 && focused_window(d) == focused;
  }));
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);

  for (int x = 2; x < 1920; x += 60) {
    ASSERT_EQ(d.sim({"move_pointer", "pointer=[" + std::to_string(x) + ",1078]"}).second, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
  EXPECT_EQ(reported_focus(), focused);
  EXPECT_EQ(focused_window(d), focused);
  const std::vector<Frame> shown = row_windows(d);
  EXPECT_EQ(shown.size(), 2u) << "the shown row stays";
  const auto parked = frame_of(d, before[0].id);
  ASSERT_TRUE(parked);
  for (const Frame& f : shown)
    EXPECT_FALSE(parked->x < f.x + f.width && f.x < parked->x + parked->width && parked->y < f.y + f.height &&
                 f.y < parked->y + parked->height)
        << describe({*parked}) << " covers " << describe({f});
}

// The row's last window, mostly past the edge display 2 adjoins, waits as a sliver at display 1's
// left edge, in the edge padding: the pointer resting on that sliver leaves the focus where it is,
// in view.
TEST_F(FocusCommandsE2E, ThePointerOnASliverOfTheShownRowLeavesTheFocus) {
  start("focus_commands.json", kPadding);
  const std::vector<Frame> row = row_windows(d);
  ASSERT_LE(row[2].x + row[2].width, 5) << describe({row[2]});
  const int focused = reported_focus();
  for (const int x : {2, 3}) {
    ASSERT_EQ(d.sim({"move_pointer", "pointer=[" + std::to_string(x) + ",540]"}).second, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
  EXPECT_EQ(reported_focus(), focused);
  EXPECT_EQ(focused_window(d), focused);
}

TEST_F(FocusCommandsE2E, FocusNorthLeavesAStackForTheDisplayAbove) {
  start("focus_above.json");
  const std::vector<Frame> before = row_windows(d);
  // The last window joins the middle one's column as its lower row.
  send({"focus", "last"});
  ASSERT_TRUE(focused_is(before[2].id));
  send({"stack"});
  ASSERT_TRUE(eventually([&] {
    const auto top = frame_of(d, before[1].id);
    const auto bottom = frame_of(d, before[2].id);
    return top && bottom && top->x == bottom->x && top->y < bottom->y;
  }));
  // North climbs the stack first, then leaves it for the display above.
  send({"focus", "north"});
  ASSERT_TRUE(focused_is(before[1].id));
  send({"focus", "north"});
  EXPECT_TRUE(focused_is(401));
  const auto pointer = sim_answer(d, {"pointer"});
  ASSERT_TRUE(pointer && pointer->is_array());
  EXPECT_LT((*pointer)[1].get<double>(), 0) << "the pointer is on the display above: " << pointer->dump();
}

}  // namespace
}  // namespace drovik::e2e::focus_commands_test
