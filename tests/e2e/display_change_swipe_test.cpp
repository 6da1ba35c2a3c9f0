// A display changed around a swipe leaves the swiped row where the swipe took it: the other display
// slid along the shared edge, made smaller or unplugged, just before the swipe, at once after it,
// a moment later or once the row rests, wherever it stands; or the swiped display itself moved.
// The window the swipe took out of view, or left cut at an edge, stays so: the displays read again,
// the row placed in its display's new area, or windows of a display that went joining the row,
// must not bring it back and undo the swipe; and no window is pulled out of its row. A glide the
// change stops rests there, and the keyboard ends on a window the user sees: a focus left waiting
// or with less than half of it showing passes to a window the row shows whole; once the desktop is
// quiet the daemon writes nothing more.
//
// glide_two_displays.json: two 1920 x 1080 displays side by side, each with two spaces; five
// 700-wide windows in the row of each display's first space, Terminal's 105-101 on display 1 and
// Safari's 205-201 on display 2, first to last. random_desktop.toml: an edge padding of 8,
// three-finger swipes; focus follows the mouse.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "drawn_row.h"
#include "quiet_desktop.h"
#include "window_rule_e2e.h"

namespace drovik::e2e::display_change_swipe_test {
namespace {

using Steps = std::vector<std::vector<std::string>>;

constexpr double kPadding = 8;

// When the change comes, as the user sees it: a moment later is 30 ms after the fingers lift,
// while the row still glides.
enum class When { Before, AtOnce, AMomentLater, AtRest };

// Focus follows the mouse off; the defaults have it on, and the mouse following the focus.
constexpr const char* kFocusStaysPut = "focus_follows_mouse = false\n";
constexpr const char* kDefaults = "";

// The row swiped: `first` then `then` focused, which brings the row to where `then` shows whole,
// the pointer moved, then the swipe.
struct Swiped {
  int display;
  std::vector<int> row;
  int first, then;
  const char* pointer;
  const char* travel;
};

struct Case {
  const char* name;
  const Swiped* swiped;
  Steps arranged, change;
  When when;
};

class DisplayChangeSwipeE2E : public WindowRuleE2E {
 protected:
  // Once the displays were read again after a change (the read after the burst and the look that
  // confirms it a second later), the desktop quiet.
  ::testing::AssertionResult displays_read(Daemon& d, int before) {
    if (!eventually([&] { return display_reads(d) >= before + 2 || !d.running(); }, 20s) || !d.running())
      return ::testing::AssertionFailure() << "the displays were not read again\n" << d.stderr_text();
    if (d.sim({"wait_quiet", "quiet_ms=600", "timeout_ms=10000"}).second != 0)
      return ::testing::AssertionFailure() << "the desktop is not quiet";
    return ::testing::AssertionSuccess();
  }

  // Where the row of `display` stands from the display's left padding, worked out from the
  // window `member`'s row; the fault when it is not whole or stands past its ends.
  struct Place {
    std::optional<double> origin;
    std::string fault;
  };
  Place place(Daemon& d, int display, int member, const std::vector<int>& row) {
    const std::optional<WindowRuleView> view = window_rule_view(d);
    if (!view) return {std::nullopt, "the desktop or the daemon does not answer"};
    // Windows of a display that went may join the row after its own.
    const std::vector<int> filed = row_of(*view, member);
    if (filed.size() < row.size() || !std::equal(row.begin(), row.end(), filed.begin()))
      return {std::nullopt, "the row is not whole: " + view->state.dump()};
    for (const auto& each : view->displays) {
      if (each["id"] != display) continue;
      const window_rule_detail::Rect bounds = window_rule_detail::rect(each["bounds"]);
      const std::pair<double, double> across{bounds.x + kPadding, bounds.right() - kPadding};
      const DrawnRow drawn = drawn_row(*view, member, across, pitch, "the row of display " + std::to_string(display));
      if (!drawn.origin) return {std::nullopt, drawn.fault};
      return {*drawn.origin - across.first, drawn.fault};
    }
    return {std::nullopt, "display " + std::to_string(display) + " is gone"};
  }

  // What is wrong with the rows of the displays still there: a window pulled out of its row, or
  // one the desktop files in another space than its row's. Displays added by a case start empty.
  static std::string broken_rows(const WindowRuleView& view) {
    std::string faults;
    for (const auto& display : view.displays) {
      const int id = display["id"];
      if (id != 1 && id != 2) continue;
      const std::vector<int> row =
          id == 1 ? std::vector<int>{105, 104, 103, 102, 101} : std::vector<int>{205, 204, 203, 202, 201};
      const std::vector<int> filed = row_of(view, row.back());
      if (filed.size() < row.size() || !std::equal(row.begin(), row.end(), filed.begin()))
        faults += "display " + std::to_string(id) + "'s row is not whole: " + view.state.dump() + "\n";
    }
    for (const auto& w : view.windows) {
      const int id = w["id"];
      if (w["space"].get<std::uint64_t>() != view.space_of(id))
        faults += "the desktop files window " + std::to_string(id) + " in space " + w["space"].dump() +
                  ", its row is of space " + std::to_string(view.space_of(id)) + "\n";
    }
    return faults;
  }

  // The swipe with the change around it, on a new daemon with the options given: the row moved
  // the swipe's way and keeps its place; every row of a display still there keeps its windows.
  void run(const Case& c, const char* options = kDefaults) {
    SCOPED_TRACE(c.name);
    Daemon d;
    d.use_config("random_desktop.toml");
    std::ofstream(d.config_file(), std::ios::app) << "\n[options]\n" << options;
    start(d, "glide_two_displays.json");
    const Swiped& s = *c.swiped;
    const auto started = window_rule_view(d);
    ASSERT_TRUE(started);
    pitch = column_pitch(*started, 101, {kPadding, 1920 - kPadding});
    ASSERT_GE(pitch, 600) << started->windows.dump();
    if (!c.arranged.empty()) {
      const int reads = display_reads(d);
      for (const auto& step : c.arranged) act(d, step);
      ASSERT_TRUE(displays_read(d, reads));
    }
    ASSERT_TRUE(focus(d, s.first));
    ASSERT_TRUE(focus(d, s.then));
    act(d, {"move_pointer", s.pointer});
    (void)d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=10000"});
    const Place before = place(d, s.display, s.row.back(), s.row);
    ASSERT_TRUE(before.origin) << before.fault;
    ASSERT_EQ(before.fault, "");

    // A positive travel slides the row right.
    const double way = std::string(s.travel).starts_with("travel=-") ? -1 : 1;
    const int reads = display_reads(d);
    if (c.when == When::Before)
      for (const auto& step : c.change) act(d, step);
    act(d, {"swipe", "fingers=3", s.travel, "interval_ms=8"});
    std::optional<Place> rested;
    if (c.when == When::AtRest) {
      (void)d.sim({"wait_quiet", "quiet_ms=600", "timeout_ms=10000"});
      rested = place(d, s.display, s.row.back(), s.row);
      ASSERT_TRUE(rested->origin) << rested->fault;
      ASSERT_GT(way * (*rested->origin - *before.origin), 50)
          << "the glide went from " << *before.origin << " to " << *rested->origin;
    }
    // Paces the change as the user's hand would; the glide goes on meanwhile.
    if (c.when == When::AMomentLater) std::this_thread::sleep_for(30ms);
    if (c.when != When::Before)
      for (const auto& step : c.change) act(d, step);
    ASSERT_TRUE(displays_read(d, reads));

    const std::optional<WindowRuleView> settled = window_rule_view(d);
    ASSERT_TRUE(settled);
    EXPECT_EQ(broken_rows(*settled), "") << d.stderr_text();
    const Place after = place(d, s.display, s.row.back(), s.row);
    ASSERT_TRUE(after.origin) << after.fault;
    EXPECT_EQ(after.fault, "");
    // Moved the swipe's way and not back to where the swipe started; at rest, not at all.
    EXPECT_GT(way * (*after.origin - *before.origin), 50)
        << "the row went from " << *before.origin << " to " << *after.origin << "\n"
        << d.stderr_text();
    if (rested) {
      EXPECT_LE(std::abs(*after.origin - *rested->origin), 2)
          << "the row rested at " << *rested->origin << ", then stood at " << *after.origin;
    }
    const ::testing::AssertionResult seen = settles(d, focus_seen);
    const std::optional<WindowRuleView> now = window_rule_view(d);
    EXPECT_TRUE(seen) << "the keyboard is on a window out of sight: " << (now ? focus_of(*now) : "no answer");
    // At rest it stays so: no echo of the daemon's own moves and raises wakes it again.
    EXPECT_EQ(writes_once_quiet(d), "");
  }

  double pitch = 0;
};

// Display 1's row with its fourth column whole at the right edge; the pointer at the display's
// left edge, where the swipe bares the desktop. The other display beside and below are tests of
// their own: each case runs a daemon, and all of them take minutes on a busy machine.
const Swiped kFourthWhole{1, {105, 104, 103, 102, 101}, 105, 102, "pointer=[40,540]", "travel=0.25"};
const Steps kUnplug{{"remove_display", "id=2"}};

TEST_F(DisplayChangeSwipeE2E, TheSwipedRowKeepsWhereTheSwipeTookItWhenADisplayBesideChanges) {
  const Swiped& one = kFourthWhole;
  const Steps beside{};
  const Steps slid{{"set_display_bounds", "id=2", "bounds=[1920,180,1920,1080]"}};
  const Case cases[] = {
      {"the other slid along the edge at once", &one, beside, slid, When::AtOnce},
      {"the other made smaller at once",
       &one,
       beside,
       {{"set_display_bounds", "id=2", "bounds=[1920,0,1280,800]"}},
       When::AtOnce},
      {"the other unplugged at once", &one, beside, kUnplug, When::AtOnce},
      {"the other slid just before", &one, beside, slid, When::Before},
      {"the other slid once the row rests", &one, beside, slid, When::AtRest},
      {"the other unplugged once the row rests", &one, beside, kUnplug, When::AtRest},
  };
  for (const Case& c : cases) run(c);
}

TEST_F(DisplayChangeSwipeE2E, TheSwipedRowKeepsWhereTheSwipeTookItWhenADisplayBelowChanges) {
  const Swiped& one = kFourthWhole;
  const Steps below{{"set_display_bounds", "id=2", "bounds=[0,1080,1920,1080]"}};
  const Steps slid{{"set_display_bounds", "id=2", "bounds=[180,1080,1920,1080]"}};
  const Steps smaller{{"set_display_bounds", "id=2", "bounds=[0,1080,1280,800]"}};
  const Case cases[] = {
      {"the other slid along the edge at once", &one, below, slid, When::AtOnce},
      {"the other made smaller at once", &one, below, smaller, When::AtOnce},
      {"the other unplugged at once", &one, below, kUnplug, When::AtOnce},
      {"the other made smaller just before", &one, below, smaller, When::Before},
      {"the other slid once the row rests", &one, below, slid, When::AtRest},
  };
  for (const Case& c : cases) run(c);
}

// A short swipe leaves the focus cut at the display's edge, still in view, and another display
// changes a moment later, while the row glides on: display 1's row focused on its first column,
// then its fourth, shown whole at the right edge, and swiped right by about half a column. The
// other display unplugged, wherever it stood, sends its windows into display 1's row one by one;
// each of them leaves a gap in the row it came from, and the row they join must not be laid out
// again around the focus. The other display slid along the edge, moved below or made smaller; or
// display 2's row, its second column whole at the left edge, swiped left, and display 2 itself, the
// active one, moved. The change stops the glide where it finds it, and the focus it leaves waiting
// or mostly hidden passes on as at any rest. With focus follows the mouse off and with the
// defaults, the pointer on bare desktop below the row.
const Swiped kFourthCut{1, {105, 104, 103, 102, 101}, 105, 102, "pointer=[1800,1076]", "travel=0.1"};
const Swiped kFromTheEnd{1, {105, 104, 103, 102, 101}, 101, 102, "pointer=[1800,1076]", "travel=0.3"};
const Swiped kSecondCut{2, {205, 204, 203, 202, 201}, 201, 204, "pointer=[1960,1076]", "travel=-0.1"};

struct Changed {
  const char* name;  // the arrangement and the change, as a test name
  Steps arranged;
  const Swiped* swiped;
  Steps change;
};

const Changed kChanged[] = {
    {"Beside", {}, &kFourthCut, kUnplug},
    {"Above", {{"set_display_bounds", "id=2", "bounds=[0,-1080,1920,1080]"}}, &kFourthCut, kUnplug},
    {"Below", {{"set_display_bounds", "id=2", "bounds=[0,1080,1920,1080]"}}, &kFourthCut, kUnplug},
    {"Diagonal", {{"set_display_bounds", "id=2", "bounds=[1920,1080,1920,1080]"}}, &kFourthCut, kUnplug},
    {"SmallerBeside", {{"set_display_bounds", "id=2", "bounds=[1920,0,1280,800]"}}, &kFourthCut, kUnplug},
    {"LargerOnTheLeft", {{"set_display_bounds", "id=2", "bounds=[-2560,0,2560,1440]"}}, &kFourthCut, kUnplug},
    {"ThreeInARow", {{"add_display", "id=3", "bounds=[3840,0,1920,1080]", "spaces=[5]"}}, &kFourthCut, kUnplug},
    {"BesideFromTheRowsEnd", {}, &kFromTheEnd, kUnplug},
    {"SlidBeside", {}, &kFourthCut, {{"set_display_bounds", "id=2", "bounds=[1920,180,1920,1080]"}}},
    {"MovedBelow", {}, &kFourthCut, {{"set_display_bounds", "id=2", "bounds=[0,1080,1920,1080]"}}},
    {"MadeSmallerBeside", {}, &kFourthCut, {{"set_display_bounds", "id=2", "bounds=[1920,0,1280,800]"}}},
    {"ItsOwnMovedRight", {}, &kSecondCut, {{"set_display_bounds", "id=2", "bounds=[3840,0,1920,1080]"}}},
    {"ItsOwnSlid", {}, &kSecondCut, {{"set_display_bounds", "id=2", "bounds=[1920,180,1920,1080]"}}},
};

// Each arrangement is a test of its own, with focus follows the mouse off and with the defaults:
// each case runs a daemon of its own, and a table of them all would take minutes on a busy
// machine.
class ChangedAfterAShortSwipeE2E : public DisplayChangeSwipeE2E,
                                   public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(ChangedAfterAShortSwipeE2E, TheRowKeepsItsPlaceAndTheFocusShows) {
  const auto [defaults, index] = GetParam();
  const Changed& c = kChanged[index];
  run({c.name, c.swiped, c.arranged, c.change, When::AMomentLater}, defaults ? kDefaults : kFocusStaysPut);
}

INSTANTIATE_TEST_SUITE_P(Arrangements, ChangedAfterAShortSwipeE2E,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Range(0, static_cast<int>(std::size(kChanged)))),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                           return std::string(kChanged[std::get<1>(info.param)].name) +
                                  (std::get<0>(info.param) ? "WithTheDefaults" : "WithFocusFollowingTheMouseOff");
                         });

// The shortest glide there is, a nudge: display 2's row at its end, its last column 201 whole at
// the free right edge, swiped right so that 201 is cut there with half or more of it showing, which
// keeps the focus. Display 2 made smaller then, once the row rests or a moment later, would leave
// 201 waiting past its new edge, focused: the focus passes to a window the row shows whole, the row
// staying where the swipe took it, or, where the row shows none whole, 201 comes back into view.
// With focus follows the mouse off and with the defaults, the pointer on bare desktop.
class MadeSmallerAfterANudgeE2E : public DisplayChangeSwipeE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(MadeSmallerAfterANudgeE2E, TheFocusLeftAsASliverPassesOnOrComesBack) {
  const std::vector<int> row{205, 204, 203, 202, 201};
  for (const When when : {When::AtRest, When::AMomentLater}) {
    SCOPED_TRACE(when == When::AtRest ? "once the row rests" : "a moment later");
    Daemon d;
    d.use_config("random_desktop.toml");
    std::ofstream(d.config_file(), std::ios::app)
        << "\n[options]\n"
        << (GetParam() ? kDefaults : kFocusStaysPut) << "\n[swipe]\ndeceleration = 10.0\n";
    start(d, "glide_two_displays.json");
    const auto started = window_rule_view(d);
    ASSERT_TRUE(started);
    pitch = column_pitch(*started, 101, {kPadding, 1920 - kPadding});
    ASSERT_TRUE(focus(d, 205));
    ASSERT_TRUE(focus(d, 201));
    act(d, {"move_pointer", "pointer=[2880,1076]"});
    (void)d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=10000"});
    const Place before = place(d, 2, 201, row);
    ASSERT_TRUE(before.origin) << before.fault;

    const int reads = display_reads(d);
    act(d, {"swipe", "fingers=3", "travel=0.03", "interval_ms=8"});
    std::optional<double> rested;
    if (when == When::AtRest) {
      (void)d.sim({"wait_quiet", "quiet_ms=600", "timeout_ms=10000"});
      const std::optional<WindowRuleView> rest = window_rule_view(d);
      ASSERT_TRUE(rest);
      ASSERT_EQ(rest->focused(), 201) << "the nudge left less than half of 201 showing: " << focus_of(*rest);
      rested = place(d, 2, 201, row).origin;
      ASSERT_TRUE(rested);
    } else {
      // Paces the change as the user's hand would; the glide goes on meanwhile.
      std::this_thread::sleep_for(30ms);
    }
    act(d, {"set_display_bounds", "id=2", "bounds=[1920,0,1280,800]"});
    ASSERT_TRUE(displays_read(d, reads));

    const ::testing::AssertionResult seen = settles(d, focus_seen);
    const std::optional<WindowRuleView> now = window_rule_view(d);
    ASSERT_TRUE(now);
    EXPECT_TRUE(seen) << "the keyboard is on a window out of sight: " << focus_of(*now);
    if (now->focused() == 201) {
      EXPECT_TRUE(shown_whole(*now, 201)) << focus_of(*now);
      continue;
    }
    // Handed on: the row stays where the swipe took it.
    const Place after = place(d, 2, 201, row);
    ASSERT_TRUE(after.origin) << after.fault;
    EXPECT_GT(*after.origin - *before.origin, 50)
        << "the row went from " << *before.origin << " to " << *after.origin << "\n"
        << d.stderr_text();
    if (rested) {
      EXPECT_LE(std::abs(*after.origin - *rested), 2)
          << "the row rested at " << *rested << ", then stood at " << *after.origin;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, MadeSmallerAfterANudgeE2E, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithTheDefaults" : "WithFocusFollowingTheMouseOff";
                         });

// The swiped display itself moved at once: its row keeps its windows, those waiting at the
// display's old edges included, and its swipe. A daemon that hears of the move late glides by the
// display's old place meanwhile: its frames can put a window mostly on display 1, which the OS then
// files in its shown space (and, the focused one, makes display 1 active); neither that nor the
// displays read again may take the window out of its row, and the desktop files it back.
TEST_F(DisplayChangeSwipeE2E, TheMovedDisplaysOwnRowKeepsItsWindowsAndItsSwipe) {
  // Display 2's row at its end, its last column whole at the right edge and its first waiting as
  // a sliver at the left edge; the pointer on display 2.
  const Swiped at_end{2, {205, 204, 203, 202, 201}, 205, 201, "pointer=[1960,540]", "travel=0.25"};
  // Display 2's row at its start, swiped the other way.
  const Swiped at_start{2, {205, 204, 203, 202, 201}, 201, 205, "pointer=[3800,540]", "travel=-0.25"};
  // The same with display 1 active: the swipe is made on the display that is not.
  const Swiped beside_active{2, {205, 204, 203, 202, 201}, 205, 101, "pointer=[3800,540]", "travel=-0.25"};
  const std::vector<std::string> right{"set_display_bounds", "id=2", "bounds=[3840,0,1920,1080]"};
  const std::vector<std::string> right_late{"set_display_bounds", "id=2", "bounds=[3840,0,1920,1080]",
                                            "reported_after_ms=150"};
  const std::vector<std::string> below_late{"set_display_bounds", "id=2", "bounds=[0,1080,1920,1080]",
                                            "reported_after_ms=150"};
  const Case cases[] = {
      {"from its end, moved right at once", &at_end, {}, {right}, When::AtOnce},
      {"from its end, moved right, heard late", &at_end, {}, {right_late}, When::AtOnce},
      {"from its end, moved below, heard late", &at_end, {}, {below_late}, When::AtOnce},
      {"from its start, moved right, heard late", &at_start, {}, {right_late}, When::AtOnce},
      {"display 1 active, moved right, heard late", &beside_active, {}, {right_late}, When::AtOnce},
      {"display 1 active, moved below, heard late", &beside_active, {}, {below_late}, When::AtOnce},
  };
  for (const Case& c : cases) run(c);
}

// A short swipe from display 2's row's end leaves its last column, the focus, cut at the right
// edge, still in view; display 2 moved at once a display's width to the right, the larger one and
// one made smaller first. Placed in the display's new area, the row stays where the swipe took it.
// With focus follows the mouse off and with the defaults, the pointer on bare desktop below the
// row.
TEST_F(DisplayChangeSwipeE2E, AShortSwipeKeepsItsRowWhenItsOwnDisplayMovesAtOnce) {
  const Swiped at_end{2, {205, 204, 203, 202, 201}, 205, 201, "pointer=[1960,1076]", "travel=0.08"};
  const Swiped smaller_at_end{2, {205, 204, 203, 202, 201}, 205, 201, "pointer=[1960,796]", "travel=0.08"};
  const Case cases[] = {
      {"moved right", &at_end, {}, {{"set_display_bounds", "id=2", "bounds=[3840,0,1920,1080]"}}, When::AtOnce},
      {"made smaller, then moved right",
       &smaller_at_end,
       {{"set_display_bounds", "id=2", "bounds=[1920,0,1280,800]"}},
       {{"set_display_bounds", "id=2", "bounds=[3840,0,1280,800]"}},
       When::AtOnce},
  };
  for (const auto& [options, name] :
       {std::pair{kFocusStaysPut, "focus follows the mouse off"}, std::pair{kDefaults, "the defaults"}}) {
    SCOPED_TRACE(name);
    for (const Case& c : cases) run(c, options);
  }
}

}  // namespace
}  // namespace drovik::e2e::display_change_swipe_test
