// A window a swipe slid out of view comes back into view when the OS focuses it, on a display
// with neighbours on both sides and below, where it waits whole behind the shown row, and on one
// with a free side, where it waits past the edge; also while another display is the active one.
// A swiped-away window that kept the OS's focus, with the pointer at rest over the part of it the
// row leaves empty, is focused again without the OS reporting any change: it would stand raised in
// front of the shown row while the daemon counts it out of view. A click there focuses it too, and
// the release brings it into view, the keyboard staying with it.
//
// two_apps_three_sides.json: display 1 with displays on its left, on its right and below; in the
// row of display 1 Safari's 201, 1000 wide, and Terminal's 101, 400 wide; the same on display 2,
// on its left, with 211 and 111; Notes' 301 on display 3. random_desktop.toml: an edge padding of
// 8, three-finger swipes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "drawn_row.h"
#include "window_rule_e2e.h"

namespace drovik::e2e::out_of_view_focus_test {
namespace {

using nlohmann::json;
using window_rule_detail::Rect;
using window_rule_detail::rect;

// The window in that column of the row holding `member`; 0 when there is none.
int in_column(const WindowRuleView& v, int member, int column) {
  for (const auto& row : v.state["virtual_workspaces"]) {
    int found = 0;
    bool holds = false;
    for (const auto& w : row["windows"]) {
      holds = holds || w["window_id"] == member;
      if (w.value("column", json()) == column) found = w["window_id"].get<int>();
    }
    if (holds) return found;
  }
  return 0;
}

// A window the daemon counts out of view that the OS draws in front of one it counts in view,
// where the two meet; empty when none is.
std::string out_of_view_in_front(const WindowRuleView& v) {
  // The desktop lists its windows front first.
  std::vector<std::pair<int, Rect>> drawn;
  for (const auto& w : v.windows)
    if (w["drawn"].is_array()) drawn.emplace_back(w["id"].get<int>(), rect(w["drawn"]));
  for (std::size_t i = 0; i < drawn.size(); ++i)
    for (std::size_t j = i + 1; j < drawn.size(); ++j) {
      const auto& [front, a] = drawn[i];
      const auto& [back, b] = drawn[j];
      const bool meet = a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
      if (meet && !in_view(v, front) && in_view(v, back))
        return "window " + std::to_string(front) + ", out of view at " + window_rule_detail::text(a) +
               ", stands in front of " + std::to_string(back) + " at " + window_rule_detail::text(b);
    }
  return {};
}

class OutOfViewFocusE2E : public WindowRuleE2E {
 protected:
  void SetUp() override { start(d, "two_apps_three_sides.json", "random_desktop.toml"); }

  // Puts the wide window in the row's first column and focuses it, the pointer on it; swipes the
  // row to its end, the narrow window at the left padding and the wide one out of view, the
  // pointer then on no shown window. False when the swipe did not take the wide window away.
  bool swipe_away(int wide, int narrow, const char* pointer) {
    EXPECT_TRUE(focus(d, narrow));
    EXPECT_TRUE(focus(d, wide));
    command(d, {"swap", "west"});
    EXPECT_TRUE(settles(d, [&](const WindowRuleView& v) { return in_column(v, wide, 0) == wide; }));
    act(d, {"move_pointer", pointer});
    act(d, {"swipe", "fingers=3", "travel=-0.6"});
    (void)d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"});
    return eventually([&] {
      const auto now = window_rule_view(d);
      return now && !in_view(*now, wide) && in_view(*now, narrow) && out_of_view_in_front(*now).empty();
    });
  }

  Daemon d;
};

// Each case: the wide window in the row's first column and focused, the pointer on it; a swipe that
// takes the row to its end, the narrow window at the left padding and the wide one out of view,
// the pointer then on no shown window; maybe a turn to another display; then the OS focuses the
// wide window. Without the turn, only the daemon can take the OS's focus off it after the swipe.
TEST_F(OutOfViewFocusE2E, AFocusOnAWindowSwipedOutOfViewBringsItIntoView) {
  struct Case {
    const char* name;
    int wide, narrow;     // the row swiped
    const char* pointer;  // on the wide window, where the narrow one leaves the display empty after the swipe
    int turn;             // focused on another display between the swipe and the focus; 0: none
  };
  const Case cases[] = {
      {"display 1, hemmed in, focused again straight away", 201, 101, "pointer=[700,540]", 0},
      {"display 1, hemmed in, after a turn to display 3", 201, 101, "pointer=[700,540]", 301},
      {"display 2, with a free side, after a turn to display 1", 211, 111, "pointer=[-1220,540]", 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(swipe_away(c.wide, c.narrow, c.pointer)) << "the swipe did not take " << c.wide << " out of view";
    if (c.turn != 0) {
      ASSERT_TRUE(focus(d, c.turn));
    }

    act(d, {"focus_window", "id=" + std::to_string(c.wide)});
    const ::testing::AssertionResult shown = settles(d, [&](const WindowRuleView& v) {
      return v.focused() == c.wide && in_view(v, c.wide) && out_of_view_in_front(v).empty();
    });
    const auto now = window_rule_view(d);
    EXPECT_TRUE(shown) << c.wide << " is not brought into view: " << (now ? out_of_view_in_front(*now) : "no answer");
  }
}

// Display 1, hemmed in: Safari's 201 swiped out of view waits whole behind Terminal's row, drawn
// where the row leaves the display empty; a click there, quick or held, gives 201 the keyboard
// while the button is down, and the release brings it into view with it.
TEST_F(OutOfViewFocusE2E, AClickOnAWindowWaitingBehindTheRowFocusesItAndTheReleaseBringsItIntoView) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "a quick click");
    ASSERT_TRUE(swipe_away(201, 101, "pointer=[1900,1060]")) << "the swipe did not take 201 out of view";
    act(d, {"mouse_down", "point=[700,540]"});
    if (held) {
      // The user holds the button.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      (void)d.sim({"wait_quiet", "quiet_ms=300", "timeout_ms=10000"});
      const auto down = window_rule_view(d);
      ASSERT_TRUE(down);
      EXPECT_EQ(down->focused(), 201) << "with the button down";
      EXPECT_EQ(window_rule_detail::number_or_zero(down->frontmost, "window"), 201) << "with the button down";
    }
    act(d, {"mouse_up", "point=[700,540]"});
    const ::testing::AssertionResult shown = settles(d, [&](const WindowRuleView& v) {
      return v.focused() == 201 && in_view(v, 201) && out_of_view_in_front(v).empty();
    });
    const auto now = window_rule_view(d);
    EXPECT_TRUE(shown) << "201 is not brought into view with the focus: "
                       << (now ? out_of_view_in_front(*now) : "no answer");
  }
}

}  // namespace
}  // namespace drovik::e2e::out_of_view_focus_test
