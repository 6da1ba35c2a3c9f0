// Which shown windows the stacking step raises so that no waiting window stands in front of one
// it meets, what of a window the OS draws, which waiting windows show only a sliver, and where the
// focus a swipe slid out of view goes.

#include "ecs/layout/stacking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ecs/focus_world.h"

namespace drovik::ecs::layout::stacking_test {
namespace {

constexpr IRect kLeftHalf{{0, 0}, {960, 1080}};
constexpr IRect kRightHalf{{960, 0}, {1920, 1080}};
constexpr IRect kWhole{{0, 0}, {1920, 1080}};
// A sliver at the right edge, over the bottom of the right half.
constexpr IRect kSliver{{1915, 1062}, {1920, 1080}};
constexpr IRect kPalette{{100, 100}, {300, 300}};
// A palette over both halves.
constexpr IRect kAcross{{860, 100}, {1060, 300}};
// A sliver at the left edge, the height of the row.
constexpr IRect kLeftSliver{{0, 32}, {5, 1072}};

Stacked shown(manager::WindowId id, IRect drawn) { return Stacked{id, drawn, false, false, false}; }
Stacked waiting(manager::WindowId id, IRect drawn) { return Stacked{id, drawn, true, false, false}; }
Stacked sliver(manager::WindowId id, IRect drawn) { return Stacked{id, drawn, true, true, false}; }
// Shown, of the application in front, not its focused window.
Stacked front_unfocused(manager::WindowId id, IRect drawn) { return Stacked{id, drawn, false, false, true}; }
// Shown, of the application in front while its focused window waits.
Stacked held(manager::WindowId id, IRect drawn) { return Stacked{id, drawn, false, false, false, true}; }

TEST(WindowsToRaise, OnlyShownWindowsAWaitingOneStandsInFrontOf) {
  struct Case {
    const char* name;
    std::vector<Stacked> front_first;
    std::vector<manager::WindowId> raised;
  };
  const Case cases[] = {
      {"a sliver in front of the window cut at its edge", {sliver(4, kSliver), shown(3, kRightHalf)}, {3}},
      {"a sliver already behind", {shown(3, kRightHalf), sliver(4, kSliver)}, {}},
      {"a sliver over another window only", {sliver(4, kSliver), shown(1, kLeftHalf)}, {}},
      // Raised, it would take the key status from the focused window of its application.
      {"a sliver in front of an unfocused window of the front application",
       {sliver(4, kSliver), front_unfocused(3, kRightHalf)},
       {}},
      {"a larger waiting window in front of an unfocused window of the front application",
       {waiting(5, kWhole), front_unfocused(3, kRightHalf)},
       {3}},
      {"a sliver and a larger waiting window in front of it",
       {sliver(4, kSliver), waiting(5, kWhole), front_unfocused(3, kRightHalf)},
       {3}},
      {"only the windows of the front application are spared for slivers",
       {sliver(4, kSliver), sliver(6, kLeftSliver), front_unfocused(3, kRightHalf), shown(1, kLeftHalf)},
       {1}},
      {"a touching edge is no overlap", {waiting(4, kLeftHalf), shown(3, kRightHalf)}, {}},
      {"a whole window in front of the row, rearmost first",
       {waiting(5, kWhole), shown(1, kLeftHalf), shown(2, kRightHalf)},
       {2, 1}},
      {"only the shown windows behind it", {shown(1, kLeftHalf), waiting(5, kWhole), shown(2, kRightHalf)}, {2}},
      {"waiting windows are never raised", {waiting(5, kWhole), waiting(6, kLeftHalf)}, {}},
      // Raised alone, the window would cover the palette that stood in front of it.
      {"a window in front of a raised one it meets follows it",
       {shown(9, kPalette), waiting(5, kWhole), shown(1, kLeftHalf), shown(2, kRightHalf)},
       {2, 1, 9}},
      {"one in front of it that it does not meet stays",
       {shown(9, kPalette), waiting(4, kSliver), shown(2, kRightHalf)},
       {2}},
      {"one in front of every waiting window it meets stays", {shown(9, kPalette), waiting(5, kWhole)}, {}},
      {"a held window is not raised", {waiting(5, kWhole), held(1, kLeftHalf), shown(2, kRightHalf)}, {2}},
      // Raised, the palette would stand where it stands, and its raise would come back as a change.
      {"a window in front of a held one stays", {shown(9, kPalette), waiting(5, kWhole), held(1, kLeftHalf)}, {}},
      {"a window in front of a held one and of a raised one follows the raised one",
       {shown(9, kAcross), waiting(5, kWhole), held(1, kLeftHalf), shown(2, kRightHalf)},
       {2, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows_to_raise(c.front_first), c.raised);
  }
}

TEST(DrawnPart, TheDisplayHoldingMostOfTheWindowDrawsIt) {
  const IRect displays[] = {kWhole, IRect{{1920, 0}, {3840, 1080}}};
  struct Case {
    const char* name;
    IRect frame;
    std::optional<IRect> drawn;
  };
  const Case cases[] = {
      {"inside", kPalette, kPalette},
      {"mostly on the first", {{1500, 0}, {2200, 1000}}, IRect{{1500, 0}, {1920, 1000}}},
      {"mostly on the second", {{1800, 0}, {2500, 1000}}, IRect{{1920, 0}, {2500, 1000}}},
      {"hanging below", {{100, 1070}, {800, 1670}}, IRect{{100, 1070}, {800, 1080}}},
      {"on no display", {{100, 2000}, {800, 2600}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drawn_part(c.frame, displays), c.drawn);
  }
}

TEST(ShowsOnlySliver, AWindowParkedPastAnEdgeShowsASliverOneDrawnWholeDoesNot) {
  const IRect displays[] = {kWhole};
  struct Case {
    const char* name;
    IRect frame;
    bool sliver;
  };
  const Case cases[] = {
      {"out of view past the right edge", {{1915, 32}, {2615, 1072}}, true},
      {"out of view past the left edge", {{-695, 32}, {5, 1072}}, true},
      {"a parked row at the bottom corner", {{1915, 1070}, {2615, 2110}}, true},
      {"hanging below the display", {{0, 1070}, {700, 2110}}, true},
      {"behind the shown row, no free place off the display", {{8, 32}, {708, 1072}}, false},
      {"behind the row and wider than the display", {{8, 32}, {2500, 1072}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<IRect> drawn = drawn_part(c.frame, displays);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(shows_only_sliver(c.frame, *drawn), c.sliver);
  }
}

// On the 1920 px display, the daemon's focus 1, of application 100 in front and its focused window,
// waits out of view as a swipe leaves it: on a display with no free place, whole behind the shown
// row, else as a sliver past the edge. Behind it in the row: window 2, shown; window 3, of
// application 100 too, waiting over window 2 where listed; window 4, shown further along. As the
// glide comes to rest, the focus passes to the window shown whole nearest to 1 in the row, raised
// last, and slides nothing. Window 1 waiting in a parked row, or on no screen, is no column a swipe
// slid away.
TEST(KeepWaitingBehind, TheFocusASwipeSlidOutOfViewPassesToTheNearestWindowShownWhole) {
  constexpr manager::IRect kWholeBehind{{8, 32}, {1008, 1072}};
  constexpr manager::IRect kPastLeftEdge{{-995, 32}, {5, 1072}};
  constexpr manager::IRect kNarrow{{8, 32}, {408, 1072}};
  constexpr manager::IRect kAtLeftEdge{{0, 32}, {400, 1072}};
  constexpr manager::IRect kCutAtLeftEdge{{-300, 32}, {400, 1072}};
  constexpr manager::IRect kRight{{1100, 32}, {1900, 1072}};
  constexpr manager::IRect kCutAtRightEdge{{1500, 32}, {2300, 1072}};
  struct Case {
    const char* name;
    manager::IRect waits, shown, further;
    std::vector<manager::WindowId> front_first;
    bool daemon_focus;  // window 1 has the daemon's focus, not only the OS's
    bool same_application;
    bool parked;                           // window 1 is in a parked row
    std::vector<std::string> shown_calls;  // window 2's
    manager::WindowId takes;               // the window the daemon's focus passes to; 0: none
  };
  const Case cases[] = {
      {"in front of the shown window",
       kWholeBehind,
       kNarrow,
       kRight,
       {1, 2},
       true,
       false,
       false,
       {"focus_with_raise(200)"},
       2},
      {"behind it already", kWholeBehind, kNarrow, kRight, {2, 1}, true, false, false, {"focus_with_raise(200)"}, 2},
      // A focus on window 1 is a change the OS reports.
      {"not the daemon's focus",
       kWholeBehind,
       kNarrow,
       kRight,
       {1, 2},
       false,
       false,
       false,
       {"raise_without_focus"},
       0},
      {"of the same application",
       kWholeBehind,
       kNarrow,
       kRight,
       {1, 2},
       true,
       true,
       false,
       {"focus_with_raise(100)"},
       2},
      // Window 3 stands in front of 2; 1 meets no shown window.
      {"meeting no shown window",
       kWholeBehind,
       kRight,
       kRight,
       {1, 3, 2},
       true,
       false,
       false,
       {"focus_with_raise(200)"},
       2},
      {"a sliver at the edge",
       kPastLeftEdge,
       kAtLeftEdge,
       kRight,
       {1, 2},
       true,
       false,
       false,
       {"focus_with_raise(200)"},
       2},
      // Raised in front of the sliver, 2 is no window to type in.
      {"the nearest cut at the edge",
       kPastLeftEdge,
       kCutAtLeftEdge,
       kRight,
       {1, 2, 4},
       true,
       true,
       false,
       {"raise_without_focus"},
       4},
      // A raise would make 2 the key window with a sliver of it shown.
      {"none shown whole",
       kPastLeftEdge,
       kCutAtLeftEdge,
       kCutAtRightEdge,
       {1, 2, 4},
       true,
       true,
       false,
       {},
       0},
      {"in a parked row",
       kWholeBehind,
       kNarrow,
       kRight,
       {1, 2},
       true,
       false,
       true,
       {"raise_without_focus"},
       0},
      {"on no screen", kWholeBehind, kNarrow, kRight, {3, 2}, true, false, false, {"raise_without_focus"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ecs::testing::FocusWorld fw;
    fw.w.insert_resource(FocusHandOver{});
    ON_CALL(*fw.wm, windows_on_screen()).WillByDefault(::testing::Return(c.front_first));
    ecs::testing::FakeApp in_front = fw.application(100);
    const ecs::testing::FakeApp other = fw.application(200, false);
    in_front.focused(1);
    ecs::testing::FakeWin focus = fw.window(in_front, 1, c.waits);
    ecs::testing::FakeWin shown = fw.window(c.same_application ? in_front : other, 2, c.shown);
    const ecs::testing::FakeWin covering = fw.window(in_front, 3, c.shown);
    ecs::testing::FakeWin further = fw.window(other, 4, c.further);
    const world::Entity parked = fw.add_strip(2, 0, false);
    fw.w.insert(parked, workspace::PreviousStripPosition{});
    fw.edit(c.parked ? parked : fw.strip).append(focus.entity);
    for (const world::Entity e : {shown.entity, covering.entity, further.entity}) fw.edit(fw.strip).append(e);
    for (const world::Entity e : {focus.entity, covering.entity}) fw.w.insert(e, WaitingMarker{});
    if (c.daemon_focus) fw.w.insert(focus.entity, FocusedMarker{});
    fw.frame();
    (void)shown.take_calls();
    (void)further.take_calls();
    // The swipe's glide comes to rest.
    fw.w.insert(c.parked ? parked : fw.strip, GlideRest{focus.entity});
    fw.frame();

    EXPECT_EQ(shown.take_calls(), c.shown_calls);
    EXPECT_THAT(focus.take_calls(), ::testing::IsEmpty());
    const world::Entity takes = c.takes == 2 ? shown.entity : c.takes == 4 ? further.entity : focus.entity;
    if (c.takes == 4) {
      EXPECT_EQ(further.take_calls(), std::vector<std::string>{"focus_with_raise(200)"});
    }
    if (c.daemon_focus) {
      EXPECT_EQ(fw.focused(), std::vector<world::Entity>{takes});
    }
    // The focus handed over slides nothing and leaves the pointer be, as the pointer's does; its
    // mark is gone once it has landed, so it holds back no later pointer focus.
    EXPECT_EQ(fw.w.get_resource<FocusFollowsMouse>()->window_id, std::nullopt);
    EXPECT_EQ(fw.w.get_resource<SkipReshuffle>()->value, c.takes != 0);
    if (c.takes != 0) {
      EXPECT_FALSE(fw.w.has<focus::PendingFocusLayout>(takes));
      EXPECT_FALSE(fw.w.has<ReshuffleAroundMarker>(takes));
    }
    const FocusHandOver handed = *fw.w.get_resource<FocusHandOver>();
    EXPECT_EQ(handed.from, c.takes != 0 ? 1 : 0);
    EXPECT_EQ(handed.to, c.takes);
    EXPECT_THAT(fw.carrying<GlideRest>(), ::testing::IsEmpty()) << "a rest is looked at once";
  }
}

// Window 1, of application 100 in front, has the daemon's and the OS's focus in the shown row of
// the 1920 px display; window 2, of application 200, is shown whole further along. The focus passes
// to 2 only where a swipe's glide came to rest leaving 1 waiting or with less than half of it
// drawn, and only once. A focus the user gave is kept wherever 1 is: one with no glide (a click,
// a key, a command, the OS), and one given or pressed as the glide rests.
TEST(KeepWaitingBehind, OnlyAGlideAtRestHandsOnTheFocusItLeftMostlyOutOfView) {
  constexpr IRect kSliverAtLeftEdge{{-695, 32}, {5, 1072}};
  constexpr IRect kQuarterShown{{-520, 32}, {180, 1072}};
  constexpr IRect kHalfShown{{-350, 32}, {350, 1072}};
  constexpr IRect kMostShown{{-100, 32}, {600, 1072}};
  constexpr IRect kShownWhole{{1100, 32}, {1800, 1072}};
  enum class After : std::uint8_t { Rest, NoRest, RestAndPress, RestAndFocus };
  struct Case {
    const char* name;
    IRect frame;  // window 1's
    bool waiting;
    After after;
    manager::WindowId focus;  // the daemon's focus then
  };
  const Case cases[] = {
      {"a glide left it waiting as a sliver", kSliverAtLeftEdge, true, After::Rest, 2},
      {"a glide left a quarter of it showing", kQuarterShown, false, After::Rest, 2},
      {"a glide left half of it showing", kHalfShown, false, After::Rest, 1},
      {"a glide left most of it showing", kMostShown, false, After::Rest, 1},
      {"a click focused it waiting as a sliver", kSliverAtLeftEdge, true, After::NoRest, 1},
      {"a key focused it with a quarter showing", kQuarterShown, false, After::NoRest, 1},
      {"pressed on as the glide rests", kSliverAtLeftEdge, true, After::RestAndPress, 1},
      {"focused as the glide rests", kQuarterShown, false, After::RestAndFocus, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ecs::testing::FocusWorld fw;
    fw.w.insert_resource(FocusHandOver{});
    ON_CALL(*fw.wm, windows_on_screen()).WillByDefault(::testing::Return(std::vector<manager::WindowId>{1, 2}));
    ecs::testing::FakeApp in_front = fw.application(100);
    const ecs::testing::FakeApp other = fw.application(200, false);
    in_front.focused(1);
    const ecs::testing::FakeWin one = fw.window(in_front, 1, c.frame);
    ecs::testing::FakeWin two = fw.window(other, 2, kShownWhole);
    for (const world::Entity e : {one.entity, two.entity}) fw.edit(fw.strip).append(e);
    if (c.waiting) fw.w.insert(one.entity, WaitingMarker{});
    if (c.after != After::RestAndFocus) fw.w.insert(one.entity, FocusedMarker{});
    fw.frame();

    if (c.after != After::NoRest) fw.w.insert(fw.strip, GlideRest{one.entity});
    if (c.after == After::RestAndFocus) fw.w.insert(one.entity, FocusedMarker{});
    if (c.after == After::RestAndPress) fw.send(events::Event::MouseDown{{2, 44}, {}});
    fw.frame();
    fw.frame();

    const world::Entity expected = c.focus == 2 ? two.entity : one.entity;
    EXPECT_EQ(fw.focused(), std::vector<world::Entity>{expected});
    EXPECT_EQ(two.take_calls(),
              c.focus == 2 ? std::vector<std::string>{"focus_with_raise(200)"} : std::vector<std::string>{});
    EXPECT_THAT(fw.carrying<GlideRest>(), ::testing::IsEmpty());
  }
}

// A row shown in place of another where both stand at the same place (a display with no free place
// keeps its rows on itself) moves no window: being shown alone has the waiting windows put behind.
TEST(KeepWaitingBehind, ARowShownWhereNothingMovesPutsItsWaitingWindowsBehind) {
  ecs::testing::FocusWorld fw;
  const ecs::testing::FakeApp in_front = fw.application(100);
  const ecs::testing::FakeApp other = fw.application(200, false);
  ecs::testing::FakeWin shown = fw.window(other, 2, {{8, 32}, {1008, 1072}});
  const ecs::testing::FakeWin waits = fw.window(in_front, 1, {{8, 32}, {1008, 1072}});
  const world::Entity row = fw.add_strip(1, 1, false);
  fw.edit(fw.strip).append(waits.entity);
  fw.edit(row).append(shown.entity);
  fw.w.insert(waits.entity, WaitingMarker{});
  ON_CALL(*fw.wm, windows_on_screen()).WillByDefault(::testing::Return(std::vector<manager::WindowId>{2, 1}));
  fw.frame();
  fw.frame();
  (void)shown.take_calls();

  // Behind its own row's waiting window now, the row's stacking unchanged otherwise.
  ON_CALL(*fw.wm, windows_on_screen()).WillByDefault(::testing::Return(std::vector<manager::WindowId>{1, 2}));
  fw.frame();
  EXPECT_THAT(shown.take_calls(), ::testing::IsEmpty()) << "nothing changed in the world";
  fw.w.insert(row, SelectedVirtualMarker{});
  fw.frame();
  EXPECT_EQ(shown.take_calls(), std::vector<std::string>{"raise_without_focus"});
}

// The OS's focus is window 1 of application 100, in front; the daemon holds none (a row switched
// away from it). Its window 3 waits whole in a parked row over its shown window 2. Window 2 is
// raised where the focus can be raised last after it, in front of no shown window, so that the
// focus keeps the keyboard; else the application's windows are left as they are.
TEST(KeepWaitingBehind, AShownWindowOfTheApplicationInFrontIsRaisedWhereItsFocusCanBeRaisedAfterIt) {
  constexpr manager::IRect kColumn{{8, 32}, {608, 1072}};
  constexpr manager::IRect kCorner{{1900, 1060}, {1920, 1080}};
  constexpr manager::IRect kOverColumn{{500, 32}, {1000, 1072}};
  struct Case {
    const char* name;
    std::optional<manager::IRect> focus;  // window 1, where it stands; none: no window focused
    bool focus_waits;
    std::vector<std::string> shown_calls, focus_calls;
  };
  const Case cases[] = {
      {"a waiting sliver at a corner no shown window reaches",
       kCorner,
       true,
       {"raise_without_focus"},
       {"raise_without_focus"}},
      {"waiting over the shown window", kOverColumn, true, {}, {}},
      {"shown", kCorner, false, {"raise_without_focus"}, {"raise_without_focus"}},
      {"no window focused", std::nullopt, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ecs::testing::FocusWorld fw;
    ecs::testing::FakeApp in_front = fw.application(100);
    in_front.focused(c.focus ? std::optional<manager::WindowId>(1) : std::nullopt);
    ecs::testing::FakeWin focus = fw.window(in_front, 1, c.focus.value_or(kCorner));
    ecs::testing::FakeWin shown = fw.window(in_front, 2, kColumn);
    ecs::testing::FakeWin covering = fw.window(in_front, 3, kColumn);
    const world::Entity parked = fw.add_strip(1, 1, false);
    fw.w.insert(parked, workspace::PreviousStripPosition{});
    fw.edit(c.focus_waits ? parked : fw.strip).append(focus.entity);
    fw.edit(parked).append(covering.entity);
    fw.edit(fw.strip).append(shown.entity);
    fw.w.insert(covering.entity, WaitingMarker{});
    if (c.focus_waits) fw.w.insert(focus.entity, WaitingMarker{});
    ON_CALL(*fw.wm, windows_on_screen()).WillByDefault(::testing::Return(std::vector<manager::WindowId>{1, 3, 2}));
    fw.frame();

    EXPECT_EQ(shown.take_calls(), c.shown_calls);
    EXPECT_EQ(focus.take_calls(), c.focus_calls);
    EXPECT_THAT(covering.take_calls(), ::testing::IsEmpty());
  }
}

// Window 1 of application 100, in front, is its focused window and the daemon's, waiting whole in
// the shown row in front of the application's shown windows 2 and 3; application 200's windows 8
// and 9 float in front of everything, over 2 and 3. Raising 2 and 3 would make one of them the key
// window while the focus waits: they stay as they are, and so do the floating windows, which stand
// in front of every waiting window they meet. Raised, each would become its application's focused
// window, and that report would have the order put right again, every frame.
TEST(KeepWaitingBehind, NothingIsRaisedForTheWindowsOfTheApplicationInFrontWhileItsFocusWaits) {
  ecs::testing::FocusWorld fw;
  ON_CALL(*fw.wm, windows_on_screen()).WillByDefault(::testing::Return(std::vector<manager::WindowId>{8, 9, 1, 2, 3}));
  ecs::testing::FakeApp in_front = fw.application(100);
  ecs::testing::FakeApp notes = fw.application(200, false);
  in_front.focused(1);
  notes.focused(8);
  ecs::testing::FakeWin focus = fw.window(in_front, 1, {{500, 32}, {1200, 1072}});
  ecs::testing::FakeWin left = fw.window(in_front, 2, {{8, 32}, {708, 1072}});
  ecs::testing::FakeWin right = fw.window(in_front, 3, {{708, 32}, {1408, 1072}});
  ecs::testing::FakeWin floating_left = fw.window(notes, 8, {{400, 800}, {700, 1000}});
  ecs::testing::FakeWin floating_right = fw.window(notes, 9, {{1000, 800}, {1300, 1000}});
  for (const ecs::testing::FakeWin* w : {&floating_left, &floating_right}) fw.w.insert(w->entity, Unmanaged::Floating);
  for (const world::Entity e : {left.entity, focus.entity, right.entity}) fw.edit(fw.strip).append(e);
  fw.w.insert(focus.entity, WaitingMarker{});
  fw.w.insert(focus.entity, FocusedMarker{});
  fw.frame();
  // What the OS would report of raises, had there been any.
  fw.report_focus(9);
  fw.frame();
  fw.report_focus(8);
  fw.frame();

  for (ecs::testing::FakeWin* w : {&focus, &left, &right, &floating_left, &floating_right}) {
    SCOPED_TRACE(w->id);
    EXPECT_THAT(w->take_calls(), ::testing::IsEmpty());
  }
}

// Window 1 of application 100, in front, waits in front of window 2 of application 200, shown; the
// OS keeps that order whatever is raised. The step raises 2, and the OS reports 2 focused in its
// application, as its raise does: its own raise come back changes nothing, and the step waits for
// a change it did not make. Any other report, or the same one once the echo has come or after a
// while, may have reordered the windows.
TEST(KeepWaitingBehind, TheOSReportOfAWindowItRaisedWakesTheStepNoMore) {
  constexpr world::Duration kAWhile = std::chrono::seconds(2);
  struct Case {
    const char* name;
    std::optional<manager::WindowId> focused_in_200;  // application 200's focused window before
    std::vector<events::Event> reports;
    world::Duration after;  // from the raise to the reports
    bool raised_again;
  };
  using E = events::Event;
  const Case cases[] = {
      {"its raise reported", 3, {E::WindowFocused{2}}, {}, false},
      {"its raise reported once, then again", 3, {E::WindowFocused{2}, E::WindowFocused{2}}, {}, true},
      {"its raise reported after a while", 3, {E::WindowFocused{2}}, kAWhile, true},
      {"another window of the application focused", 3, {E::WindowFocused{3}}, {}, true},
      {"the application brought forward", 3, {E::ApplicationActivated{200}}, {}, true},
      // The raise changed no focus: the report is another's.
      {"the window raised already focused, then reported", 2, {E::WindowFocused{2}}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ecs::testing::FocusWorld fw;
    ON_CALL(*fw.wm, windows_on_screen()).WillByDefault(::testing::Return(std::vector<manager::WindowId>{1, 2, 3}));
    const ecs::testing::FakeApp in_front = fw.application(100);
    ecs::testing::FakeApp other = fw.application(200, false);
    other.focused(c.focused_in_200);
    const ecs::testing::FakeWin waits = fw.window(in_front, 1, {{8, 32}, {1008, 1072}});
    ecs::testing::FakeWin shown = fw.window(other, 2, {{8, 32}, {708, 1072}});
    const ecs::testing::FakeWin elsewhere = fw.window(other, 3, {{1100, 32}, {1800, 1072}});
    const world::Entity parked = fw.add_strip(1, 1, false);
    fw.w.insert(parked, workspace::PreviousStripPosition{});
    fw.edit(parked).append(waits.entity);
    for (const world::Entity e : {shown.entity, elsewhere.entity}) fw.edit(fw.strip).append(e);
    fw.w.insert(waits.entity, WaitingMarker{});
    fw.frame();
    ASSERT_EQ(shown.take_calls(), std::vector<std::string>{"raise_without_focus"});

    fw.frame(c.after);
    for (const events::Event& report : c.reports) {
      fw.send(report);
      fw.frame();
    }
    fw.frame();
    // A while without the daemon's focus has the focus put back on a window: only raises count.
    std::vector<std::string> raises = shown.take_calls();
    std::erase_if(raises, [](const std::string& call) { return call != "raise_without_focus"; });
    EXPECT_EQ(raises, c.raised_again ? std::vector<std::string>{"raise_without_focus"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace drovik::ecs::layout::stacking_test
