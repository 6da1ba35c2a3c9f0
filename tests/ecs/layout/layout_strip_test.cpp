// The strip model: queries, edits, their errors and text forms, and the invariants that hold
// after any sequence of edits.

#include "ecs/layout/layout_strip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "strip_text.h"
#include "util/debug.h"

namespace drovik::ecs::layout::layout_strip_test {
namespace {

using testing::parse_strip;
using testing::tabbed_indices;
using testing::text;
using testing::w;

// Tests the strip model mostly through its text form: a strip is parsed from a line, queried or
// edited, and printed again for comparison. Small helpers such as this one reduce entities to
// their indices, so that the tables can hold plain numbers. Query tests come first. The edit tests
// then run tables of before and after states through one shared runner, which also compares the
// set of tabbed windows. At the end, random edits run beside a plain set of the windows that
// should be present, and the structural rules are checked after each edit.
std::optional<std::uint32_t> index_or_none(std::optional<world::Entity> e) {
  if (!e) return std::nullopt;
  return e->index();
}

// Order and repeats are kept, so comparisons also catch a window in the wrong place or listed
// twice.
std::vector<std::uint32_t> indices(const std::vector<world::Entity>& windows) {
  std::vector<std::uint32_t> out;
  for (world::Entity e : windows) out.push_back(e.index());
  return out;
}

// ---- Queries

constexpr const char* kMixed = "[Single(1v1), Stack([Single(2v1), Tabs([3v1, 4v1])]), Tabs([5v1, 6v1])]";

TEST(LayoutStripQueries, FindWindowsWhereverTheySit) {
  const LayoutStrip strip = parse_strip(kMixed);
  struct Case {
    std::uint32_t window;
    // None stands for a window that is not in the strip; `contains` must then be false and
    // `index_of` must fail.
    std::optional<std::size_t> column;
    // Means membership in a `Tabs` group, as a column or as a stack row. It is not the stack's
    // tabbed display, which `tabbed_stacks` records: window 2 shares a stack with a tab row and
    // still counts as not tabbed.
    bool tabbed;
    std::optional<std::vector<std::uint32_t>> group;
  };
  const Case cases[] = {
      {1, 0, false, std::nullopt},
      {2, 1, false, std::nullopt},
      {4, 1, true, std::vector<std::uint32_t>{3, 4}},  // a tab row inside a stack
      {6, 2, true, std::vector<std::uint32_t>{5, 6}},
      {9, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    EXPECT_EQ(strip.contains(w(c.window)), c.column.has_value());
    auto index = strip.index_of(w(c.window));
    // The error is folded into an empty optional here; its kind and text have a test of their own.
    EXPECT_EQ(index ? std::optional<std::size_t>(*index) : std::nullopt, c.column);
    EXPECT_EQ(strip.tabbed(w(c.window)), c.tabbed);
    auto group = strip.tab_group(w(c.window));
    EXPECT_EQ(group ? std::optional(indices(*group)) : std::nullopt, c.group);
  }
  EXPECT_EQ(indices(strip.all_windows()), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  // One window stands for each column, its top one: the stack is represented by 2 and the last tab
  // group by 5.
  EXPECT_EQ(indices(strip.all_columns()), (std::vector<std::uint32_t>{1, 2, 5}));
}

// The two queries differ for a group of one: `tabbed` asks only whether the window sits in a
// `Tabs`, while `tab_group` needs at least two windows before it returns a list.
TEST(LayoutStripQueries, OneWindowTabGroupIsTabbedButNoGroup) {
  for (const char* s : {"[Tabs([1v1])]", "[Stack([Single(2v1), Tabs([1v1])])]"}) {
    SCOPED_TRACE(s);
    const LayoutStrip strip = parse_strip(s);
    EXPECT_TRUE(strip.tabbed(w(1)));
    EXPECT_EQ(strip.tab_group(w(1)), std::nullopt);
  }
  // The first group from the left that has two windows wins.
  const LayoutStrip odd = parse_strip("[Tabs([1v1]), Tabs([1v1, 2v1])]");
  EXPECT_EQ(indices(*odd.tab_group(w(1))), (std::vector<std::uint32_t>{1, 2}));
}

TEST(LayoutStripQueries, ErrorsCarryTheMethodPathAndDisplayWithTheirKind) {
  const LayoutStrip three = parse_strip("[Single(1v1), Single(2v1), Tabs([3v1, 4v1])]");
  const LayoutStrip empty = parse_strip("[]");
  struct Case {
    Result<Column> result;
    Error::Kind kind;
    std::string display;
  };
  // Three columns have the indices 0 to 2, so 3 is the first invalid one. A bad index is invalid
  // input, whereas asking an empty strip for an end counts as not found; callers can tell the two
  // apart by kind.
  const Case cases[] = {
      {three.get(3), Error::Kind::InvalidInput,
       "Invalid input: drovik::ecs::layout::LayoutStrip::get: 3 out of bounds"},
      {empty.first(), Error::Kind::NotFound,
       "Not found: drovik::ecs::layout::LayoutStrip::first: can not find first element."},
      {empty.last(), Error::Kind::NotFound,
       "Not found: drovik::ecs::layout::LayoutStrip::last: can not find last element."},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result.has_value());
    EXPECT_EQ(c.result.error().kind(), c.kind);
    EXPECT_EQ(c.result.error().display(), c.display);
  }
  // The generation differs from 1 here so that the message has to show both parts of the entity,
  // 12v3.
  auto missing = three.index_of(world::Entity(12, 3));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Not found: drovik::ecs::layout::LayoutStrip::index_of: can not find window 12v3 in the current pane.");

  EXPECT_EQ(three.get(2), Column(Tabs{{w(3), w(4)}}));
  EXPECT_EQ(three.first(), Column(Single{w(1)}));
  EXPECT_EQ(three.last(), three.get(2));
  EXPECT_TRUE(empty.all_columns().empty());
  EXPECT_TRUE(empty.all_windows().empty());
  EXPECT_EQ(text(empty), "[]");
}

// The row number carries over to the neighbouring column and is limited to its last row; a single,
// tab or full-screen column counts as row 0. Where the target row is a tab group, its first window
// is the answer. From window 3 in row 1, the right neighbour is therefore 5, while from window 8
// the left one is 4.
TEST(LayoutStripQueries, NeighboursKeepTheRowAndShowTheVisibleTab) {
  const LayoutStrip strip = parse_strip(
      "[Stack([Single(1v1), Tabs([2v1, 3v1])]), Stack([Single(4v1), Single(5v1), Single(6v1)]), Tabs([7v1, 8v1]), "
      "Fullscren(9v1)]");
  struct Case {
    std::uint32_t window;
    std::optional<std::uint32_t> left;
    std::optional<std::uint32_t> right;
  };
  const Case cases[] = {
      {1, std::nullopt, 4},  // first column: no left neighbour
      {3, std::nullopt, 5},  // row 1 of the stack: row 1 on the right
      {6, 2, 7},             // row 2, left of a two-row stack: its last row's visible tab
      {4, 1, 7},
      {8, 4, 9},  // from a tab group, row 0
      {9, 7, std::nullopt},
      {42, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    EXPECT_EQ(index_or_none(strip.left_neighbour(w(c.window))), c.left);
    EXPECT_EQ(index_or_none(strip.right_neighbour(w(c.window))), c.right);
  }
  // Empty groups and stacks have no window to move to.
  const LayoutStrip hollow = parse_strip("[Tabs([]), Single(1v1), Stack([])]");
  EXPECT_EQ(hollow.left_neighbour(w(1)), std::nullopt);
  EXPECT_EQ(hollow.right_neighbour(w(1)), std::nullopt);
}

TEST(LayoutStripQueries, ColumnTopAndWindows) {
  struct Case {
    const char* strip;
    // The first window of the first row. It may be absent although the column has windows, so
    // callers must not take a missing top to mean an empty column.
    std::optional<std::uint32_t> top;
    std::vector<std::uint32_t> windows;
  };
  const Case cases[] = {
      {"[Single(1v1)]", 1, {1}},
      {"[Fullscren(1v1)]", 1, {1}},
      {"[Tabs([2v1, 1v1])]", 2, {2, 1}},
      {"[Tabs([])]", std::nullopt, {}},
      {"[Stack([Tabs([3v1, 4v1]), Single(1v1), Tabs([]), Tabs([5v1])])]", 3, {3, 4, 1, 5}},
      // Lower rows are not consulted for the top.
      {"[Stack([Tabs([]), Single(1v1)])]", std::nullopt, {1}},
      {"[Stack([])]", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strip);
    // The column is copied because the parsed strip is a temporary that is gone after this
    // statement.
    const Column column = parse_strip(c.strip).columns.front();
    EXPECT_EQ(index_or_none(column.top()), c.top);
    std::vector<world::Entity> windows;
    for (world::Entity e : column.windows()) windows.push_back(e);
    EXPECT_EQ(indices(windows), c.windows);
  }
}

// One match is enough: {9, 6} counts because of window 6 although 9 is not in the strip. An empty
// set never matches.
TEST(LayoutStripQueries, StripHasChangedWindowLooksInEveryRow) {
  const LayoutStrip strip = parse_strip(kMixed);
  EXPECT_TRUE(strip_has_changed_window(strip, {w(4)}));
  EXPECT_TRUE(strip_has_changed_window(strip, {w(9), w(6)}));
  EXPECT_FALSE(strip_has_changed_window(strip, {w(9)}));
  EXPECT_FALSE(strip_has_changed_window(strip, {}));
}

TEST(LayoutStripText, RecordAndDisplayForms) {
  const LayoutStrip full = LayoutStrip::fullscreen(42, world::Entity(7, 2));
  // The first argument of `fullscreen` becomes the id, and the virtual index starts at 0.
  EXPECT_EQ(full.id, 42u);
  EXPECT_EQ(full.virtual_index, 0u);
  EXPECT_EQ(text(full), "[Fullscren(7v2)]");

  // The tabbed windows are given as 6, 5 and expected as 5, 6 in the debug form, so its output
  // does not depend on the order of insertion.
  LayoutStrip strip = parse_strip("[Single(4v1), Stack([Single(5v1), Tabs([6v1, 7v1])]), Tabs([8v1, 9v1])]", {6, 5});
  strip.id = 3;
  strip.virtual_index = 1;
  // This form leaves out the id, the virtual index and the tabbed set. A test that compares only
  // `text` would miss a wrong tabbed set, which is why the edit cases compare that set separately.
  EXPECT_EQ(text(strip), "[Single(4v1), Stack([Single(5v1), Tabs([6v1, 7v1])]), Tabs([8v1, 9v1])]");
  EXPECT_EQ(fmt::format("{}", util::debug(strip)),
            "LayoutStrip { id: 3, virtual_index: 1, columns: [Single(4v1), Stack([Single(5v1), Tabs([6v1, 7v1])]), "
            "Tabs([8v1, 9v1])], tabbed_stacks: {5v1, 6v1} }");
  const std::string pretty = fmt::format("{}", util::debug_pretty(strip));
  EXPECT_NE(pretty.find("\n    id: 3,\n"), std::string::npos) << pretty;
}

// ---- Edits

struct EditCase {
  const char* name;
  const char* before;
  std::vector<std::uint32_t> tabbed_before;
  // Gets the strip by reference and changes it in place. Edits that cannot fail have no result of
  // their own and return `ok()` after the call.
  std::function<Result<void>(LayoutStrip&)> edit;
  const char* after;
  std::vector<std::uint32_t> tabbed_after;
  // The display text of the error, when the edit fails.
  std::optional<std::string> error = std::nullopt;
};

// Lets a lambda write `return s.append(w(2)), ok();`: the comma operator runs the edit first and
// then yields a success, so that every case has the same return type.
Result<void> ok() { return {}; }

void run_edit_cases(const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutStrip strip = parse_strip(c.before, c.tabbed_before);
    const Result<void> result = c.edit(strip);
    if (c.error) {
      // Fatal, because the next line reads the error, and a successful result has none.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), *c.error);
    } else {
      // The error text is read only if the check fails; GoogleTest does not evaluate the streamed
      // part of a passing check.
      EXPECT_TRUE(result.has_value()) << result.error().display();
    }
    // Compared after failures too, so a failing edit has to leave the columns and the tabbed set
    // as its case states them.
    EXPECT_EQ(text(strip), c.after);
    EXPECT_EQ(tabbed_indices(strip), c.tabbed_after);
  }
}

TEST(LayoutStripEdits, AppendAndRemove) {
  // A tab group that shrinks to one window becomes a `Single` as a column but stays a `Tabs` as a
  // stack row. A stack left with one row is replaced by that row, and its windows leave the tabbed
  // set: after window 1 goes from the tabbed stack of 1, 2 and 3, the column is Tabs([2v1, 3v1])
  // and the set is empty. Appending a window that is present anywhere, or removing an absent one,
  // changes nothing.
  run_edit_cases({
      {"append adds a column",
       "[Single(1v1)]",
       {},
       [](auto& s) { return s.append(w(2)), ok(); },
       "[Single(1v1), Single(2v1)]",
       {}},
      {"append of a window in a stack row",
       "[Stack([Single(1v1), Tabs([2v1, 3v1])])]",
       {},
       [](auto& s) { return s.append(w(3)), ok(); },
       "[Stack([Single(1v1), Tabs([2v1, 3v1])])]",
       {}},
      {"remove a single column",
       "[Single(1v1), Single(2v1)]",
       {},
       [](auto& s) { return s.remove(w(1)), ok(); },
       "[Single(2v1)]",
       {}},
      {"remove a full-screen column", "[Fullscren(1v1)]", {}, [](auto& s) { return s.remove(w(1)), ok(); }, "[]", {}},
      {"a two-tab group collapses",
       "[Single(1v1), Tabs([2v1, 3v1]), Single(4v1)]",
       {},
       [](auto& s) { return s.remove(w(2)), ok(); },
       "[Single(1v1), Single(3v1), Single(4v1)]",
       {}},
      {"a bigger group keeps its order",
       "[Tabs([2v1, 3v1, 4v1])]",
       {},
       [](auto& s) { return s.remove(w(3)), ok(); },
       "[Tabs([2v1, 4v1])]",
       {}},
      {"a tab row of one stays a tab row",
       "[Stack([Single(1v1), Tabs([2v1, 3v1])])]",
       {1, 2, 3},
       [](auto& s) { return s.remove(w(2)), ok(); },
       "[Stack([Single(1v1), Tabs([3v1])])]",
       {1, 3}},
      {"a stack collapses onto its tab row",
       "[Single(9v1), Stack([Single(1v1), Tabs([2v1, 3v1])])]",
       {1, 2, 3},
       [](auto& s) { return s.remove(w(1)), ok(); },
       "[Single(9v1), Tabs([2v1, 3v1])]",
       {}},
      {"a stack collapses onto a one-tab row",
       "[Stack([Single(1v1), Tabs([2v1])])]",
       {},
       [](auto& s) { return s.remove(w(1)), ok(); },
       "[Tabs([2v1])]",
       {}},
      {"a three-row stack stays",
       "[Stack([Single(1v1), Single(2v1), Single(3v1)])]",
       {2},
       [](auto& s) { return s.remove(w(2)), ok(); },
       "[Stack([Single(1v1), Single(3v1)])]",
       {}},
      {"an absent window is skipped",
       "[Single(1v1)]",
       {},
       [](auto& s) { return s.remove(w(7)), ok(); },
       "[Single(1v1)]",
       {}},
  });
}

TEST(LayoutStripEdits, StackMergesTheWholeColumnLeft) {
  // The named window only selects its column; all of that column's windows move. The tabbed set
  // follows the target: if the stack on the left is tabbed, the newcomers are added, so {1, 2}
  // grows to {1, 2, 3, 4}. If the target is a single window, the entries of the moved stack stay
  // as they are, here {2}. With no column on the left, or a full-screen column on either side, the
  // call succeeds without any change; only an absent window is an error.
  run_edit_cases({
      {"singles",
       "[Single(1v1), Single(2v1), Single(3v1)]",
       {},
       [](auto& s) { return s.stack(w(3)); },
       "[Single(1v1), Stack([Single(2v1), Single(3v1)])]",
       {}},
      {"a tab group becomes one row",
       "[Single(1v1), Tabs([2v1, 3v1])]",
       {},
       [](auto& s) { return s.stack(w(3)); },
       "[Stack([Single(1v1), Tabs([2v1, 3v1])])]",
       {}},
      {"onto a tabbed stack the moved windows become tabbed",
       "[Stack([Single(1v1), Single(2v1)]), Tabs([3v1, 4v1])]",
       {1, 2},
       [](auto& s) { return s.stack(w(4)); },
       "[Stack([Single(1v1), Single(2v1), Tabs([3v1, 4v1])])]",
       {1, 2, 3, 4}},
      {"a tabbed stack moved onto a single stays tabbed",
       "[Single(1v1), Stack([Single(2v1), Single(3v1)])]",
       {2},
       [](auto& s) { return s.stack(w(2)); },
       "[Stack([Single(1v1), Single(2v1), Single(3v1)])]",
       {2}},
      {"two stacks join",
       "[Stack([Single(1v1), Single(2v1)]), Stack([Single(3v1), Single(4v1)])]",
       {},
       [](auto& s) { return s.stack(w(4)); },
       "[Stack([Single(1v1), Single(2v1), Single(3v1), Single(4v1)])]",
       {}},
      {"first column",
       "[Single(1v1), Single(2v1)]",
       {},
       [](auto& s) { return s.stack(w(1)); },
       "[Single(1v1), Single(2v1)]",
       {}},
      {"full-screen on the left",
       "[Fullscren(1v1), Single(2v1)]",
       {},
       [](auto& s) { return s.stack(w(2)); },
       "[Fullscren(1v1), Single(2v1)]",
       {}},
      {"full-screen itself",
       "[Single(1v1), Fullscren(2v1)]",
       {},
       [](auto& s) { return s.stack(w(2)); },
       "[Single(1v1), Fullscren(2v1)]",
       {}},
      {"absent",
       "[Single(1v1)]",
       {},
       [](auto& s) { return s.stack(w(5)); },
       "[Single(1v1)]",
       {},
       "Not found: drovik::ecs::layout::LayoutStrip::index_of: can not find window 5v1 in the current pane."},
  });
}

TEST(LayoutStripEdits, UnstackPutsTheRowRightOfTheStack) {
  // The whole row leaves, so naming window 3 takes its tab partner 2 along, and both drop out of
  // the tabbed set: {1, 2, 3, 4} becomes {1, 4}. If one row remains, it takes the place of the
  // stack and the set loses its entry as well, since no stack is left to be tabbed. A window
  // outside any stack is left where it is, and the call still succeeds.
  run_edit_cases({
      {"top row",
       "[Single(9v1), Stack([Single(1v1), Single(2v1), Single(3v1)])]",
       {},
       [](auto& s) { return s.unstack(w(1)); },
       "[Single(9v1), Stack([Single(2v1), Single(3v1)]), Single(1v1)]",
       {}},
      {"two rows collapse and leave tabbed mode",
       "[Stack([Single(1v1), Single(2v1)]), Single(9v1)]",
       {1, 2},
       [](auto& s) { return s.unstack(w(1)); },
       "[Single(2v1), Single(1v1), Single(9v1)]",
       {}},
      {"a tab row takes its whole group",
       "[Stack([Single(1v1), Tabs([2v1, 3v1]), Single(4v1)])]",
       {1, 2, 3, 4},
       [](auto& s) { return s.unstack(w(3)); },
       "[Stack([Single(1v1), Single(4v1)]), Tabs([2v1, 3v1])]",
       {1, 4}},
      {"collapsing onto a one-tab row",
       "[Stack([Tabs([1v1]), Single(2v1)])]",
       {},
       [](auto& s) { return s.unstack(w(2)); },
       "[Tabs([1v1]), Single(2v1)]",
       {}},
      {"a single column",
       "[Single(1v1), Tabs([2v1, 3v1])]",
       {},
       [](auto& s) { return s.unstack(w(1)); },
       "[Single(1v1), Tabs([2v1, 3v1])]",
       {}},
      {"a tab column",
       "[Single(1v1), Tabs([2v1, 3v1])]",
       {},
       [](auto& s) { return s.unstack(w(3)); },
       "[Single(1v1), Tabs([2v1, 3v1])]",
       {}},
      {"absent",
       "[Stack([Single(1v1), Single(2v1)])]",
       {},
       [](auto& s) { return s.unstack(w(5)); },
       "[Stack([Single(1v1), Single(2v1)])]",
       {},
       "Not found: drovik::ecs::layout::LayoutStrip::index_of: can not find window 5v1 in the current pane."},
  });
}

TEST(LayoutStripEdits, ConvertToTabsPutsTheWindowInFront) {
  // The first argument is the leader, whose place is kept; the second is the window that joins in
  // front of it. When window 3 leaves the stack of 2 and 3, that stack collapses to Single(2v1)
  // and both tabbed entries go. Joining a row of a tabbed stack does not add the newcomer to the
  // set: it stays {1, 2} after 3 joins 2, and those entries still mark the stack as tabbed.
  run_edit_cases({
      {"two singles",
       "[Single(1v1), Single(2v1)]",
       {},
       [](auto& s) { return s.convert_to_tabs(w(1), w(2)); },
       "[Tabs([2v1, 1v1])]",
       {}},
      {"onto a group",
       "[Tabs([1v1, 3v1]), Single(2v1)]",
       {},
       [](auto& s) { return s.convert_to_tabs(w(3), w(2)); },
       "[Tabs([2v1, 1v1, 3v1])]",
       {}},
      {"within its own group it comes to the front",
       "[Tabs([1v1, 2v1, 3v1])]",
       {},
       [](auto& s) { return s.convert_to_tabs(w(1), w(3)); },
       "[Tabs([3v1, 1v1, 2v1])]",
       {}},
      {"the window leaves its stack first",
       "[Single(1v1), Stack([Single(2v1), Single(3v1)])]",
       {2, 3},
       [](auto& s) { return s.convert_to_tabs(w(1), w(3)); },
       "[Tabs([3v1, 1v1]), Single(2v1)]",
       {}},
      {"a leader in a stack row",
       "[Stack([Single(1v1), Single(2v1)]), Single(3v1)]",
       {1, 2},
       [](auto& s) { return s.convert_to_tabs(w(2), w(3)); },
       "[Stack([Single(1v1), Tabs([3v1, 2v1])])]",
       {1, 2}},
      {"a leader in a stack tab row",
       "[Stack([Single(1v1), Tabs([2v1, 4v1])]), Single(3v1)]",
       {},
       [](auto& s) { return s.convert_to_tabs(w(4), w(3)); },
       "[Stack([Single(1v1), Tabs([3v1, 2v1, 4v1])])]",
       {}},
      {"a full-screen leader",
       "[Fullscren(1v1)]",
       {},
       [](auto& s) { return s.convert_to_tabs(w(1), w(2)); },
       "[Tabs([2v1, 1v1])]",
       {}},
      {"a window from outside joins",
       "[Single(1v1)]",
       {},
       [](auto& s) { return s.convert_to_tabs(w(1), w(5)); },
       "[Tabs([5v1, 1v1])]",
       {}},
      // Neither case may take a window out of the strip.
      {"a missing leader changes nothing",
       "[Single(1v1), Stack([Single(2v1), Single(3v1)])]",
       {2, 3},
       [](auto& s) { return s.convert_to_tabs(w(8), w(2)); },
       "[Single(1v1), Stack([Single(2v1), Single(3v1)])]",
       {2, 3},
       "Not found: drovik::ecs::layout::LayoutStrip::index_of: can not find window 8v1 in the current pane."},
      {"the leader itself",
       "[Tabs([1v1, 2v1])]",
       {},
       [](auto& s) { return s.convert_to_tabs(w(2), w(2)); },
       "[Tabs([1v1, 2v1])]",
       {}},
  });
}

TEST(LayoutStripEdits, TabGroupsAndJoins) {
  // Members are taken out of their old places first, then put in as one column in the order given.
  // For {5, 3, 9}, window 3 is leftmost at column 2, so the group lands there; 5 leaves its stack,
  // which collapses to Single(6v1) and empties the tabbed set, and 9 joins from outside. A list
  // that comes down to one distinct window, such as {2, 2}, gives a `Single` and not a group of
  // one.
  run_edit_cases({
      {"none present: appended",
       "[Single(1v1)]",
       {},
       [](auto& s) {
         return s.append_tab_group({w(3), w(2)}), ok();
       },
       "[Single(1v1), Tabs([3v1, 2v1])]",
       {}},
      {"lands at the leftmost member's column",
       "[Single(1v1), Single(2v1), Single(3v1), Single(4v1), Stack([Single(5v1), Single(6v1)])]",
       {5, 6},
       [](auto& s) {
         return s.append_tab_group({w(5), w(3), w(9)}), ok();
       },
       "[Single(1v1), Single(2v1), Tabs([5v1, 3v1, 9v1]), Single(4v1), Single(6v1)]",
       {}},
      {"repeats count once",
       "[Single(1v1)]",
       {},
       [](auto& s) {
         return s.insert_tab_group_at(0, {w(2), w(2)}), ok();
       },
       "[Single(2v1), Single(1v1)]",
       {}},
      {"an index past the end appends",
       "[Single(1v1), Single(2v1)]",
       {},
       [](auto& s) {
         return s.insert_tab_group_at(7, {w(1), w(3)}), ok();
       },
       "[Single(2v1), Tabs([1v1, 3v1])]",
       {}},
      {"nothing to group",
       "[Single(1v1)]",
       {},
       [](auto& s) { return s.append_tab_group({}), ok(); },
       "[Single(1v1)]",
       {}},
  });

  LayoutStrip left = parse_strip("[Single(1v1)]");
  LayoutStrip right = parse_strip("[Stack([Single(2v1), Single(3v1)]), Single(4v1)]", {2});
  // The ids are set apart from those of `left`, so that the checks below can tell whether either
  // strip took over the other's.
  right.id = 9;
  right.virtual_index = 2;
  // The columns move over together with their tabbed entries. The source is left empty but keeps
  // its own id, so it can go on as a strip.
  left.append_strip(right);
  EXPECT_EQ(text(left), "[Single(1v1), Stack([Single(2v1), Single(3v1)]), Single(4v1)]");
  EXPECT_EQ(tabbed_indices(left), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(left.id, 1u);
  EXPECT_TRUE(right.columns.empty());
  EXPECT_TRUE(right.tabbed_stacks.empty());
  EXPECT_EQ(right.id, 9u);
  // Joining a strip to itself must neither double its columns nor empty it, as moving them out of
  // the source would.
  left.append_strip(left);
  EXPECT_EQ(text(left), "[Single(1v1), Stack([Single(2v1), Single(3v1)]), Single(4v1)]");

  // The first occurrence decides the place: the second 2 and the second 1 are dropped and the rest
  // keep their order.
  EXPECT_EQ(indices(dedup_entities({w(2), w(1), w(2), w(3), w(1)})), (std::vector<std::uint32_t>{2, 1, 3}));
}

// ---- Invariants over random edits

// What must hold after every edit.
void check_invariants(const LayoutStrip& strip, const std::set<std::uint32_t>& expected) {
  // A multiset keeps repeats, so a window that sits in two places makes it larger than the plain
  // set built from it below.
  std::multiset<std::uint32_t> seen;
  std::set<std::uint32_t> in_stacks;
  for (const Column& column : strip.columns) {
    ASSERT_TRUE(column.top().has_value()) << "a column without a visible window: " << text(strip);
    if (const auto* tabs = std::get_if<Tabs>(&column)) {
      ASSERT_FALSE(tabs->windows.empty());
    }
    if (const auto* stack = std::get_if<Stack>(&column)) {
      // A stack with a single row has to be replaced by that row, as the collapse cases above
      // expect.
      ASSERT_GE(stack->rows.size(), 2u) << text(strip);
      for (const StackItem& row : stack->rows) {
        // An empty row hides from the check of the column's top unless it is the first one, so
        // each row is looked at.
        ASSERT_FALSE(row.window_iter().empty()) << text(strip);
        for (world::Entity e : row.window_iter()) in_stacks.insert(e.index());
      }
    }
    for (world::Entity e : column.windows()) seen.insert(e.index());
  }
  const std::set<std::uint32_t> unique(seen.begin(), seen.end());
  ASSERT_EQ(unique.size(), seen.size()) << "a window twice: " << text(strip);
  ASSERT_EQ(unique, expected) << "windows lost or gained: " << text(strip);
  for (std::uint32_t t : tabbed_indices(strip)) {
    // A leftover entry would matter later: one tabbed member marks a whole stack, so a window that
    // kept its entry outside a stack would turn the next stack it joins into a tabbed one.
    ASSERT_TRUE(in_stacks.contains(t)) << t << " tabbed outside a stack: " << text(strip);
  }
}

TEST(LayoutStripInvariants, HoldAfterEveryEditOfARandomSequence) {
  // The fixed seed makes a failure repeatable with the same standard library; the round and step
  // in the trace then lead back to the same edit.
  std::mt19937 rng(20240514);
  // Yields 0 to n - 1. The argument must be at least 1, because 0 - 1 wraps to the largest
  // unsigned value.
  auto pick = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng); };
  // Ten windows are few enough that edits often hit one already in the strip, while absent ones
  // still come up and reach the error paths.
  auto any_window = [&] { return w(1 + pick(10)); };
  auto some_windows = [&] {
    // One to four members, drawn independently, so a group may name the same window twice.
    std::vector<world::Entity> out(1 + pick(4));
    for (world::Entity& e : out) e = any_window();
    return out;
  };

  for (int round = 0; round < 40; ++round) {
    LayoutStrip strip(1, 0);
    // Records which windows belong in the strip, not how they are arranged; the arrangement is
    // judged by the invariants alone.
    std::set<std::uint32_t> expected;
    for (int step = 0; step < 150; ++step) {
      const world::Entity a = any_window();
      const world::Entity b = any_window();
      std::string op;
      // Appending has two of the nine values and removing has one, so the strips tend to fill up
      // rather than stay near empty.
      switch (pick(9)) {
        case 0:
        case 1:
          op = fmt::format("append {}", a);
          strip.append(a);
          expected.insert(a.index());
          break;
        case 2:
          op = fmt::format("remove {}", a);
          strip.remove(a);
          expected.erase(a.index());
          break;
        case 3:
          op = fmt::format("stack {}", a);
          // Only absence is an error. For a present window the call succeeds even where nothing
          // can be merged, for example in the first column.
          EXPECT_EQ(strip.stack(a).has_value(), expected.contains(a.index()));
          break;
        case 4:
          op = fmt::format("unstack {}", a);
          EXPECT_EQ(strip.unstack(a).has_value(), expected.contains(a.index()));
          break;
        case 5: {
          op = fmt::format("convert_to_tabs {} {}", a, b);
          const bool leader_present = expected.contains(a.index());
          EXPECT_EQ(strip.convert_to_tabs(a, b).has_value(), leader_present);
          // A joins-by-tabs edit lets `b` in only if its leader is present; otherwise it fails and
          // `b` stays in or out as before. If both are the same window, the insertion adds
          // nothing.
          if (leader_present) expected.insert(b.index());
          break;
        }
        case 6: {
          const auto members = some_windows();
          op = fmt::format("append_tab_group {}", util::debug(members));
          strip.append_tab_group(members);
          for (world::Entity e : members) expected.insert(e.index());
          break;
        }
        case 7: {
          const auto members = some_windows();
          // Reaches from 0 to 7, which is often past the end of a short strip; the group is then
          // appended.
          const std::size_t at = pick(8);
          op = fmt::format("insert_tab_group_at {} {}", at, util::debug(members));
          strip.insert_tab_group_at(at, members);
          for (world::Entity e : members) expected.insert(e.index());
          break;
        }
        case 8: {
          // The tabbed-display command: all windows of a stack in or out of the set.
          auto index = strip.index_of(a);
          // Null both for an absent window and for a column of another kind; the step then changes
          // nothing, and the invariants are checked all the same.
          const auto* stack = index ? std::get_if<Stack>(&strip.columns[*index]) : nullptr;
          op = fmt::format("toggle tabs at {}", a);
          if (!stack) break;
          const std::vector<world::Entity> all = collect_stack_windows(stack->rows);
          // Either direction covers all windows of the stack. Erasing only some would leave it
          // tabbed, since a single remaining entry is enough.
          if (strip.is_tabbed_stack(*stack)) {
            for (world::Entity e : all) strip.tabbed_stacks.erase(e);
          } else {
            strip.tabbed_stacks.insert(all.begin(), all.end());
          }
          break;
        }
      }
      SCOPED_TRACE(fmt::format("round {} step {}: {}", round, step, op));
      check_invariants(strip, expected);
      // Ends the whole test at the first broken rule, because later steps would run on a damaged
      // strip and bury the edit that caused it.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace drovik::ecs::layout::layout_strip_test
