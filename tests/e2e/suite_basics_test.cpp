// The window manager's main job as a user meets it, on the suite's desktop (Terminal's 101 and
// 102, Safari's 201 and 202 and Notes' 301 on space 1 of two) with configs/basics.toml: start-up,
// a clean stop, commands, windows opened, closed and minimised, an application's launch and quit,
// typed chords and a swipe. Every step ends when the row, the focus and the layout facts hold.

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop_view.h"
#include "fixture.h"
#include "suite.h"

namespace drovik::e2e::suite_basics_test {
namespace {

using nlohmann::json;

constexpr const char* kDesktop = "basics.json";
// Option held: the mask and the left key's device bit.
constexpr const char* kLeftOption = "flags=524320";

std::vector<int> inserted_after(std::vector<int> ids, int after, int id) {
  const auto at = std::find(ids.begin(), ids.end(), after);
  ids.insert(at == ids.end() ? ids.end() : at + 1, id);
  return ids;
}

std::vector<int> without(std::vector<int> ids, int id) {
  std::erase(ids, id);
  return ids;
}

class SuiteBasics : public SuiteE2E {
 protected:
  // Minimises `window` of the row `ids` and restores it: the row closes the gap and takes the
  // window back at its column, and `focused` keeps the focus and stays in view all along.
  void minimise_and_restore(const std::vector<int>& ids, int window, int focused) {
    ASSERT_EQ(d.sim({"minimize_window", "id=" + std::to_string(window)}).second, 0);
    EXPECT_EQ(settles(without(ids, window), focused), "");
    ASSERT_EQ(d.sim({"restore_window", "id=" + std::to_string(window)}).second, 0);
    EXPECT_EQ(settles(ids, focused), "");
  }
};

TEST_F(SuiteBasics, StartUpManagesEveryWindowOfTheShownSpaceInRowOneLaidOut) {
  const ActiveRow row = start(kDesktop, 5);
  EXPECT_EQ(std::set<int>(row.ids.begin(), row.ids.end()), (std::set<int>{101, 102, 201, 202, 301}));
  EXPECT_EQ(settles(row.ids), "");

  const auto state = json::parse(d.query().out, nullptr, false);
  ASSERT_TRUE(state.is_object());
  std::set<std::string> applications;
  for (const json& workspace : state["virtual_workspaces"]) {
    if (!workspace.value("active", false)) continue;
    EXPECT_EQ(workspace["number"], 1);
    for (const json& w : workspace["windows"]) {
      EXPECT_EQ(w["floating"], false) << w.dump();
      applications.insert(w["app_name"].get<std::string>());
    }
  }
  EXPECT_EQ(applications, (std::set<std::string>{"Terminal", "Safari", "Notes"}));
}

TEST_F(SuiteBasics, SigtermEndsWithStatusZeroEveryWindowOnADisplayAndTheSessionSaved) {
  const fs::path exit_windows = d.root() / "exit-windows.json";
  const ActiveRow row = start(kDesktop, 5, "basics.toml", {"DROVIK_SIM_EXIT_WINDOWS=" + exit_windows.string()});
  // Parked windows stand at the display's edge, mostly outside it.
  ASSERT_EQ(settles(row.ids), "");
  const auto frames = frames_of(d, row.ids);
  ASSERT_TRUE(frames && std::ranges::any_of(*frames, [](const Frame& f) { return f.x + f.width > 1920; }))
      << "no window stands outside the display before the stop";
  ASSERT_EQ(stop(), 0);

  const json windows = json::parse(read_file(exit_windows), nullptr, false);
  ASSERT_TRUE(windows.is_object() && windows.contains("ok")) << read_file(exit_windows);
  ASSERT_EQ(windows["ok"].size(), 5u);
  for (const json& w : windows["ok"]) {
    const json& f = w["frame"];
    const double x = f[0].get<double>(), y = f[1].get<double>(), width = f[2].get<double>(), height = f[3].get<double>();
    EXPECT_TRUE(x >= 0 && y >= 0 && x + width <= 1920 && y + height <= 1080) << w.dump();
  }

  // The session names the row's columns in order.
  const json session = json::parse(read_file(d.root() / "state/drovik/state.json"), nullptr, false);
  ASSERT_TRUE(session.is_object()) << read_file(d.root() / "state/drovik/state.json");
  std::vector<int> saved;
  for (const json& workspace : session["workspaces"])
    if (workspace["workspace_id"] == 1)
      for (const json& column : workspace["strips"][0]["columns"]) saved.push_back(column["Single"]["window_id"].get<int>());
  EXPECT_EQ(saved, row.ids);
}

TEST_F(SuiteBasics, FocusSwapAndSizingCommandsMoveTheFocusAndTheFrames) {
  const ActiveRow start_row = start(kDesktop, 5);
  std::vector<int> ids = start_row.ids;
  const LayoutArea area;
  send({"window", "focus", "first"});
  ASSERT_EQ(settles(ids, ids[0]), "");
  send({"window", "focus", "east"});
  ASSERT_EQ(settles(ids, ids[1]), "");
  send({"window", "focus", "east"});
  ASSERT_EQ(settles(ids, ids[2]), "");

  const int moving = ids[2];
  send({"window", "swap", "west"});
  std::swap(ids[1], ids[2]);
  ASSERT_EQ(settles(ids, moving), "");

  // Resizing steps to a wider preset width of the usable area.
  const double before = frame_of(d, moving)->width;
  send({"window", "resize"});
  std::optional<Frame> now;
  EXPECT_TRUE(eventually([&] {
    now = frame_of(d, moving);
    return now && now->width > before &&
           std::ranges::any_of(std::vector{0.25, 0.5, 0.75},
                               [&](double preset) { return now->width == std::round(preset * area.width()); });
  })) << (now ? now->width : -1);
  EXPECT_EQ(settles(ids, moving), "");

  send({"window", "center"});
  EXPECT_TRUE(eventually([&] {
    now = frame_of(d, moving);
    return now && std::abs(now->x + now->width / 2 - (area.left + area.right) / 2) <= 1;
  })) << (now ? now->x : -1);
  EXPECT_EQ(settles(ids, moving), "");

  send({"window", "fullwidth"});
  EXPECT_TRUE(eventually([&] {
    now = frame_of(d, moving);
    return now && now->x == area.left && now->width == area.width();
  })) << (now ? describe({*now}) : "gone");
  EXPECT_EQ(settles(ids, moving), "");
}

TEST_F(SuiteBasics, AnOpenedWindowJoinsBesideTheFocusAndClosedOrMinimisedOnesLeaveNoGap) {
  const ActiveRow row = start(kDesktop, 5);
  const int focus = row.focused;
  // The user opens another window of the focused window's application.
  const auto focused_window = sim_answer(d, {"window", "id=" + std::to_string(focus)});
  ASSERT_TRUE(focused_window);
  const std::string pid = "pid=" + (*focused_window)["pid"].dump();
  const int opened = answered_id(d.sim({"open_window", pid, "title=new", "frame=[300,300,640,480]"}));
  ASSERT_NE(opened, 0);
  ASSERT_EQ(settles(inserted_after(row.ids, focus, opened), opened), "");

  ASSERT_EQ(d.sim({"close_window", "id=" + std::to_string(opened)}).second, 0);
  ASSERT_EQ(settles(row.ids), "");

  // The window right of the focused one is minimised and restored to its column.
  const int focused_now = active_row(d)->focused;
  const auto at = std::ranges::find(row.ids, focused_now);
  ASSERT_TRUE(at != row.ids.end() && at + 1 != row.ids.end());
  minimise_and_restore(row.ids, *(at + 1), focused_now);
}

TEST_F(SuiteBasics, AWindowLeftOfTheFocusedOneMinimisedAndRestoredLeavesTheFocusedOneInView) {
  const ActiveRow row = start(kDesktop, 5);
  // A window and its left neighbour of another application: restoring the neighbour does not
  // take the focus from the window's application.
  const auto pid_of = [&](int id) {
    const auto window = sim_answer(d, {"window", "id=" + std::to_string(id)});
    return window ? (*window)["pid"].get<int>() : 0;
  };
  std::size_t at = 1;
  while (at < row.ids.size() && pid_of(row.ids[at - 1]) == pid_of(row.ids[at])) ++at;
  ASSERT_LT(at, row.ids.size());
  const int focused = row.ids[at];

  // Full width, the focused window is pushed out of view by any column put back in front of it.
  ASSERT_EQ(d.sim({"focus_window", "id=" + std::to_string(focused)}).second, 0);
  ASSERT_EQ(settles(row.ids, focused), "");
  send({"window", "fullwidth"});
  ASSERT_EQ(settles(row.ids, focused), "");
  minimise_and_restore(row.ids, row.ids[at - 1], focused);
}

TEST_F(SuiteBasics, ARowIsLaidOutAgainWhenItsDisplayChangesResolution) {
  const ActiveRow row = start(kDesktop, 5);
  ASSERT_EQ(settles(row.ids), "");
  struct Case {
    const char* bounds;
    LayoutArea area;
  };
  // The menu bar of 24 and the edge padding of 8 on every side.
  const Case cases[] = {
      {"bounds=[0,0,1440,900]", {0, 1440, 8, 32, 1432, 892, 5}},
      {"bounds=[0,0,2560,1440]", {0, 2560, 8, 32, 2552, 1432, 5}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(d.sim({"set_display_bounds", "id=1", c.bounds}).second, 0);
    layout_area = c.area;
    EXPECT_EQ(settles(row.ids), "") << c.bounds;
  }
}

TEST_F(SuiteBasics, AnApplicationLaunchedWithTwoWindowsJoinsTheRowAndLeavesWhenItQuits) {
  const ActiveRow row = start(kDesktop, 5);
  const int pid = answered_id(d.sim({"launch_application", "name=Mail", "bundle_id=com.example.mail",
                                     R"(windows=[{"id": 601, "title": "inbox"}, {"id": 602, "title": "draft"}])"}));
  ASSERT_NE(pid, 0);
  ASSERT_EQ(d.sim({"activate_application", "pid=" + std::to_string(pid)}).second, 0);
  std::optional<ActiveRow> now;
  ASSERT_TRUE(eventually([&] {
    now = active_row(d);
    return now && now->ids.size() == 7 && std::ranges::count(now->ids, 601) == 1 && std::ranges::count(now->ids, 602) == 1;
  }, 20s)) << ::testing::PrintToString(now ? now->ids : std::vector<int>{});
  // The windows there before keep their order.
  EXPECT_EQ(without(without(now->ids, 601), 602), row.ids);
  EXPECT_EQ(settles(now->ids), "");

  ASSERT_EQ(d.sim({"quit_application", "pid=" + std::to_string(pid)}).second, 0);
  EXPECT_EQ(settles(row.ids, std::nullopt, 20s), "");
}

TEST_F(SuiteBasics, ABoundChordMovesTheFocusAndAnUnboundOneReachesTheApplication) {
  const ActiveRow row = start(kDesktop, 5);
  send({"window", "focus", "first"});
  ASSERT_EQ(settles(row.ids, row.ids[0]), "");
  ASSERT_EQ(d.sim({"clear_input_log"}).second, 0);

  // Option-L and Option-H are bound to the focus east and west, Option-J to nothing.
  struct Case {
    const char* key;
    const char* fate;
    int focused;
  };
  const Case cases[] = {{"key_code=37", "swallowed", row.ids[1]},
                        {"key_code=37", "swallowed", row.ids[2]},
                        {"key_code=4", "swallowed", row.ids[1]},
                        {"key_code=38", "delivered", row.ids[1]}};
  std::size_t pressed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(d.sim({"press_key", c.key, kLeftOption}).second, 0);
    ++pressed;
    // The desktop logs a key once the daemon's tap has passed it on or swallowed it.
    std::optional<nlohmann::json> log;
    ASSERT_TRUE(eventually([&] {
      log = sim_answer(d, {"input_log"});
      return log && log->size() >= pressed;
    }));
    EXPECT_EQ(log->back(), "key_down " + std::string(c.key).substr(9) + " flags=0x80020 " + c.fate);
    EXPECT_EQ(settles(row.ids, c.focused), "");
  }
}

TEST_F(SuiteBasics, AThreeFingerSwipeScrollsTheStripWhichComesToRestWithNoWindowLost) {
  const ActiveRow row = start(kDesktop, 5);
  send({"window", "focus", "first"});
  ASSERT_EQ(settles(row.ids, row.ids[0]), "");
  const std::vector<Frame> before = *frames_of(d, row.ids);

  // The fingers move left: the strip follows them, showing columns further right.
  ASSERT_EQ(d.sim({"swipe", "fingers=3", "travel=-0.5", "steps=10"}).second, 0);
  std::optional<std::vector<Frame>> after;
  ASSERT_TRUE(eventually([&] {
    after = frames_of(d, row.ids);
    return after && (*after)[0].x < before[0].x;
  })) << "the strip did not move\n" << describe(before);

  // At rest the row keeps its windows in order, shown side by side or parked, and the focus on
  // one that shows; the inertia decides where the strip stops.
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
  focus_view = FocusView::Shown;
  EXPECT_EQ(settles(row.ids), "");
  const auto rested = frames_of(d, row.ids);
  ASSERT_TRUE(rested);
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
  EXPECT_EQ(describe(*frames_of(d, row.ids)), describe(*rested)) << "the strip still moves";
}

}  // namespace
}  // namespace drovik::e2e::suite_basics_test
