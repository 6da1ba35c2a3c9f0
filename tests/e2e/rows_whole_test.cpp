// Rows stay whole through runs of desktop changes on two displays: the active display follows the
// key window, a parked row stays parked whatever reshuffles it, a window sent to the other display
// leaves the row that held it, a row whose display went never takes a window back nor becomes
// the active row, such rows expire however quickly the display comes and goes, and a window in
// full screen stays on its space, or, left on screen, in front of the user with its row.
//
// The desktop: display 1 (1920 x 1080) with spaces 1 (shown) and 2, display 2 (1440 x 900, at
// x 1920) with space 3; 101 and 102 (Terminal) and 202 (Safari) on space 1, 103 (Terminal) on
// space 2, 201 (Safari) and 301 (Notes) on space 3; two rows per space and a padding of 8.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "refresh_pacing.h"
#include "window_rule_e2e.h"

namespace drovik::e2e::rows_whole_test {
namespace {

constexpr const char* kDesktop = "two_displays_spaces.json";
constexpr const char* kConfig = "padded_rows.toml";

class RowsWholeSteps : public WindowRuleE2E {
 protected:
  // 201 goes full screen; back on space 1, 101 is sent to row 2, which is shown; then the display
  // goes to `space`, 201 is clicked there and leaves full screen.
  void leave_full_screen_after_a_row_move(std::uint64_t space) {
    ASSERT_TRUE(focus(d, 201));
    act(d, {"enter_full_screen", "id=201"});
    ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 201; }));
    act(d, {"switch_space", "id=1"});
    ASSERT_TRUE(focus(d, 101));
    command(d, {"virtualmove", "south"});
    ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 101; }));
    act(d, {"switch_space", "id=" + std::to_string(space)});
    act(d, {"focus_window", "id=201"});
    // On a full-screen space the display does not show, 201 is focused but cannot be shown: the
    // daemon follows the focus and keeps the row the display shows.
    ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
    act(d, {"leave_full_screen", "id=201"});
  }
  // The application moves `window`, of a parked row, to x `x` (20 px aside every other time) six
  // times in quick succession: the daemon puts it back the first few times only, and once the
  // moves have stopped for a second, a last time, to where the parked row waits at the corner
  // `corner` (its display's bottom right); the window stays on `space`, `focused` keeps the focus.
  //
  // The moves and the daemon's put-backs are read on the desktop's clock, the one the daemon times
  // them by, so that however late a loaded machine takes a move in, the bound is held to the moves
  // the daemon cannot have seen a second apart.
  void keep_moving_a_parked_window(int window, int x, std::pair<int, int> corner, std::uint64_t space, int focused) {
    const std::optional<std::uint64_t> mark = call_log_end(d);
    ASSERT_TRUE(mark);
    const auto put_backs_since = [&](std::int64_t since) {
      std::vector<std::int64_t> after;
      if (const std::optional<MoveLog> moves = read_moves(d, *mark); moves && moves->sets_ns.contains(window))
        for (const std::int64_t at : moves->sets_ns.at(window))
          if (at >= since) after.push_back(at);
      return after;
    };
    // When each move was made: the desktop's clock just before it.
    std::vector<std::int64_t> moved_ns;
    for (int move = 0; move < 6; ++move) {
      const auto [now, status] = d.sim({"monotonic_now"});
      ASSERT_EQ(status, 0) << now;
      moved_ns.push_back(nlohmann::json::parse(now)["ok"].get<std::int64_t>());
      act(d,
          {"move_window", "id=" + std::to_string(window), "origin=[" + std::to_string(x + 20 * (move % 2)) + ",150]"});
      // The next move comes once the daemon has put the window back, or soon after it has let it
      // be: well within the second that makes the moves one insistent run, also in a slow build.
      eventually([&] { return !put_backs_since(moved_ns.back()).empty(); }, 300ms);
    }
    std::optional<WindowRuleView> view;
    const auto parked_again = [&] {
      view = window_rule_view(d);
      const auto frame = view ? view->frame(window) : std::nullopt;
      return frame && (frame->y >= corner.second - 100 || frame->x >= corner.first - 12);
    };
    EXPECT_TRUE(eventually(parked_again, 5s))
        << window << " stays at "
        << (view && view->frame(window) ? window_rule_detail::text(*view->frame(window)) : std::string("?"));
    EXPECT_TRUE(
        settles(d, [&](const WindowRuleView& v) { return v.space_of(window) == space && v.focused() == focused; }));

    // The daemon's position sets of the window, each the put-back of the move last made before it;
    // those a second or more after the last move are its put-back once the moves stopped.
    const std::vector<std::int64_t> sets = put_backs_since(moved_ns.front());
    constexpr std::int64_t kPauseNs = 1'000'000'000;
    const std::int64_t stopped_ns = moved_ns.back() + kPauseNs;
    // The first set after each move, none when the daemon let the window be. One a second after a
    // move is the last put-back of a run that stopped there.
    std::vector<std::optional<std::int64_t>> put_back(moved_ns.size());
    for (std::size_t move = 0; move < moved_ns.size(); ++move) {
      const std::int64_t until = std::min(move + 1 < moved_ns.size() ? moved_ns[move + 1] : stopped_ns,
                                          moved_ns[move] + kPauseNs);
      for (const std::int64_t at : sets)
        if (at >= moved_ns[move] && at < until) {
          put_back[move] = at;
          break;
        }
    }
    EXPECT_TRUE(put_back.front()) << "the first move is not put back";
    // The daemon starts its count afresh with a move it takes in more than a second after the one
    // before. It takes a move in after it was made and before it puts it back: only a move put
    // back more than a second after the one before was made can start a new count. The moves in
    // between are one run, whose put-backs the bound holds to. Under sanitizers a move can come
    // while the daemon's own put-back is still on its way, which the bound does not count; some
    // move is still left standing.
    const int bound = DROVIK_SANITIZED ? 5 : 3;
    std::size_t run_start = 0;
    int in_run = 0;
    std::size_t longest_run = 0;
    bool left_standing = false;  // in the last run
    const auto run_ends = [&](std::size_t last) {
      longest_run = std::max(longest_run, last - run_start + 1);
      EXPECT_LE(in_run, bound) << "put back " << in_run << " times in a run of moves from move " << run_start + 1
                               << " to move " << last + 1 << " (ms after the first move: made "
                               << since_first_ms(moved_ns, moved_ns) << ", put back "
                               << since_first_ms(moved_ns, sets) << ")";
    };
    for (std::size_t move = 0; move < moved_ns.size(); ++move) {
      if (move > 0 && put_back[move] && *put_back[move] - moved_ns[move - 1] > kPauseNs) {
        run_ends(move - 1);
        run_start = move;
        in_run = 0;
        left_standing = false;
      }
      in_run += put_back[move] ? 1 : 0;
      left_standing = left_standing || !put_back[move];
    }
    run_ends(moved_ns.size() - 1);
    if (longest_run <= static_cast<std::size_t>(bound))
      std::cerr << "the bound is not reached: the longest run the daemon may have seen is " << longest_run
                << " moves (ms after the first move: made " << since_first_ms(moved_ns, moved_ns) << ")\n";
    // Left where its application put it, the window goes back once the moves stopped for a second.
    if (left_standing) {
      EXPECT_TRUE(std::ranges::any_of(sets, [&](std::int64_t at) { return at >= stopped_ns; }))
          << "no put-back a second after the last move (ms after the first move: made "
          << since_first_ms(moved_ns, moved_ns) << ", put back " << since_first_ms(moved_ns, sets) << ")";
    }
  }
  static std::string since_first_ms(const std::vector<std::int64_t>& moved_ns, const std::vector<std::int64_t>& times) {
    std::string out;
    for (const std::int64_t at : times) {
      out += ' ';
      out += std::to_string((at - moved_ns.front()) / 1'000'000);
    }
    return out;
  }
  Daemon d;
};

class RowsWholeE2E : public RowsWholeSteps {
 protected:
  void SetUp() override { start(d, kDesktop, kConfig); }
};

// One display with spaces 1 and 2; 101, 102 and 201 on space 1.
class RowsOneDisplayE2E : public RowsWholeSteps {
 protected:
  void SetUp() override { start(d, "startup.json", kConfig); }
};

// Clicking a window on the other display takes the menu bar there: the daemon's active display,
// space and row go along, and back again.
TEST_F(RowsWholeE2E, TheActiveDisplayFollowsTheKeyWindow) {
  ASSERT_TRUE(focus(d, 201));
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.active_display() == 2 && v.active_space() == 3; }));
  ASSERT_TRUE(focus(d, 101));
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.active_display() == 1 && v.active_space() == 1; }));
}

// Window 201 leaves full screen while display 1 shows row 2 of space 1 (101 alone) with row 1
// (102, 202) parked: 201 is back in its row of space 3 on display 2, shown and focused, and the
// parked row stays off screen.
TEST_F(RowsWholeE2E, LeavingFullScreenShowsTheWindowsRowAndLeavesParkedRowsParked) {
  leave_full_screen_after_a_row_move(3);
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) {
    return v.focused() == 201 && v.space_of(201) == 3 && v.active_display() == 2;
  }));
}

// On one display 201 leaves full screen from its full-screen space 3, shown, while its own row 1
// (102) is parked behind row 2 (101): row 1 is shown again with 201 back in it, and 201 keeps the
// focus.
TEST_F(RowsOneDisplayE2E, LeavingFullScreenShowsTheWindowsParkedRow) {
  leave_full_screen_after_a_row_move(3);
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) {
    if (v.focused() != 201 || v.space_of(201) != 1) return false;
    for (const auto& row : v.state["virtual_workspaces"])
      for (const auto& w : row["windows"])
        if (w.value("window_id", 0) == 201) return row.value("active", false);
    return false;
  }));
}

// A window of a parked row dragged onto the other display joins the row shown there; the row it
// left stays parked behind the one shown on display 1.
TEST_F(RowsWholeE2E, AWindowDraggedOutOfAParkedRowLeavesItParked) {
  ASSERT_TRUE(focus(d, 101));
  command(d, {"virtualmove", "south"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 101; }));
  act(d, {"move_window", "id=102", "origin=[2100,100]"});
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.space_of(102) == 3 && v.focused() == 101; }));
}

// The application moves a window of the parked row into view on display 1: it goes back to the
// parked row's place, and display 1 lays out the shown row alone.
TEST_F(RowsWholeE2E, AWindowItsApplicationMovesOutOfAParkedRowGoesBack) {
  ASSERT_TRUE(focus(d, 101));
  command(d, {"virtualmove", "south"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 101; }));
  act(d, {"move_window", "id=102", "origin=[600,150]"});
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) {
    const auto frame = v.frame(102);
    return v.focused() == 101 && v.space_of(102) == 1 && frame && (frame->y >= 980 || frame->x >= 1908);
  }));
}

// The application moves 102, of the shown row, so that it reaches onto display 2 with its centre
// still on display 1: it goes back into its column, drawn on display 1 alone.
TEST_F(RowsWholeE2E, AWindowItsApplicationMovesAcrossTheDisplaysEdgeGoesBack) {
  ASSERT_TRUE(focus(d, 101));
  act(d, {"move_window", "id=102", "origin=[1500,147]"});
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) {
    const auto frame = v.frame(102);
    return v.focused() == 101 && v.space_of(102) == 1 && frame && frame->right() <= 1920;
  }));
}

// The application moves 102, of the parked row, into view six times in quick succession: the
// daemon puts it back the first few times, then leaves it where its application keeps putting
// it, in its row, rather than trade moves with it for as long as it goes on; once the moves have
// stopped, it puts 102 back a last time, off the shown row.
TEST_F(RowsWholeE2E, AWindowItsApplicationKeepsMovingIsPutBackAFewTimesOnly) {
  ASSERT_TRUE(focus(d, 101));
  command(d, {"virtualmove", "south"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 101; }));
  keep_moving_a_parked_window(102, 600, {1920, 1080}, 1, 101);
}

// The same on display 2 while display 1 is the active one: 201, parked behind 301's row, goes
// back to display 2's corner.
TEST_F(RowsWholeE2E, AWindowItsApplicationKeepsMovingOnTheDisplayNotActiveIsPutBackAFewTimesOnly) {
  ASSERT_TRUE(focus(d, 301));
  command(d, {"virtualmove", "south"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 301; }));
  ASSERT_TRUE(focus(d, 101));
  keep_moving_a_parked_window(201, 2300, {3360, 900}, 3, 101);
}

// `window nextdisplay` while the shown row is empty and the desktop keeps the focus on 102,
// parked with row 1: 102 leaves row 1 for display 2's row, taking the focus along.
TEST_F(RowsWholeE2E, NextDisplayTakesTheFocusedWindowFromTheRowThatHoldsIt) {
  ASSERT_TRUE(focus(d, 102));
  command(d, {"virtual", "south"});
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
  command(d, {"nextdisplay"});
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) {
    return v.space_of(102) == 3 && v.focused() == 102 && v.active_display() == 2;
  }));
}

// Display 2 goes while 201 and 301 are minimised: their rows are orphans. Restored, 201 joins the
// row shown on display 1, where the desktop puts it; clicked, it is focused there.
TEST_F(RowsWholeE2E, AWindowRestoredAfterItsDisplayWentJoinsAShownRow) {
  ASSERT_TRUE(focus(d, 101));
  act(d, {"minimize_window", "id=201"});
  act(d, {"minimize_window", "id=301"});
  act(d, {"remove_display", "id=2", "spaces_last=true"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.active_display() == 1; }));
  act(d, {"restore_window", "id=201"});
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.space_of(201) == 1 && v.active_space() == 1; }));
  ASSERT_TRUE(focus(d, 201));
  EXPECT_TRUE(settles(d, [](const WindowRuleView& v) { return v.active_display() == 1 && v.active_space() == 1; }));
}

// `window nextdisplay` while 101 is in full screen: macOS moves no window out of its full-screen
// space, so 101 stays there, filling display 1, in the row of that space.
TEST_F(RowsWholeE2E, NextDisplayLeavesAWindowInFullScreenOnItsSpace) {
  ASSERT_TRUE(focus(d, 101));
  act(d, {"enter_full_screen", "id=101"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 101; }));
  command(d, {"nextdisplay"});
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"}).second, 0);
  const auto listed_space = [](const WindowRuleView& v) {
    for (const auto& w : v.windows)
      if (w["id"] == 101) return w["space"].get<std::uint64_t>();
    return std::uint64_t{0};
  };
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) {
    const auto frame = v.frame(101);
    return v.focused() == 101 && v.space_of(101) == listed_space(v) && frame &&
           window_rule_detail::text(*frame) == "[0, 0, 1920, 1080]";
  }));
}

// Display 2 is unplugged and plugged back five times, 50 ms apart, in both orders of report: each
// time its space goes and a new one comes. Once the orphans' 30 s are over, the daemon lists rows
// only of spaces the desktop has.
TEST_F(RowsWholeE2E, RowsOfSpacesThatWentInQuickReplugsExpire) {
  ASSERT_TRUE(focus(d, 101));
  for (int cycle = 0; cycle < 5; ++cycle) {
    act(d, {"remove_display", "id=2", cycle % 2 == 0 ? "spaces_last=true" : "spaces_last=false"});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    act(d, {"add_display", "id=2", "bounds=[1920,0,1440,900]", "menu_bar_height=24"});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(settles(d));
  std::this_thread::sleep_for(std::chrono::seconds(31));
  const auto stale = [](const WindowRuleView& v) {
    std::set<std::uint64_t> listed, kept;
    for (const auto& display : v.displays)
      for (const auto& space : display["spaces"]) listed.insert(space.get<std::uint64_t>());
    for (const auto& row : v.state["virtual_workspaces"]) kept.insert(row["native_workspace_id"].get<std::uint64_t>());
    std::string out;
    for (const std::uint64_t space : kept)
      if (!listed.contains(space)) out += " " + std::to_string(space);
    return out;
  };
  std::string left;
  EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) { return (left = stale(v)).empty(); }))
      << "rows of spaces the desktop no longer has:" << left;
}

}  // namespace
}  // namespace drovik::e2e::rows_whole_test
