/*
 * Checks that editing a WindowSet, a tree of displays, rows, columns and windows, gives the
 * expected arrangement and leaves the starting set as it was. Most checks build sample(), apply an
 * edit that returns a new set, and compare the one-line text from shape() with an expected string;
 * values that text leaves out, such as widths and flags, are read directly. Sets share list
 * storage until one of them writes, so tests compare storage as well as contents. Edits also add
 * their operation to a linked record, which ops() reads back. The table in movement_cases() serves
 * two tests: one for the resulting arrangement, one for the untouched source.
 */
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sample.h"
#include "types/windowset/window_set.h"
#include "util/debug.h"

namespace drovik::types::windowset::model_test {
namespace {

using testing::deep_copy;
using testing::kSampleShape;
using testing::sample;
using testing::shape;
using testing::win;

// The largest and smallest steps go to both neighbour() and cycle(). Negating the smallest one
// would overflow, so the wrap-around has to reduce the step without doing that.
constexpr auto kMaxStep = std::numeric_limits<std::ptrdiff_t>::max();
constexpr auto kMinStep = std::numeric_limits<std::ptrdiff_t>::min();

using Edit = std::function<WindowSet(const WindowSet&)>;

// One edit and the arrangement it must produce from sample(). The edit is stored as a callable so
// that one table can drive several tests, each applying it to a set of its own.
struct EditCase {
  const char* what;
  Edit edit;
  // Expected text from shape(). Displays are separated by "/" and rows by "|"; a star marks an
  // active display or row. S, K, T and F are single, stacked, tabbed and full-screen columns, @
  // gives the selected index, and ~ lists the floating windows. For example "D1* 1: K[1 2]@1 ~[3]"
  // is active display 1 with inactive row 1, a stack whose selected window is 2, and window 3
  // floating.
  const char* shape;
};

// Every way an edit moves windows, on the sample arrangement.
const std::vector<EditCase>& movement_cases() {
  // Built on the first call and then shared by reference. Floating, sinking and unstacking send
  // the window to the active display's active row, even from another display: unstacking 40
  // appends S[40] to row 1 and leaves row 3 empty. Shifting and viewing instead take the first
  // display that has the row, so row 2 means display 1's although display 2 has one too. Viewing
  // changes the active row of that display but not which display is active. When stacking, true
  // gives tabs and false a stack, and the window goes after those already in the target column.
  static const std::vector<EditCase> cases = {
      {"shift to row 2 picks the first display's row 2",
       [](const WindowSet& s) { return s.shift_following(10, 2, true); },
       "D1* 1*: K[11 12 13]@2 S[14] ~[15] | 2: S[20] T[21 22]@7 S[10] / D2 2*: S[30] ~[31] | 3: F[40]"},
      {"shift a floating window", [](const WindowSet& s) { return s.shift_following(31, 3, false); },
       "D1* 1*: S[10] K[11 12 13]@2 S[14] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] | 3: F[40] S[31]"},
      {"shift to a row no display has", [](const WindowSet& s) { return s.shift_following(10, 9, true); },
       kSampleShape},
      {"view on the second display", [](const WindowSet& s) { return s.view(3); },
       "D1* 1*: S[10] K[11 12 13]@2 S[14] ~[15] | 2: S[20] T[21 22]@7 / D2 2: S[30] ~[31] | 3*: F[40]"},
      {"view picks the first display with the row", [](const WindowSet& s) { return s.view(2); },
       "D1* 1: S[10] K[11 12 13]@2 S[14] ~[15] | 2*: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]"},
      {"view of a row no display has", [](const WindowSet& s) { return s.view(7); }, kSampleShape},
      {"float the middle of a stack", [](const WindowSet& s) { return s.set_floating(12, true); },
       "D1* 1*: S[10] K[11 13]@1 S[14] ~[15 12] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]"},
      {"float a window of another display's row", [](const WindowSet& s) { return s.set_floating(31, true); },
       "D1* 1*: S[10] K[11 12 13]@2 S[14] ~[15 31] | 2: S[20] T[21 22]@7 / D2 2*: S[30] | 3: F[40]"},
      {"sink a floating window", [](const WindowSet& s) { return s.set_floating(15, false); },
       "D1* 1*: S[10] K[11 12 13]@2 S[14] S[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]"},
      {"sink the only window of a column", [](const WindowSet& s) { return s.set_floating(30, false); },
       "D1* 1*: S[10] K[11 12 13]@2 S[14] S[30] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: ~[31] | 3: F[40]"},
      {"stack onto a single column", [](const WindowSet& s) { return s.stack_as(10, 14, false); },
       "D1* 1*: K[11 12 13]@2 K[14 10] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]"},
      {"tab onto a column left of it", [](const WindowSet& s) { return s.stack_as(14, 10, true); },
       "D1* 1*: T[10 14] K[11 12 13]@2 ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]"},
      {"stack within its own column", [](const WindowSet& s) { return s.stack_as(11, 12, true); },
       "D1* 1*: S[10] T[12 13 11]@1 S[14] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]"},
      {"stack onto a full-screen column", [](const WindowSet& s) { return s.stack_as(30, 40, false); },
       "D1* 1*: S[10] K[11 12 13]@2 S[14] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: ~[31] | 3: K[40 30]"},
      {"stack a floating window", [](const WindowSet& s) { return s.stack_as(15, 20, false); },
       "D1* 1*: S[10] K[11 12 13]@2 S[14] | 2: K[20 15] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]"},
      {"stack onto a window that only floats", [](const WindowSet& s) { return s.stack_as(10, 15, false); },
       kSampleShape},
      {"stack onto itself", [](const WindowSet& s) { return s.stack_as(10, 10, true); }, kSampleShape},
      {"stack onto a missing window", [](const WindowSet& s) { return s.stack_as(10, 99, false); }, kSampleShape},
      {"unstack from a stack", [](const WindowSet& s) { return s.unstack(12); },
       "D1* 1*: S[10] K[11 13]@1 S[14] S[12] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]"},
      {"unstack a window of another display", [](const WindowSet& s) { return s.unstack(40); },
       "D1* 1*: S[10] K[11 12 13]@2 S[14] S[40] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3:"},
      {"unstack a floating window", [](const WindowSet& s) { return s.unstack(31); },
       "D1* 1*: S[10] K[11 12 13]@2 S[14] S[31] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] | 3: F[40]"},
      {"swap across displays", [](const WindowSet& s) { return s.swap(12, 40); },
       "D1* 1*: S[10] K[11 40 13]@2 S[14] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[12]"},
  };
  return cases;
}

// Covers the copy-on-write rule the sets depend on: make_mut() writes into the existing storage
// while one list holds it, and copies first once a second list shares it.
TEST(SharedList, WritesInPlaceWhenUniqueAndCopiesWhenShared) {
  SharedList<int> a{1, 2, 3};
  // The address is kept because equal contents alone could not tell an in-place write from a copy.
  const int* storage = a.begin();
  a.make_mut()[0] = 5;
  EXPECT_EQ(a.begin(), storage);

  SharedList<int> b = a;
  EXPECT_TRUE(b.shares_storage(a));
  // The writer is the one that moves to new storage. Here b gets the copy and a stays at its old
  // address, so pointers into a remain valid when another list that shared with it is edited.
  b.make_mut()[0] = 6;
  EXPECT_FALSE(b.shares_storage(a));
  EXPECT_EQ(a, (SharedList<int>{5, 2, 3}));
  EXPECT_EQ(b, (SharedList<int>{6, 2, 3}));
  EXPECT_EQ(a.begin(), storage);

  // A list that was never given elements must still hand out a usable vector, so a row without
  // columns or floating windows can be appended to.
  SharedList<int> empty;
  empty.make_mut().push_back(1);
  EXPECT_EQ(empty, SharedList<int>{1});
}

TEST(ColumnSetSingle, IsHalfWidthSingleShowingTheWindowWhateverItsFlags) {
  // Both flags are set on purpose: the record must go into the column unchanged, still floating
  // and focused, since being in a column does not clear them.
  WindowRec w = win(7, true);
  w.focused = true;
  const ColumnSet c = ColumnSet::single(w);
  EXPECT_EQ(c.kind, ColumnKind::Single);
  EXPECT_EQ(c.width_ratio, 0.5);
  EXPECT_EQ(c.selected, 0u);
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0], w);
}

// The record is a linked list with the newest operation at its head, so adding one operation costs
// a single node. ops() turns the order round and gives the oldest first.
TEST(EditRecord, ListsOperationsOldestFirstAndSharesCommonTails) {
  const WindowSet fresh = sample();
  EXPECT_TRUE(fresh.ops().empty());

  const WindowSet base = fresh.focus(12).view(2);
  // Two edits branch from the same set. Each gets its own head node whose next is base's record,
  // so neither sees the other's operation and base still lists two.
  const WindowSet left = base.swap(10, 14);
  const WindowSet right = base.unstack(12);
  EXPECT_EQ(base.ops(), (std::vector<LayoutOp>{LayoutOp::Focus{12}, LayoutOp::View{2}}));
  EXPECT_EQ(left.ops(), (std::vector<LayoutOp>{LayoutOp::Focus{12}, LayoutOp::View{2}, LayoutOp::Swap{10, 14}}));
  EXPECT_EQ(right.ops(), (std::vector<LayoutOp>{LayoutOp::Focus{12}, LayoutOp::View{2}, LayoutOp::Unstack{12}}));
  EXPECT_TRUE(left.edit_record->next.same(base.edit_record));
  EXPECT_TRUE(right.edit_record->next.same(base.edit_record));

  // recording() adds an operation without touching the arrangement, which is why the display list
  // must still be the same storage and not just an equal copy.
  const WindowSet recorded = base.recording(LayoutOp::SetFrame{7, Frame{1, 2, 3, 4}});
  EXPECT_TRUE(recorded.displays.shares_storage(base.displays));
  EXPECT_EQ(recorded.focused, base.focused);
  EXPECT_EQ(recorded.ops().back(), LayoutOp(LayoutOp::SetFrame{7, Frame{1, 2, 3, 4}}));
  EXPECT_EQ(base.ops().size(), 2u);
}

TEST(EditRecord, AVeryLongRecordIsDroppedWithoutDeepRecursion) {
  std::optional<WindowSet> set = WindowSet{};
  // Each new set holds the previous record as its tail, so the loop builds one chain of 300000
  // nodes. Freeing it by nested destructor calls, one per node, could exhaust the call stack.
  for (std::int32_t i = 0; i < 300000; ++i) set = set->recording(LayoutOp::Focus{i});
  EXPECT_EQ(set->ops().size(), 300000u);
  set.reset();
}

// Each edit with a window, destination or row that the set does not hold: the operation is
// recorded, and nothing else changes or is copied.
TEST(EditRecord, EveryEditRecordsItsOperationEvenWhenNothingChanges) {
  struct Case {
    Edit edit;
    LayoutOp op;
  };
  // Besides absent ids and rows, the table has edits that ask for what is already there: swapping
  // 12 with itself, viewing the active row 1, managing a managed window and setting a width of 0.5
  // again. It also has targets of the wrong sort: window 15 floats, so it has no column to widen
  // or stack onto.
  const Case cases[] = {
      {[](const WindowSet& s) { return s.swap(10, 99); }, LayoutOp::Swap{10, 99}},
      {[](const WindowSet& s) { return s.swap(12, 12); }, LayoutOp::Swap{12, 12}},
      {[](const WindowSet& s) { return s.shift_following(99, 2, true); }, LayoutOp::MoveToWorkspace{99, 2, true}},
      {[](const WindowSet& s) { return s.shift_following(10, 0, false); }, LayoutOp::MoveToWorkspace{10, 0, false}},
      {[](const WindowSet& s) { return s.view(0); }, LayoutOp::View{0}},
      {[](const WindowSet& s) { return s.view(1); }, LayoutOp::View{1}},
      {[](const WindowSet& s) { return s.set_floating(99, true); }, LayoutOp::SetFloating{99, true}},
      {[](const WindowSet& s) { return s.set_managed(99, false); }, LayoutOp::SetManaged{99, false}},
      {[](const WindowSet& s) { return s.set_managed(12, true); }, LayoutOp::SetManaged{12, true}},
      {[](const WindowSet& s) { return s.width(15, 0.25); }, LayoutOp::SetWidth{15, 0.25}},
      {[](const WindowSet& s) { return s.width(12, 0.5); }, LayoutOp::SetWidth{12, 0.5}},
      {[](const WindowSet& s) { return s.stack_as(99, 10, true); }, LayoutOp::Stack{99, 10, true}},
      {[](const WindowSet& s) { return s.stack_as(10, 15, false); }, LayoutOp::Stack{10, 15, false}},
      {[](const WindowSet& s) { return s.unstack(99); }, LayoutOp::Unstack{99}},
  };
  // The source already holds one operation, so a result of two shows that the edit appended to the
  // record instead of replacing it.
  const WindowSet source = sample().focus(10);
  for (const Case& c : cases) {
    const std::string what = fmt::format("{}", util::debug(c.op));
    const WindowSet edited = c.edit(source);
    ASSERT_EQ(edited.ops().size(), 2u) << what;
    EXPECT_EQ(edited.ops().back(), c.op) << what;
    EXPECT_EQ(edited.displays, source.displays) << what;
    // Equality would also pass for a needless copy; the storage check is what shows that an edit
    // without effect leaves the list alone.
    EXPECT_TRUE(edited.displays.shares_storage(source.displays)) << what;
    EXPECT_EQ(edited.focused, source.focused) << what;
  }
}

TEST(WindowSetLookups, FindWindowsTheirPlacesAndNeighbours) {
  const WindowSet s = sample();
  const auto title = [&](std::int32_t id) -> std::string {
    const WindowRec* w = s.window(id);
    return w ? w->title : "none";
  };
  // Gives the row number and native id together, so "1/1001" confirms both fields of the row that
  // was found.
  const auto row = [&](std::int32_t id) -> std::string {
    const WorkspaceSet* w = s.workspace_of(id);
    return w ? fmt::format("{}/{}", w->number, w->native_id) : "none";
  };
  EXPECT_EQ(title(13), "w13");
  EXPECT_EQ(title(31), "w31");
  EXPECT_EQ(title(99), "none");
  EXPECT_EQ(row(15), "1/1001");
  EXPECT_EQ(row(30), "2/1002");
  EXPECT_EQ(row(40), "3/1003");
  EXPECT_EQ(row(99), "none");
  EXPECT_EQ(s.column_of(10), 0u);
  EXPECT_EQ(s.column_of(12), 1u);
  EXPECT_EQ(s.column_of(22), 1u);
  // A floating window belongs to a row but to no column, so the answer is the same as for a
  // missing window.
  EXPECT_EQ(s.column_of(15), std::nullopt);
  EXPECT_EQ(s.column_of(99), std::nullopt);

  // Both lookups take the same id and step but walk different things. neighbour() steps over
  // columns and stops at the row's ends; cycle() steps over windows, columns first and floating
  // ones last, and wraps.
  struct Step {
    std::int32_t id;
    std::ptrdiff_t step;
    std::optional<std::int32_t> neighbour;
    std::optional<std::int32_t> cycle;
  };
  // Row 1 cycles 10 11 12 13 14 15; neighbours answer a column's selected window.
  const Step steps[] = {
      {10, 1, 13, 11},
      {12, 1, 14, 13},
      {14, -1, 13, 13},
      {13, -1, 10, 12},
      {10, 2, 14, 12},
      {10, -1, std::nullopt, 15},
      {14, 1, std::nullopt, 15},
      {15, 1, std::nullopt, 10},
      {15, -1, std::nullopt, 14},
      {10, -2, std::nullopt, 14},
      {11, -13, std::nullopt, 10},
      {12, 6, std::nullopt, 12},
      {10, kMaxStep, std::nullopt, 11},
      {10, kMinStep, std::nullopt, 14},
      {14, kMinStep, std::nullopt, 12},
      {20, 1, 21, 21},  // the tabs' selected index lies past the end: their first window
      {22, -1, 20, 21},
      {40, 1, std::nullopt, 40},
      {40, -1, std::nullopt, 40},
      {99, 1, std::nullopt, std::nullopt},
  };
  // Cycling counts modulo the windows in the row. Row 1 has six: from 11 at index 1, a step of -13
  // gives -12, which wraps to index 0, window 10. The largest 64-bit step leaves 1 modulo 6, so 10
  // goes to 11; the smallest is equivalent to -2, so 10 goes to 14. neighbour() answers nothing
  // for floating window 15 and for steps past the first or last column.
  for (const Step& st : steps) {
    EXPECT_EQ(s.neighbour(st.id, st.step), st.neighbour) << st.id << " by " << st.step;
    EXPECT_EQ(s.cycle(st.id, st.step), st.cycle) << st.id << " by " << st.step;
  }
}

TEST(WindowSetLookups, StopAtTheFirstRecordInWalkOrder) {
  // Window 5 floats in display 1's row and stands in a column of display 2; window 6 stands in a
  // column and floats in the same row.
  WindowSet s;
  // The same id appears twice here, which the sample avoids, so that the search order shows:
  // displays in list order, and within a row the columns before the floating windows.
  s.displays = std::vector<DisplaySet>{
      testing::display(1, true, {testing::ws(1, true, {}, {5}), testing::ws(2, false, {}, {})}),
      testing::display(2, true, {testing::ws(1, true, {testing::col(ColumnKind::Single, {5}),
                                                       testing::col(ColumnKind::Single, {6})},
                                              {6})}),
  };
  EXPECT_TRUE(s.window(5)->floating);
  EXPECT_EQ(s.workspace_of(5), &s.displays[0].workspaces[0]);
  // The search ends at the floating record in display 1, so the column that holds 5 in display 2
  // is not reported.
  EXPECT_EQ(s.column_of(5), std::nullopt);
  EXPECT_FALSE(s.window(6)->floating);

  SharedList<DisplaySet> displays = s.displays;
  // Taking follows the same order as looking up and removes one record per call. The floating 5
  // and the tiled 6 go, and their duplicates stay behind as S[5] and ~[6].
  EXPECT_TRUE(take_window(displays, 5)->floating);
  EXPECT_FALSE(take_window(displays, 6)->floating);
  EXPECT_EQ(shape(WindowSet{displays, {}, {}}), "D1* 1*: | 2: / D2* 1*: S[5] ~[6]");

  const WindowSet empty;
  EXPECT_EQ(empty.window(5), nullptr);
  EXPECT_EQ(empty.workspace_of(5), nullptr);
  EXPECT_EQ(empty.cycle(5, 1), std::nullopt);
}

// Taking a window has to repair its column. An emptied column disappears, one with a single window
// left becomes a single column, and the selected index follows the window it pointed at: taking 11
// or 12 from K[11 12 13]@2 moves it to 1, still window 13.
TEST(TakeWindow, RemovesTheRecordAndKeepsItsColumnConsistent) {
  struct Case {
    std::int32_t id;
    const char* shape;
  };
  const Case cases[] = {
      {12, "D1* 1*: S[10] K[11 13]@1 S[14] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]"},
      {11, "D1* 1*: S[10] K[12 13]@1 S[14] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]"},
      {22, "D1* 1*: S[10] K[11 12 13]@2 S[14] ~[15] | 2: S[20] S[21] / D2 2*: S[30] ~[31] | 3: F[40]"},
      {10, "D1* 1*: K[11 12 13]@2 S[14] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]"},
      {15, "D1* 1*: S[10] K[11 12 13]@2 S[14] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]"},
      {40, "D1* 1*: S[10] K[11 12 13]@2 S[14] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3:"},
  };
  const WindowSet source = sample();
  for (const Case& c : cases) {
    // A fresh handle per case: take_window() changes the list it is given, and copy-on-write keeps
    // that from reaching source, which later cases and the next check read.
    SharedList<DisplaySet> displays = source.displays;
    const std::optional<WindowRec> taken = take_window(displays, c.id);
    ASSERT_TRUE(taken) << c.id;
    EXPECT_EQ(*taken, *source.window(c.id));
    EXPECT_EQ(shape(WindowSet{displays, {}, {}}), c.shape) << c.id;
  }

  // Two windows left of three keep the stack; one left of two becomes a single column.
  SharedList<DisplaySet> displays = source.displays;
  take_window(displays, 11);
  // The first removal leaves K[12 13]@1. The second takes the selected window and leaves one, so
  // the column turns into S[12] with no leftover index.
  take_window(displays, 13);
  EXPECT_EQ(shape(WindowSet{displays, {}, {}}),
            "D1* 1*: S[10] S[12] S[14] ~[15] | 2: S[20] T[21 22]@7 / D2 2*: S[30] ~[31] | 3: F[40]");

  SharedList<DisplaySet> untouched = source.displays;
  EXPECT_EQ(take_window(untouched, 99), std::nullopt);
  // An id that is not found must not cause a copy, because edits rely on this to leave storage
  // shared when there is nothing to do.
  EXPECT_TRUE(untouched.shares_storage(source.displays));
}

TEST(WindowSetEdits, MoveWindowsAndKeepColumnsConsistent) {
  const WindowSet source = sample();
  for (const EditCase& c : movement_cases()) {
    // The text shows places only. Taking a window out and inserting it elsewhere must also repair
    // the column it left: stacking 11 onto 12 first leaves K[12 13]@1, then appends, giving T[12
    // 13 11]@1 with 13 still selected. A swap exchanges records and leaves column kinds in place,
    // so 12 ends up in the full-screen column.
    EXPECT_EQ(shape(c.edit(source)), c.shape) << c.what;
  }
}

// Where a window stands and its floating flag are separate. Window 31 unstacked into a column
// still says it floats; among the moves checked here, set_floating() is the one that rewrites the
// flag.
TEST(WindowSetEdits, MovedRecordsKeepTheirFlagsExceptTheFloatingEdit) {
  const WindowSet s = sample();
  EXPECT_FALSE(s.set_floating(15, false).window(15)->floating);
  EXPECT_TRUE(s.set_floating(12, true).window(12)->floating);
  EXPECT_TRUE(s.unstack(31).window(31)->floating);
  EXPECT_TRUE(s.shift_following(15, 2, true).window(15)->floating);
  EXPECT_TRUE(s.stack_as(15, 20, false).window(15)->floating);
  const WindowSet shifted = s.shift_following(10, 2, true);
  EXPECT_TRUE(shifted.window(10)->focused);
  EXPECT_EQ(shifted.focused, 10);
  // Row 1 stays active although the last argument is true: the argument is kept in the recorded
  // operation, and the shift itself does not switch rows.
  EXPECT_TRUE(shifted.displays[0].workspaces[0].active);
}

// With no active row, the windows that need one stay where they are.
TEST(WindowSetEdits, WithoutAnActiveRowFloatingAndUnstackingKeepTheWindow) {
  WindowSet s;
  s.displays = std::vector<DisplaySet>{
      testing::display(1, true, {testing::ws(1, false, {testing::col(ColumnKind::Stack, {1, 2}, 1)}, {3})})};
  const char* unchanged = "D1* 1: K[1 2]@1 ~[3]";
  // The destination has to be known before the window is taken out; otherwise a set without an
  // active row would lose the window.
  EXPECT_EQ(shape(s.set_floating(1, true)), unchanged);
  EXPECT_EQ(shape(s.set_floating(3, false)), unchanged);
  EXPECT_EQ(shape(s.unstack(2)), unchanged);
  EXPECT_EQ(s.unstack(2).ops(), std::vector<LayoutOp>{LayoutOp::Unstack{2}});
  // Once view() has made the row active, the same unstack works: 2 leaves the stack, 1 remains
  // alone as a single column, and 2 is appended as another.
  EXPECT_EQ(shape(s.view(1).unstack(2)), "D1* 1*: S[1] S[2] ~[3]");
}

TEST(WindowSetEdits, FocusMovesTheFlagAndNamesTheWindowEvenWhenAbsent) {
  const auto focused_ids = [](const WindowSet& s) {
    std::vector<std::int32_t> ids;
    // These are all the ids in the sample. Focus edits add and remove no window, so each lookup
    // finds a record and can be dereferenced.
    for (std::int32_t id : {10, 11, 12, 13, 14, 15, 20, 21, 22, 30, 31, 40}) {
      if (s.window(id)->focused) ids.push_back(id);
    }
    return ids;
  };
  const WindowSet s = sample();
  EXPECT_EQ(focused_ids(s.focus(31)), std::vector<std::int32_t>{31});
  EXPECT_EQ(s.focus(31).focused, 31);
  // Focusing an absent id still clears the old flag, so no record is flagged while the set names
  // 99. Code that reads focused must allow for an id without a record.
  EXPECT_EQ(focused_ids(s.focus(99)), std::vector<std::int32_t>{});
  EXPECT_EQ(s.focus(99).focused, 99);
}

TEST(WindowSetEdits, SwapMovesWindowsButLeavesFocusFlagsWithThePlaces) {
  const WindowSet s = sample();
  // The sample has focus on window 10, in the first column, while 15 floats.
  const WindowSet swapped = s.swap(10, 15);
  const WindowRec& tiled = swapped.displays[0].workspaces[0].columns[0].windows[0];
  const WindowRec& floating = swapped.displays[0].workspaces[0].floating[0];
  EXPECT_EQ(tiled.id, 15);
  EXPECT_TRUE(tiled.floating);
  EXPECT_EQ(tiled.title, "w15");
  // The flag stays with the place, so 15 now carries it, yet the set's focused id is still 10. The
  // two disagree until a later focus edit sets both.
  EXPECT_TRUE(tiled.focused);
  EXPECT_EQ(floating.id, 10);
  EXPECT_FALSE(floating.floating);
  EXPECT_FALSE(floating.focused);
  EXPECT_EQ(swapped.focused, 10);
  EXPECT_EQ(swapped.displays[0].workspaces[0].columns[0].kind, ColumnKind::Single);
}

TEST(WindowSetEdits, ManagedFlagAndWidthChangeOnlyTheirWindowAndColumn) {
  const WindowSet s = sample();
  const WindowSet unmanaged = s.set_managed(12, false);
  EXPECT_FALSE(unmanaged.window(12)->managed);
  EXPECT_TRUE(unmanaged.window(11)->managed);
  // The arrangement text does not include the managed flag, so this shows that nothing moved, not
  // that nothing changed.
  EXPECT_EQ(shape(unmanaged), kSampleShape);

  // The ratio is stored as given, with no clamping to a sensible range: zero, negative and large
  // values all come back unchanged. It belongs to the whole column, so setting it through 13 also
  // applies to 11 and 12.
  for (double ratio : {0.0, -1.0, 3.5}) {
    const WindowSet wide = s.width(13, ratio);
    EXPECT_EQ(wide.displays[0].workspaces[0].columns[1].width_ratio, ratio);
    EXPECT_EQ(wide.displays[0].workspaces[0].columns[0].width_ratio, 0.5);
    EXPECT_EQ(shape(wide), kSampleShape);
  }
  // Negative zero compares equal to zero, so only its sign bit can show that the value was kept
  // exactly.
  EXPECT_TRUE(std::signbit(s.width(13, -0.0).displays[0].workspaces[0].columns[1].width_ratio));
}

TEST(CopyOnWrite, EditingDerivedSetsNeverChangesTheirSource) {
  const WindowSet source = sample().focus(11);
  // This must be a deep copy. A plain copy shares storage with source, so a stray in-place write
  // would change both and the comparison below would still pass.
  const WindowSet before = deep_copy(source);
  // The plain copy serves the opposite purpose: it keeps hold of the original storage, so the
  // checks at the end can tell whether source still uses it.
  const WindowSet shallow = source;
  std::vector<WindowSet> derived;
  for (const EditCase& c : movement_cases()) {
    // Chains on the derived set too, so that lists it already owns are written in place.
    derived.push_back(c.edit(source).focus(14).set_managed(13, false).width(14, 0.75).unstack(21));
  }
  EXPECT_EQ(source, before);
  EXPECT_EQ(source.ops(), std::vector<LayoutOp>{LayoutOp::Focus{11}});
  // The source's lists are still the very ones it had.
  ASSERT_EQ(source.displays.size(), shallow.displays.size());
  EXPECT_TRUE(source.displays.shares_storage(shallow.displays));
  for (std::size_t d = 0; d < source.displays.size(); ++d) {
    const SharedList<WorkspaceSet>& rows = source.displays[d].workspaces;
    for (std::size_t w = 0; w < rows.size(); ++w) {
      EXPECT_TRUE(rows[w].columns.shares_storage(shallow.displays[d].workspaces[w].columns));
    }
  }
}

// An edit copies just the lists on the path to what it changes. Sharing the rest keeps edits
// cheap, and a copy made too high or too wide would fail here although the contents were equal.
TEST(CopyOnWrite, ListsAnEditDoesNotChangeStayShared) {
  const WindowSet s = sample();
  const auto rows = [](const WindowSet& set, std::size_t d) -> const SharedList<WorkspaceSet>& {
    return set.displays[d].workspaces;
  };
  const auto columns = [&](const WindowSet& set, std::size_t d, std::size_t w) -> const SharedList<ColumnSet>& {
    return rows(set, d)[w].columns;
  };

  // Row 3 is on display 2. The display list is copied to reach it, but display 1's rows and the
  // columns of row 3 itself are not, since only the active marks change.
  const WindowSet viewed = s.view(3);
  EXPECT_FALSE(viewed.displays.shares_storage(s.displays));
  EXPECT_TRUE(rows(viewed, 0).shares_storage(rows(s, 0)));
  EXPECT_TRUE(columns(viewed, 1, 1).shares_storage(columns(s, 1, 1)));

  // The width is stored in the column, so the column list of row 1 is copied while the window list
  // inside that column stays shared.
  const WindowSet wide = s.width(12, 0.7);
  EXPECT_TRUE(rows(wide, 1).shares_storage(rows(s, 1)));
  EXPECT_TRUE(rows(wide, 0)[1].columns.shares_storage(rows(s, 0)[1].columns));
  EXPECT_TRUE(columns(wide, 0, 0)[1].windows.shares_storage(columns(s, 0, 0)[1].windows));
  EXPECT_TRUE(rows(wide, 0)[0].floating.shares_storage(rows(s, 0)[0].floating));

  const WindowSet focused = s.focus(12);  // from window 10 to window 12, both in row 1
  EXPECT_TRUE(rows(focused, 1).shares_storage(rows(s, 1)));
  EXPECT_TRUE(columns(focused, 0, 0)[2].windows.shares_storage(columns(s, 0, 0)[2].windows));
  EXPECT_TRUE(rows(focused, 0)[0].floating.shares_storage(rows(s, 0)[0].floating));

  // Window 30 leaves row 2 and joins row 3 on the same display. Both column lists change, but not
  // display 1, nor row 2's floating list, nor the windows of the column that holds 40.
  const WindowSet moved = s.shift_following(30, 3, false);
  EXPECT_TRUE(rows(moved, 0).shares_storage(rows(s, 0)));
  EXPECT_TRUE(rows(moved, 1)[0].floating.shares_storage(rows(s, 1)[0].floating));
  EXPECT_TRUE(columns(moved, 1, 1)[0].windows.shares_storage(columns(s, 1, 1)[0].windows));
}

// Compares the complete debug text, so adding, renaming or reordering a printed field means
// updating the expected string too.
TEST(WindowSetText, PrintsRecordsByNameAndTheRecordNewestFirst) {
  WindowRec w = win(5);
  w.role = "AXWindow";
  w.frame = Frame{0, 25, 800, 600};
  WindowSet s;
  s.displays = std::vector<DisplaySet>{DisplaySet{
      1, Frame{0, 0, 1440, 900}, true,
      std::vector<WorkspaceSet>{WorkspaceSet{1, 7, true, std::vector<ColumnSet>{ColumnSet{ColumnKind::Tabs, 0.5, 0, {w}}}, {}}}}};
  s.focused = 5;
  // Operations nest from the newest inward: View is printed first, with Focus as its next, the
  // reverse of what ops() returns. An unset optional such as subrole prints None, and a set one is
  // wrapped in Some.
  EXPECT_EQ(fmt::format("{}", util::debug(s.recording(LayoutOp::Focus{5}).recording(LayoutOp::View{1}))),
            "WindowSet { displays: [DisplaySet { id: 1, frame: Frame { x: 0, y: 0, width: 1440, height: 900 }, "
            "active: true, workspaces: [WorkspaceSet { number: 1, native_id: 7, active: true, columns: [ColumnSet { "
            "kind: Tabs, width_ratio: 0.5, selected: 0, windows: [WindowRec { id: 5, app_name: \"App5\", bundle_id: "
            "\"com.example.app5\", title: \"w5\", role: Some(\"AXWindow\"), subrole: None, frame: Some(Frame { x: 0, "
            "y: 25, width: 800, height: 600 }), floating: false, managed: true, visible: true, focused: false }] }], "
            "floating: [] }] }], focused: Some(5), ops: Some(OpNode { op: View { workspace: 1 }, next: Some(OpNode { "
            "op: Focus(5), next: None }) }) }");
  // The pretty form puts each field on its own line with a trailing comma, while an empty list
  // stays as [] on one line.
  EXPECT_EQ(fmt::format("{}", util::debug_pretty(WindowSet{})),
            "WindowSet {\n    displays: [],\n    focused: None,\n    ops: None,\n}");
}

}  // namespace
}  // namespace drovik::types::windowset::model_test
