// A display re-arranged while the row on it glides: the row keeps its place on its display, its
// glide goes on from there or stops there, and every window stays in its row, whether the display
// was moved or pushed aside by its neighbour's new size, and whether the user had turned to the
// other display first.
//
// glide_two_displays.json: two 1920 x 1080 displays side by side, each with two spaces; five
// 700-wide windows in the row of each display's first space, Terminal's 105-101 on display 1 and
// Safari's 205-201 on display 2, first to last. random_desktop.toml: an edge padding of 8,
// three-finger swipes; focus follows the mouse.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drawn_row.h"
#include "window_rule_e2e.h"

namespace drovik::e2e::moved_display_glide_test {
namespace {

using Steps = std::vector<std::vector<std::string>>;

constexpr double kPadding = 8;
// How much longer than another the same glide may run: its length varies by some tens of points
// from one run to the next with the frames' timing.
constexpr double kGlideSpread = 100;

// Where the display lays its rows out, across, as the desktop has it now.
std::optional<std::pair<double, double>> usable(const WindowRuleView& v, int display) {
  for (const auto& d : v.displays) {
    if (d["id"] != display) continue;
    const window_rule_detail::Rect bounds = window_rule_detail::rect(d["bounds"]);
    return std::pair{bounds.x + kPadding, bounds.right() - kPadding};
  }
  return std::nullopt;
}

// Every row the daemon files, as "space 3 row 1: 205 204 203 202 201".
std::string rows_text(const WindowRuleView& v) {
  std::string out;
  for (const auto& row : v.state["virtual_workspaces"]) {
    out += "\n  space ";
    out += std::to_string(row["native_workspace_id"].get<int>());
    out += " row ";
    out += std::to_string(row["number"].get<int>());
    out += ":";
    for (const int id : row_of(v, row["windows"].empty() ? 0 : row["windows"][0]["window_id"].get<int>()))
      out.append(" ").append(std::to_string(id));
  }
  return out;
}

class MovedDisplayGlideE2E : public WindowRuleE2E {
 protected:
  void SetUp() override {
    start(d, "glide_two_displays.json", "random_desktop.toml");
    const auto view = window_rule_view(d);
    ASSERT_TRUE(view);
    rows = {row_of(*view, 101), row_of(*view, 201)};
    ASSERT_EQ(rows[0], (std::vector<int>{105, 104, 103, 102, 101}));
    ASSERT_EQ(rows[1], (std::vector<int>{205, 204, 203, 202, 201}));
    pitch = column_pitch(*view, 101, *usable(*view, 1));
    ASSERT_GE(pitch, 600) << view->windows.dump();
  }

  // A swipe of display 2's row to the right: the row brought to where `away`, then `toward` came
  // into view, the pointer resting at `pointer`.
  struct Swipe {
    int away, toward;
    const char* pointer;
  };

  // Where the row's origin stood from display 2's left padding before the swipe and once quiet
  // after it, and what is wrong with either display's row then: a window gone from its row, a
  // row past its ends.
  struct Glide {
    std::optional<double> before, after;
    std::string faults;
  };

  // The swipe, `first` done just before it and `during` at once after it.
  Glide glide(const Swipe& swipe, const Steps& first, const Steps& during) {
    Glide out;
    const auto origin = [&](const WindowRuleView& v, std::string& faults) -> std::optional<double> {
      std::optional<double> origin;
      for (int display : {1, 2}) {
        const int member = rows[display - 1].back();
        if (row_of(v, member) != rows[display - 1])
          faults += "display " + std::to_string(display) + "'s row is not whole:" + rows_text(v) + "\n";
        const auto across = usable(v, display);
        if (!across) return std::nullopt;
        const DrawnRow row = drawn_row(v, member, *across, pitch, "the row of display " + std::to_string(display));
        if (!row.fault.empty()) faults += row.fault + "\n";
        if (display == 2 && row.origin) origin = *row.origin - across->first;
      }
      return origin;
    };
    if (!focus(d, swipe.away) || !focus(d, swipe.toward)) return {std::nullopt, std::nullopt, "no focus"};
    act(d, {"move_pointer", swipe.pointer});
    (void)d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=10000"});
    std::optional<WindowRuleView> view = window_rule_view(d);
    if (!view) return {std::nullopt, std::nullopt, "the desktop or the daemon does not answer"};
    out.before = origin(*view, out.faults);
    for (const auto& step : first) act(d, step);
    act(d, {"swipe", "fingers=3", "travel=0.08", "interval_ms=8"});
    for (const auto& step : during) act(d, step);
    // Past the time displays take to settle.
    (void)d.sim({"wait_quiet", "quiet_ms=600", "timeout_ms=10000"});
    view = window_rule_view(d);
    if (!view) return {out.before, std::nullopt, "the desktop or the daemon does not answer"};
    out.after = origin(*view, out.faults);
    return out;
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "---- the daemon's log\n" << d.stderr_text() << "---- end of the log\n";
  }

  Daemon d;
  double pitch = 0;
  std::vector<std::vector<int>> rows;  // of display 1 and 2, as started
};

// Each swipe of display 2's row with nothing else happening, then with a display change at once
// after it (alone and after the OS focused a window of display 1) or just before it. The row keeps
// its place on its display: it ends the swipe's way from where it stood, no further than the glide
// alone (its glide goes on, or stops where the change found it), within its ends, every window
// still in its row.
TEST_F(MovedDisplayGlideE2E, ARowKeepsItsPlaceOnADisplayRearrangedAsItGlides) {
  // From its first column, which stays in view and under the pointer: the focus kept in view when
  // the displays are read again moves no row. From its last column: earlier columns come in over
  // the edge display 1 adjoins.
  const Swipe from_first{201, 205, "pointer=[2278,540]"};
  const Swipe from_last{205, 201, "pointer=[2900,540]"};
  std::map<const Swipe*, Glide> alone;
  for (const Swipe* swipe : {&from_first, &from_last}) {
    const Glide glided = glide(*swipe, {}, {});
    ASSERT_EQ(glided.faults, "");
    ASSERT_TRUE(glided.before && glided.after);
    ASSERT_GT(*glided.after - *glided.before, 200)
        << "the glide alone went from " << *glided.before << " to " << *glided.after;
    alone[swipe] = glided;
  }

  const Steps right = {{"set_display_bounds", "id=2", "bounds=[3840,0,1920,1080]"}};
  const Steps right_back = {{"set_display_bounds", "id=2", "bounds=[1920,0,1920,1080]"}};
  const Steps smaller = {{"set_display_bounds", "id=1", "bounds=[0,0,1280,800]"},
                         {"set_display_bounds", "id=2", "bounds=[1280,0,1920,1080]"}};
  const Steps smaller_back = {{"set_display_bounds", "id=2", "bounds=[1920,0,1920,1080]"},
                              {"set_display_bounds", "id=1", "bounds=[0,0,1920,1080]"}};
  const auto turned = [](Steps change) {
    change.insert(change.begin(), {"focus_window", "id=104"});
    return change;
  };
  struct Case {
    const char* name;
    const Swipe* swipe;
    Steps first, during, back;  // before the swipe, at once after it, once it was checked
  };
  const Case cases[] = {
      {"display 2 moved right", &from_first, {}, right, right_back},
      {"display 2 moved right after a focus on display 1", &from_first, {}, turned(right), right_back},
      {"display 1 made smaller, display 2 moved left beside it", &from_first, {}, smaller, smaller_back},
      {"display 1 made smaller after a focus on it", &from_first, {}, turned(smaller), smaller_back},
      {"display 1 made smaller just before the swipe", &from_first, smaller, {}, smaller_back},
      {"display 2 moved right as columns come in beside display 1", &from_last, {}, right, right_back},
  };
  const auto length = [](const Glide& g) { return *g.after - *g.before; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Glide& was = alone[c.swipe];
    const Glide moved = glide(*c.swipe, c.first, c.during);
    EXPECT_EQ(moved.faults, "");
    ASSERT_TRUE(moved.before && moved.after);
    EXPECT_GT(length(moved), 50) << "the row went from " << *moved.before << " to " << *moved.after;
    // The displays as they were, once the daemon has read them again: a row laid out before
    // that would be laid out on displays that are no longer there.
    for (const auto& step : c.back) act(d, step);
    (void)d.sim({"wait_quiet", "quiet_ms=600", "timeout_ms=10000"});
    // Late frames shorten a glide and never lengthen it: where a loaded machine shortened the glide
    // alone, the same glide is made again, three times at most, and the longest counts.
    for (int again = 0; again < 3 && length(moved) >= length(was) + kGlideSpread; ++again) {
      const Glide glided = glide(*c.swipe, {}, {});
      EXPECT_EQ(glided.faults, "");
      ASSERT_TRUE(glided.before && glided.after);
      if (length(glided) > length(was)) was = glided;
    }
    EXPECT_LT(length(moved), length(was) + kGlideSpread)
        << "the row went from " << *moved.before << " to " << *moved.after << ", the glide alone from " << *was.before
        << " to " << *was.after;
  }
}

}  // namespace
}  // namespace drovik::e2e::moved_display_glide_test
