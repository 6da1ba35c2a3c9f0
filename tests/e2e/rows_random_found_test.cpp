// Rows kept whole through what the randomized desktop found: while one display shows a window in
// full screen, a window that appears on the other display's space, and the windows the desktop
// moves off an unplugged display, are each in a row of the space the desktop lists them on; so is
// a window that comes back, from full screen or the Dock, after spaces changed around it; and the
// active row is always of a space its display shows. A window its application moves across a
// display's edge without the desktop taking it to the other display's space stays in its row, and
// clicks soon after a focus command are not taken for a refused focus.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "window_rule_e2e.h"

namespace drovik::e2e::rows_random_found_test {
namespace {

using nlohmann::json;

// The space of the row that holds `id` in `query state`, none when no row holds it.
std::optional<std::uint64_t> row_space(const Daemon& d, int id) {
  const auto run = d.query();
  const json state = json::parse(run.out, nullptr, false);
  if (run.status != 0 || !state.is_object()) return std::nullopt;
  for (const json& row : state["virtual_workspaces"])
    for (const json& w : row["windows"])
      if (w["window_id"] == id) return row["native_workspace_id"].get<std::uint64_t>();
  return std::nullopt;
}

// The space the desktop lists `id` on.
std::optional<std::uint64_t> desktop_space(const Daemon& d, int id) {
  const auto [text, status] = d.sim({"window", "id=" + std::to_string(id)});
  const json answer = json::parse(text, nullptr, false);
  if (status != 0 || !answer.is_object() || !answer.contains("ok")) return std::nullopt;
  return answer["ok"]["space"].get<std::uint64_t>();
}

class FullScreenElsewhereE2E : public ::testing::Test {
 protected:
  // Display 1 shows 202 in full screen, display 2 its space 3 with 201 and 301.
  void SetUp() override {
    d.use_config("random_desktop.toml");
    d.start({}, Daemon::desktop("random_desktop.json"));
    ASSERT_TRUE(d.wait_ready());
    ASSERT_TRUE(eventually([&] { return row_space(d, 301) == 3u; }, 20s));
    for (const char* step : {"focus_window", "enter_full_screen"}) ASSERT_EQ(d.sim({step, "id=202"}).second, 0);
    ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=150"}).second, 0);
  }

  // Whether each window comes to be in a row of the space the desktop lists it on.
  ::testing::AssertionResult filed_on_their_spaces(const std::vector<int>& ids) {
    for (const int id : ids) {
      std::optional<std::uint64_t> row, listed;
      if (!eventually([&] { return (row = row_space(d, id)) && (listed = desktop_space(d, id)) && *row == *listed; }))
        return ::testing::AssertionFailure() << "window " << id << " is in a row of space " << row.value_or(0)
                                             << ", the desktop lists it on space " << listed.value_or(0);
    }
    return ::testing::AssertionSuccess();
  }

  Daemon d;
};

TEST_F(FullScreenElsewhereE2E, AWindowOpenedOnTheOtherDisplayJoinsARowOfItsSpace) {
  const auto [id, status] = d.sim({"open_window", "pid=503", "title=new", "frame=[2100,100,500,400]", "space=3"});
  ASSERT_EQ(status, 0);
  const int opened = json::parse(id, nullptr, false).value("ok", 0);
  EXPECT_TRUE(filed_on_their_spaces({opened}));
}

TEST_F(FullScreenElsewhereE2E, TheWindowsOfAnUnpluggedDisplayJoinARowOfTheirNewSpace) {
  ASSERT_EQ(d.sim({"remove_display", "id=2"}).second, 0);
  EXPECT_TRUE(filed_on_their_spaces({201, 301}));
}

// The randomized desktop's rule beyond window_rule.h: every window in a row of the space the
// desktop lists it on, and the active row of the space the active display shows.
class ListedSpaceE2E : public WindowRuleE2E {
 protected:
  void SetUp() override { start(d, "random_desktop.json", "random_desktop.toml"); }

  // One desktop event, then quiet.
  void step(const std::vector<std::string>& args) {
    act(d, args);
    ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=150", "timeout_ms=10000"}).second, 0);
  }

  // The windows in a row of another space than the one the desktop lists them on, one line each.
  static std::string misfiled(const WindowRuleView& v) {
    std::string out;
    for (const json& w : v.windows) {
      const int id = w["id"].get<int>();
      const std::uint64_t row = v.space_of(id), listed = w["space"].get<std::uint64_t>();
      if (row != 0 && row != listed)
        out += "window " + std::to_string(id) + " is in a row of space " + std::to_string(row) + ", listed on space " +
               std::to_string(listed) + "\n";
    }
    return out;
  }
  static bool active_row_shown(const WindowRuleView& v) {
    for (const json& display : v.displays)
      if (display["id"] == v.active_display()) return display["current_space"] == v.active_space();
    return false;
  }

  // Waits for the rule, the filing and `expected` on one view. With `focus_hidden` the desktop
  // keeps the focus on a window of a space no display shows, where macOS would pass it on: the
  // daemon rightly names none, and the rule's focus lines are passed over.
  ::testing::AssertionResult filed(const Expected& expected, bool focus_hidden = false) {
    std::optional<WindowRuleView> view;
    std::string why;
    const bool met = eventually(
        [&] {
          view = window_rule_view(d);
          if (!view) return false;
          why.clear();
          std::istringstream lines(view->breaches());
          for (std::string line; std::getline(lines, line);)
            if (!focus_hidden || !(line.starts_with("focus:") || line.starts_with("the focused window")))
              why += line + "\n";
          why += misfiled(*view);
          if (!active_row_shown(*view))
            why += "the active row is of space " + std::to_string(view->active_space()) + ", not the one display " +
                   std::to_string(view->active_display()) + " shows\n";
          return why.empty() && expected(*view);
        },
        30s);
    if (met) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (why.empty() ? "the expectation is not met\n" : why)
                                         << (view ? view->state.dump() : "");
  }

  Daemon d;
};

// 202 leaves full screen after the space it came from went while display 1 showed space 2: the
// desktop puts it on space 2, a desktop of its display, and it joins a row of space 2, whatever
// happened in between.
struct LeaveCase {
  const char* name;
  std::vector<std::vector<std::string>> between;  // after the destroy, before the leave
  bool focus_hidden;                              // the desktop's focus is on a space no display shows
  bool (*expected)(const WindowRuleView&);
};

class LeavingFullScreenE2E : public ListedSpaceE2E, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(LeavingFullScreenE2E, AfterItsSpaceWentTheWindowJoinsItsListedSpace) {
  const LeaveCase& c = GetParam();
  ASSERT_TRUE(focus(d, 202));
  step({"enter_full_screen", "id=202"});
  step({"switch_space", "id=2"});
  step({"destroy_space", "id=1"});
  for (const auto& args : c.between) step(args);
  step({"leave_full_screen", "id=202"});
  EXPECT_TRUE(filed(c.expected, c.focus_hidden));
}

INSTANTIATE_TEST_SUITE_P(
    ListedSpace, LeavingFullScreenE2E,
    ::testing::Values(
        // Display 1 went on to a new space: the row of space 2 stays parked behind it.
        LeaveCase{"DisplayGoneOnToANewSpace",
                  {{"create_space", "display=1"}, {"switch_space", "id=5"}},
                  true,
                  [](const WindowRuleView& v) { return v.space_of(202) == 2 && v.active_space() == 5; }},
        // A focus report on 202 made its full-screen row the active one: no other row is.
        LeaveCase{"ItsFullScreenRowActive",
                  {{"focus_window", "id=103"}, {"focus_window", "id=202"}},
                  false,
                  [](const WindowRuleView& v) { return v.space_of(202) == 2 && v.focused() == 202; }}),
    [](const ::testing::TestParamInfo<LeaveCase>& info) { return info.param.name; });

// 103 is restored from the Dock after its space went and display 1 went on to a new space: the
// desktop shows space 1, where it put 103, and 103 joins a row of space 1.
TEST_F(ListedSpaceE2E, AWindowRestoredAfterItsSpaceWentJoinsItsListedSpace) {
  step({"minimize_window", "id=103"});
  step({"destroy_space", "id=2"});
  step({"create_space", "display=1"});
  step({"switch_space", "id=4"});
  step({"restore_window", "id=103"});
  EXPECT_TRUE(filed([](const WindowRuleView& v) { return v.space_of(103) == 1; }));
}

// Display 1 shows 202 in full screen when display 2 is unplugged and plugged back at once, and
// 202's application opens a window on display 2's new space before the daemon has looked at the
// displays again: the window joins a row of that space, not the full-screen row, and has the
// focus there.
TEST_F(ListedSpaceE2E, AWindowOpenedOnADisplayJustPluggedInJoinsARowOfItsSpace) {
  ASSERT_TRUE(focus(d, 202));
  step({"enter_full_screen", "id=202"});
  act(d, {"remove_display", "id=2"});
  act(d, {"add_display", "id=2", "bounds=[1920,0,1440,900]", "menu_bar_height=24"});
  const auto displays = window_rule_detail::sim_ok(d, {"displays"});
  ASSERT_TRUE(displays);
  std::uint64_t space = 0;
  for (const json& display : *displays)
    if (display["id"] == 2) space = display["current_space"].get<std::uint64_t>();
  const auto [id, status] =
      d.sim({"open_window", "pid=502", "title=new", "frame=[2100,100,500,400]", "space=" + std::to_string(space)});
  ASSERT_EQ(status, 0) << id;
  const int opened = json::parse(id, nullptr, false).value("ok", 0);
  EXPECT_TRUE(filed([&](const WindowRuleView& v) {
    return v.space_of(opened) == space && v.space_of(202) != space && v.focused() == opened;
  }));
}

// The space that holds the focused 103 goes while display 1 shows a new space: 103 moves to
// space 1, which no display shows, and its row stays parked; the active row is space 4's.
TEST_F(ListedSpaceE2E, AFocusedWindowsSpaceDestroyedBehindTheShownOneLeavesTheShownRowActive) {
  step({"switch_space", "id=2"});
  ASSERT_TRUE(focus(d, 103));
  step({"create_space", "display=1"});
  step({"switch_space", "id=4"});
  step({"destroy_space", "id=2"});
  EXPECT_TRUE(filed([](const WindowRuleView& v) { return v.space_of(103) == 1 && v.active_space() == 4; }, true));
}

// Whether a row holds the window in a column (a floating window is listed without one).
bool tiled(const WindowRuleView& v, int id) {
  for (const json& row : v.state["virtual_workspaces"])
    for (const json& w : row["windows"])
      if (w["window_id"] == id) return w.value("column", json()).is_number();
  return false;
}

// 202 takes the focus from a focus command, then the user clicks 201, of the same application,
// on the other display, twice, while the daemon would still check that 202 took the focus: the
// focus stays on 201 and 202 in its row, not taken for a window that refuses the focus.
TEST_F(ListedSpaceE2E, ClicksAfterAFocusCommandAreNotTakenForARefusal) {
  ASSERT_TRUE(focus(d, 101));
  command(d, {"focus", "first"});
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=40", "timeout_ms=2000"}).second, 0);
  act(d, {"focus_window", "id=201"});
  std::this_thread::sleep_for(500ms);
  act(d, {"focus_window", "id=201"});
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(
      filed([](const WindowRuleView& v) { return v.focused() == 201 && tiled(v, 202) && v.space_of(202) == 1; }));
}

// Display 2 shows 201 in full screen when the application of 301, in the parked row 2 of space 1,
// moves it so that most of it lies on display 2: the desktop keeps it on space 1, so it stays in
// its row and goes back to its place there, at display 1's bottom-right corner below display 2;
// the focus stays with 201.
TEST_F(ListedSpaceE2E, AParkedWindowMovedOntoAFullScreenDisplayGoesBackToItsPlace) {
  step({"move_window", "id=301", "origin=[100,100]"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.space_of(301) == 1; }));
  ASSERT_TRUE(focus(d, 301));
  command(d, {"virtualsend", "south"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() != 301; }));
  step({"focus_window", "id=201"});
  step({"enter_full_screen", "id=201"});
  ASSERT_TRUE(filed([](const WindowRuleView& v) { return v.focused() == 201; }));
  step({"move_window", "id=301", "origin=[1700,100]"});
  EXPECT_TRUE(filed([](const WindowRuleView& v) {
    const auto frame = v.frame(301);
    return v.space_of(301) == 1 && tiled(v, 301) && v.focused() == 201 && frame && frame->x >= 1908 &&
           frame->x < 1920 && frame->y >= 900;
  }));
}

}  // namespace
}  // namespace drovik::e2e::rows_random_found_test
