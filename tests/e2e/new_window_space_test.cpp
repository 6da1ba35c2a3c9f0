// A window on a space no display shows stays in a row of that space, whoever has the focus: a new
// one opened there joins the space's selected row, and the OS focusing one there does not make
// its row the shown one while its display shows another space. When the OS then shows the space,
// the display lays out the row of that window.
//
// The two-display desktop (hidden_spaces.json): display 1 (1920 x 1080) with spaces 1 (shown)
// and 2, display 2 (1440 x 900, at x 1920) with spaces 3 (shown) and 4; 101 and 102 (Terminal)
// and 202 (Safari) on space 1, 103 (Terminal) on space 2, 201 (Safari) and 301 (Notes) on space
// 3, 203 and 204 (Safari) on space 4; two rows per space and a padding of 8.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "window_rule_e2e.h"

namespace drovik::e2e::new_window_space_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kConfig = "padded_rows.toml";
constexpr int kTerminal = 501;
constexpr int kSafari = 502;

// The space the desktop lists the window on; 0 when it has no such window.
std::uint64_t listed_space(const WindowRuleView& v, int window) {
  for (const json& w : v.windows)
    if (w["id"] == window) return w["space"].get<std::uint64_t>();
  return 0;
}

// The state's entry of the window in its row; null when no row holds it.
json row_entry(const WindowRuleView& v, int window) {
  for (const json& row : v.state["virtual_workspaces"])
    for (const json& w : row["windows"])
      if (w.value("window_id", 0) == window) return w;
  return nullptr;
}

// The spaces the displays show.
std::set<std::uint64_t> shown_spaces(const WindowRuleView& v) {
  std::set<std::uint64_t> shown;
  for (const json& display : v.displays) shown.insert(display["current_space"].get<std::uint64_t>());
  return shown;
}

// The window the daemon has focused, in whatever row; 0 for none.
int daemon_focus(const WindowRuleView& v) {
  for (const json& row : v.state["virtual_workspaces"])
    for (const json& w : row["windows"])
      if (w.value("focused", false)) return w.value("window_id", 0);
  return 0;
}

// What breaks the rule, but for the focus on a window of a space no display shows: the OS focused
// it without showing it, so the daemon cannot show it either, and its active row, the one the
// display shows, does not name it. The daemon must follow that focus all the same.
std::string rule_fault(const WindowRuleView& v) {
  std::string out = v.breaches();
  const int os_focus = v.frontmost.value("window", 0);
  if (os_focus == 0 || shown_spaces(v).contains(listed_space(v, os_focus)) || daemon_focus(v) != os_focus) return out;
  const std::string line = "focus: the daemon reports 0, the desktop " + std::to_string(os_focus) + "\n";
  if (const auto at = out.find(line); at != std::string::npos) out.erase(at, line.size());
  return out;
}

// What the daemon shows that the desktop does not: its active row must be of the space its
// active display shows, that display the desktop's active one, and no window of a space that no
// display shows counts as visible. Empty when all holds.
std::string shown_space_fault(const WindowRuleView& v) {
  const std::set<std::uint64_t> shown = shown_spaces(v);
  for (const json& display : v.displays) {
    if (!display.value("active", false)) continue;
    const std::uint64_t space = display["current_space"].get<std::uint64_t>();
    if (v.active_display() != display["id"].get<int>() || v.active_space() != space)
      return "the daemon shows space " + std::to_string(v.active_space()) + " on display " +
             std::to_string(v.active_display()) + ", the desktop space " + std::to_string(space) + " on display " +
             std::to_string(display["id"].get<int>());
  }
  for (const json& row : v.state["virtual_workspaces"]) {
    const std::uint64_t space = row["native_workspace_id"].get<std::uint64_t>();
    if (shown.contains(space)) continue;
    for (const json& w : row["windows"])
      if (w.value("visible", false))
        return "window " + std::to_string(w.value("window_id", 0)) + " of space " + std::to_string(space) +
               ", which no display shows, counts as visible";
  }
  return "";
}

// The window is in a row of the space the desktop lists it on, the daemon shows what the desktop
// shows, and both have `focused` focused. Empty when so, else what differs.
std::string filed_fault(const WindowRuleView& v, int window, int focused) {
  if (v.space_of(window) != listed_space(v, window))
    return std::to_string(window) + " is in a row of space " + std::to_string(v.space_of(window)) +
           ", the desktop lists it on space " + std::to_string(listed_space(v, window));
  if (std::string fault = shown_space_fault(v); !fault.empty()) return fault;
  if (daemon_focus(v) != focused || v.frontmost.value("window", 0) != focused)
    return "the daemon focuses " + std::to_string(daemon_focus(v)) + ", the desktop " +
           std::to_string(v.frontmost.value("window", 0));
  return "";
}

// A window of the window's row is shown: the row is the one its display lays out.
std::string row_shown_fault(const WindowRuleView& v, int window) {
  for (const json& row : v.state["virtual_workspaces"]) {
    bool holds = false, shown = false;
    for (const json& w : row["windows"]) {
      holds = holds || w.value("window_id", 0) == window;
      shown = shown || w.value("visible", false);
    }
    if (holds) return shown ? "" : "the row of " + std::to_string(window) + " is not shown";
  }
  return std::to_string(window) + " is in no row";
}

// The application opens the window on the space; the caller waits for the daemon.
std::vector<std::string> opens(int pid, int window, std::uint64_t space, const char* frame) {
  return {"open_window", "pid=" + std::to_string(pid),  "id=" + std::to_string(window),
          "title=new",   std::string("frame=") + frame, "space=" + std::to_string(space)};
}

class NewWindowSpaceE2E : public WindowRuleE2E {
 protected:
  // Waits until the rule (rule_fault) holds and `fault` finds nothing, saying what either found
  // last.
  void expect_settled(const std::function<std::string(const WindowRuleView&)>& fault) {
    std::string found = "the desktop or the daemon does not answer";
    std::optional<WindowRuleView> view;
    const bool met = eventually(
        [&] {
          if (!d.running()) return true;
          view = window_rule_view(d);
          if (!view) return false;
          found = rule_fault(*view);
          if (found.empty()) found = fault(*view);
          return found.empty();
        },
        30s);
    EXPECT_TRUE(met && d.running()) << (d.running() ? "" : "the daemon ended\n") << found << "\n"
                                    << (view ? view->state.dump() : "");
  }
  // `opener` opens `first` on space `first_space` at `first_frame`, then `second` on
  // `second_space` on display 1; each joins a row of its own space, and the focus goes to the new window when `takes_focus`, else stays on
  // `kept`. Then the desktop shows `first_space`, and its display lays out the row of `first`.
  void open_two_then_show(int opener, int first, std::uint64_t first_space, const char* first_frame, int second,
                          std::uint64_t second_space, bool takes_focus, int kept) {
    act(d, opens(opener, first, first_space, first_frame));
    expect_settled([&](const WindowRuleView& v) { return filed_fault(v, first, takes_focus ? first : kept); });
    const int focused = takes_focus ? second : kept;
    act(d, opens(opener, second, second_space, "[200, 150, 600, 400]"));
    expect_settled([&](const WindowRuleView& v) {
      if (std::string fault = filed_fault(v, second, focused); !fault.empty()) return fault;
      return filed_fault(v, first, focused);
    });
    act(d, {"switch_space", "id=" + std::to_string(first_space)});
    expect_settled([&](const WindowRuleView& v) -> std::string {
      if (std::string fault = filed_fault(v, first, focused); !fault.empty()) return fault;
      return row_shown_fault(v, first);
    });
  }
  Daemon d;
};

// Who has the focus when Safari opens its windows, and whether display 2 shows 201 in full screen.
struct Opening {
  const char* name;
  bool in_front;
  bool full_screen;
};

void PrintTo(const Opening& o, std::ostream* out) { *out << o.name; }

class HiddenSpaceOpenings : public NewWindowSpaceE2E, public ::testing::WithParamInterface<Opening> {};

// With display 1 active, Safari opens 210 on display 2's hidden space 4, then 211 on display 1's
// hidden space 2: each joins a row of its own space, never a shown row of another space, and the
// daemon shows the spaces the desktop shows, the full-screen one too. In front, Safari's new
// window takes the focus and its display the menu bar; behind, the focus stays on 101. When
// display 2 then shows space 4, it lays out 210's row there.
TEST_P(HiddenSpaceOpenings, ANewWindowJoinsARowOfTheSpaceTheOsListsItOn) {
  const Opening& o = GetParam();
  start(d, "hidden_spaces.json", kConfig);
  if (o.full_screen) {
    act(d, {"enter_full_screen", "id=201"});
    ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.space_of(201) != 3 && v.space_of(201) != 0; }));
  }
  ASSERT_TRUE(focus(d, o.in_front ? 202 : 101));
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.active_display() == 1; }));

  open_two_then_show(kSafari, 210, 4, "[2000, 100, 600, 400]", 211, 2, o.in_front, 101);
}

INSTANTIATE_TEST_SUITE_P(Focus, HiddenSpaceOpenings,
                         ::testing::Values(Opening{"in_front", true, false}, Opening{"behind", false, false},
                                           Opening{"in_front_full_screen", true, true},
                                           Opening{"behind_full_screen", false, true}),
                         [](const ::testing::TestParamInfo<Opening>& info) { return info.param.name; });

class OneDisplayOpenings : public NewWindowSpaceE2E, public ::testing::WithParamInterface<Opening> {};

// One display with spaces 1 and 2 (101, 102 and 201 on space 1, 202 on space 2) shows Safari's
// 201 in full screen. Safari, in front, or Terminal, behind it, opens 203 on space 2, then 204 on
// space 1: each joins its own space's row, and the display's row stays 201's full-screen one.
// When the display then shows space 2, it lays out 203's row.
TEST_P(OneDisplayOpenings, ANewWindowBehindAFullScreenSpaceJoinsItsOwnSpacesRow) {
  const Opening& o = GetParam();
  start(d, "startup.json", kConfig);
  ASSERT_TRUE(focus(d, 201));
  act(d, {"enter_full_screen", "id=201"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.space_of(201) > 2; }));

  open_two_then_show(o.in_front ? kSafari : kTerminal, 203, 2, "[200, 200, 600, 400]", 204, 1, o.in_front, 201);
}

INSTANTIATE_TEST_SUITE_P(Focus, OneDisplayOpenings,
                         ::testing::Values(Opening{"in_front", true, true}, Opening{"behind", false, true}),
                         [](const ::testing::TestParamInfo<Opening>& info) { return info.param.name; });

// What a window of a row its display does not lay out shows of itself: no more than the sliver it
// waits as. Empty when so.
std::string waits_fault(const WindowRuleView& v, int window) {
  for (const json& w : v.windows) {
    if (w["id"] != window || !w["drawn"].is_array()) continue;
    const double width = w["drawn"][2].get<double>(), height = w["drawn"][3].get<double>();
    if (width > 12 && height > 12)
      return std::to_string(window) + ", of a row its display does not show, is drawn " + w["drawn"].dump() +
             " beside the shown row";
  }
  return "";
}

// Who has the focus while space 4's rows change: the window last clicked before the OS focuses
// 204 on the hidden space, and the one clicked after it (0: none, 204 keeps the focus).
struct FocusCase {
  const char* name;
  int clicked;
  int after;
};

void PrintTo(const FocusCase& c, std::ostream* out) { *out << c.name; }

class HiddenSpaceFocus : public NewWindowSpaceE2E, public ::testing::WithParamInterface<FocusCase> {};

// Space 4 holds 203 in its selected row 1 and 204 in row 2; display 2 shows space 3, and the
// user last clicked `clicked`, on display 2 or 1. The OS focuses 204 without showing its space
// (the desktop makes display 2 the active one): the daemon follows the focus, but display 2 keeps
// laying out space 3's row. When the OS then shows space 4, display 2 lays out 204's row alone,
// not the row selected before beside it, whether the focus is still 204's or the user has since
// clicked 101 on display 1, which then stays the active one.
TEST_P(HiddenSpaceFocus, AFocusOnAHiddenSpaceLeavesTheShownRowUntilTheOsShowsTheSpace) {
  const FocusCase& c = GetParam();
  start(d, "hidden_spaces.json", kConfig);
  act(d, {"switch_space", "id=4"});
  ASSERT_TRUE(focus(d, 204));
  command(d, {"virtualmove", "south"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 204; }));
  command(d, {"virtual", "north"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 203; }));
  act(d, {"switch_space", "id=3"});
  ASSERT_TRUE(focus(d, c.clicked));

  act(d, {"focus_window", "id=204"});
  expect_settled([](const WindowRuleView& v) -> std::string {
    if (std::string fault = filed_fault(v, 204, 204); !fault.empty()) return fault;
    if (v.active_space() != 3) return "the daemon shows space " + std::to_string(v.active_space());
    return "";
  });
  const int focused = c.after != 0 ? c.after : 204;
  if (c.after != 0) {
    ASSERT_TRUE(focus(d, c.after));
    ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.active_display() == 1; }));
  }

  act(d, {"switch_space", "id=4"});
  expect_settled([focused](const WindowRuleView& v) -> std::string {
    if (std::string fault = filed_fault(v, 204, focused); !fault.empty()) return fault;
    if (std::string fault = row_shown_fault(v, 204); !fault.empty()) return fault;
    if (row_entry(v, 203).value("visible", true)) return "203, of the row selected before, is shown";
    return waits_fault(v, 203);
  });
}

INSTANTIATE_TEST_SUITE_P(Clicked, HiddenSpaceFocus,
                         ::testing::Values(FocusCase{"same_display", 201, 0}, FocusCase{"other_display", 101, 0},
                                           FocusCase{"first_display_active_again", 201, 101}),
                         [](const ::testing::TestParamInfo<FocusCase>& info) { return info.param.name; });

// Display 2 shows 301 of space 3 in full screen, its row 1 parked behind it with 201 in row 2.
// The OS focuses 201 in that parked row (display 2 active), then the user clicks 101 on display
// 1, and 301 leaves full screen: display 2 shows space 3 again and lays out one row, 201's, with
// 301 back in its own row waiting; the focus stays on 101.
TEST_F(NewWindowSpaceE2E, AFullScreenSpaceLeftOnTheDisplayNotActiveShowsOneRow) {
  start(d, "hidden_spaces.json", kConfig);
  ASSERT_TRUE(focus(d, 201));
  command(d, {"virtualmove", "south"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 201; }));
  command(d, {"virtual", "north"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.focused() == 301; }));
  act(d, {"enter_full_screen", "id=301"});
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.space_of(301) > 4; }));
  act(d, {"focus_window", "id=201"});
  expect_settled([](const WindowRuleView& v) { return filed_fault(v, 201, 201); });
  ASSERT_TRUE(focus(d, 101));
  ASSERT_TRUE(settles(d, [](const WindowRuleView& v) { return v.active_display() == 1; }));

  act(d, {"leave_full_screen", "id=301"});
  expect_settled([](const WindowRuleView& v) -> std::string {
    if (v.space_of(301) != 3) return "301 is not back in a row of space 3";
    if (std::string fault = filed_fault(v, 201, 101); !fault.empty()) return fault;
    if (std::string fault = row_shown_fault(v, 201); !fault.empty()) return fault;
    return waits_fault(v, 301);
  });
}

}  // namespace
}  // namespace drovik::e2e::new_window_space_test
