// Which live window takes the place of each saved window, and what the saved rows look like when
// rebuilt from the live ones: planned on identity lists, without a world.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ecs/restore/planner.h"
#include "support/os_mocks.h"

namespace drovik::ecs::restore::restore_planner_test {
namespace {

using layout::Column;
using layout::StackItem;
using state::SavedColumn;
using state::SavedStackItem;
using state::SavedWindow;
using world::Entity;

// Default bundle for both saved() and live(). Windows from the two helpers therefore belong to the
// same application unless a case passes another bundle, and a title match depends on that.
constexpr const char* kBundle = "test.sample.Notes";

// The default pid 400 differs from the 500 that live() uses, so a case that passes no pid
// describes an application now running as another process. Cases that want the exact window pass
// equal ids and equal pids.
SavedWindow saved(std::int32_t id, std::string title, std::int32_t pid = 400, std::string bundle = kBundle) {
  // Role and subrole are the same strings live() sets, so they agree unless a test changes one
  // side.
  return SavedWindow{id, pid, {0, 7}, std::move(bundle), std::move(title), "", "AXWindow", "AXStandardWindow"};
}

CurrentWindowIdentity live(std::uint32_t entity, std::uint32_t id, std::string title, std::int32_t pid = 500,
                           std::string bundle = kBundle) {
  // Fields not assigned below, such as identifier and spaces, keep their defaults. Tests that need
  // them set them on the returned value.
  CurrentWindowIdentity identity;
  identity.bundle_id = std::move(bundle);
  identity.title = std::move(title);
  identity.role = "AXWindow";
  identity.subrole = "AXStandardWindow";
  identity.entity = Entity(entity, 1);
  identity.window_id = id;
  identity.pid = pid;
  return identity;
}

// The second argument must stay the same as in live(): only then does e(2) compare equal to the
// entity of live(2, ...).
Entity e(std::uint32_t index) { return Entity(index, 1); }

// One saved space holding the given rows (each a list of columns).
state::DrovikState record(std::vector<std::vector<SavedColumn>> rows, std::optional<std::uint32_t> active = 0,
                          std::uint64_t space = 3) {
  // The 1 is the display id, which the row test expects back as display_id on each planned strip.
  state::SavedWorkspace workspace{space, 1, active, {}};
  std::uint32_t index = 0;
  // Rows are numbered from 0 by position, and an empty row still uses up a number. A test that
  // needs gaps between row numbers has to build its workspace by hand.
  for (auto& columns : rows) workspace.strips.push_back(state::SavedStrip{index++, std::move(columns)});
  state::DrovikState s;
  s.workspaces.push_back(std::move(workspace));
  return s;
}

SavedColumn single(SavedWindow w) { return SavedColumn{SavedColumn::Single{std::move(w)}}; }
SavedColumn tabs(std::vector<SavedWindow> ws) { return SavedColumn{SavedColumn::Tabs{std::move(ws)}}; }

// Asks one planner for each saved window in turn, so a claim made by an earlier call limits what
// later calls can return.
TEST(RestoreMatch, EachSavedWindowFindsAtMostOneLiveWindow) {
  struct Case {
    const char* name;
    std::vector<SavedWindow> saved;
    std::vector<CurrentWindowIdentity> live;
    // Per saved window, in order: the entity index it claims.
    std::vector<std::optional<std::uint32_t>> claims;
    // A saved window with several equal candidates counts as ambiguous and not as missing, so the
    // two totals never cover the same window.
    std::uint64_t missing;
    std::uint64_t ambiguous;
  };
  // Differs from a matching window in its role alone. It shares entity 1 and id 90 with its
  // neighbours in the byte-for-byte case, which does no harm because none of them may be claimed
  // there.
  CurrentWindowIdentity other_role = live(1, 90, "Notes");
  other_role.role = "AXDialog";
  CurrentWindowIdentity other_identifier = live(1, 90, "Notes");
  other_identifier.identifier = "main";
  // In the ambiguous case "Notes" fits entities 1 and 2, so neither is taken, while "Notes 2" fits
  // only entity 3. In the case where a window is kept, saved window 11 would fit live window 12 by
  // title, but that one is exactly the second saved window, so 11 goes missing. The last case
  // relies on -5 and 0xFFFFFFFB being the same 32-bit pattern.
  const Case cases[] = {
      {"the exact window, whatever its texts", {saved(11, "Notes", 400)}, {live(1, 11, "", 400)}, {1u}, 0, 0},
      {"an empty saved title only matches exactly", {saved(11, "", 400)}, {live(1, 90, "", 500)}, {std::nullopt}, 1, 0},
      {"a relaunched application matches by title",
       {saved(11, "Notes", 400)},
       {live(1, 90, "Other", 500), live(2, 91, "Notes", 500)},
       {2u},
       0,
       0},
      {"two live windows alike: ambiguous, neither claimed",
       {saved(11, "Notes"), saved(12, "Notes 2")},
       {live(1, 90, "Notes"), live(2, 91, "Notes"), live(3, 92, "Notes 2")},
       {std::nullopt, 3u},
       0,
       1},
      {"two saved windows alike and one live: the first claims it",
       {saved(11, "Notes"), saved(12, "Notes")},
       {live(1, 90, "Notes")},
       {1u, std::nullopt},
       1,
       0},
      {"a live window that is exactly another saved window is kept for it",
       {saved(11, "Notes", 400), saved(12, "Notes", 500)},
       {live(1, 12, "Notes", 500)},
       {std::nullopt, 1u},
       1,
       0},
      {"texts are compared byte for byte",
       {saved(11, "Notes"), saved(12, "Notes"), saved(13, "Notes")},
       {live(1, 90, "notes"), other_role, other_identifier},
       {std::nullopt, std::nullopt, std::nullopt},
       3,
       0},
      {"another application's window never matches by title",
       {saved(11, "Notes")},
       {live(1, 90, "Notes", 500, "test.sample.Other")},
       {std::nullopt},
       1,
       0},
      {"a negative saved id is the same 32 bits as the live id",
       {saved(-5, "", 400)},
       {live(1, 0xFFFFFFFBu, "", 400)},
       {1u},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SavedColumn> columns;
    for (const SavedWindow& w : c.saved) columns.push_back(single(w));
    // All saved windows go into one row of the record. The planner needs the whole record up
    // front: when asked for the first window, it must already know that a live one belongs exactly
    // to a later window.
    const state::DrovikState s = record({columns});
    RestorePlanner planner(s, c.live);
    for (std::size_t i = 0; i < c.saved.size(); ++i) {
      const std::optional<Entity> got = planner.match_window(c.saved[i]);
      const std::optional<Entity> want = c.claims[i] ? std::optional<Entity>(e(*c.claims[i])) : std::nullopt;
      EXPECT_EQ(got, want) << "saved window " << i;
    }
    // The counters add up over all the match_window calls above, so they are only meaningful once
    // the loop is done.
    EXPECT_EQ(planner.missing(), c.missing);
    EXPECT_EQ(planner.ambiguous(), c.ambiguous);
  }
}

// Plans a single column per case against a varying set of live windows. Containers left with one
// member must collapse into that member, and empty ones must vanish.
TEST(RestorePlan, ColumnsShrinkToWhatSurvives) {
  // Saved ids 1 to 3 never equal the live ids 91 to 93, so each match here goes through the title.
  const SavedWindow a = saved(1, "A"), b = saved(2, "B"), c = saved(3, "C");
  const std::vector<CurrentWindowIdentity> everyone = {live(1, 91, "A"), live(2, 92, "B"), live(3, 93, "C")};
  const std::vector<CurrentWindowIdentity> only_b = {live(2, 92, "B")};
  // C is listed before B on purpose: the planned tabs must still come out as B, C, the saved
  // order.
  const std::vector<CurrentWindowIdentity> b_and_c = {live(3, 93, "C"), live(2, 92, "B")};
  const SavedColumn stack_single_and_tabs{
      SavedColumn::Stack{{SavedStackItem{SavedStackItem::Single{a}}, SavedStackItem{SavedStackItem::Tabs{{b, c}}}}}};
  struct Case {
    const char* name;
    SavedColumn column;
    std::vector<CurrentWindowIdentity> live;
    // Empty when no window of the column survives and the column is dropped altogether.
    std::optional<Column> planned;
  };
  // Collapsing works from the inside out. With only B alive, the stack loses its first item, its
  // tab row of B and C shrinks to a single B, and the stack, now holding one item, becomes that
  // single: Single{e(2)}. With B and C alive the one remaining item is a tab row, so the column
  // becomes Tabs.
  const Case cases[] = {
      {"a single", single(a), everyone, Column(layout::Single{e(1)})},
      {"a single gone", single(a), only_b, std::nullopt},
      {"a full-screen window", SavedColumn{SavedColumn::Fullscreen{a}}, everyone, Column(layout::Fullscren{e(1)})},
      {"tabs in saved order", tabs({a, b, c}), everyone, Column(layout::Tabs{{e(1), e(2), e(3)}})},
      {"tabs in saved order whatever the live order", tabs({b, c}), b_and_c, Column(layout::Tabs{{e(2), e(3)}})},
      {"a tab group shrinking to a single", tabs({a, b, c}), only_b, Column(layout::Single{e(2)})},
      {"a stack of a single and a tab row", stack_single_and_tabs, everyone,
       Column(layout::Stack{{StackItem(layout::Single{e(1)}), StackItem(layout::Tabs{{e(2), e(3)}})}})},
      {"a stack shrinking to tabs", stack_single_and_tabs, b_and_c, Column(layout::Tabs{{e(2), e(3)}})},
      {"a stack shrinking to a single", stack_single_and_tabs, only_b, Column(layout::Single{e(2)})},
      {"a stack whose tab row keeps one window", stack_single_and_tabs, {live(1, 91, "A"), live(3, 93, "C")},
       Column(layout::Stack{{StackItem(layout::Single{e(1)}), StackItem(layout::Single{e(3)})}})},
      {"a stack all gone", stack_single_and_tabs, {}, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const state::DrovikState s = record({{test.column}});
    // A fresh planner for each case, since claims from one case would otherwise take windows away
    // from the next.
    RestorePlanner planner(s, test.live);
    const std::optional<PlannedColumn> got = planner.plan_column(test.column);
    // Must be an ASSERT: if a column were planned where none is expected, the comparison below
    // would dereference an empty optional.
    ASSERT_EQ(got.has_value(), test.planned.has_value());
    if (got) {
      EXPECT_EQ(got->column, *test.planned);
    }
  }
}

// Saved row numbers are kept as they are, gaps included, and the row to show is picked by distance
// from the saved active row.
TEST(RestorePlan, TheSpaceShowsTheSurvivingRowNearestItsSavedRow) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> surviving;
    std::optional<std::uint32_t> active;
    std::uint32_t target;
  };
  // Rows 0 and 2 are both one away from row 1, and the tie goes to the lower. From row 4, row 5 is
  // one away and row 0 four, so 5 wins. In the last case row 0 is 4294967295 away, but unsigned
  // subtraction that wrapped would make it 1, tie with row 4294967294 and wrongly pick row 0.
  const Case cases[] = {
      {"the saved row survives", {0, 1, 2}, 1, 1},
      {"rows 0 and 2 survive around row 1: the lower", {0, 2}, 1, 0},
      {"the nearest row", {0, 5}, 4, 5},
      {"no saved active row: the lowest", {3, 5}, std::nullopt, 3},
      {"distances do not wrap", {0, 4294967294u}, 4294967295u, 4294967294u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built by hand because record() numbers rows consecutively, and these cases need gaps such as
    // 0 and 5.
    state::SavedWorkspace workspace{3, 1, c.active, {}};
    std::vector<CurrentWindowIdentity> everyone;
    std::uint32_t n = 0;
    for (std::uint32_t row : c.surviving) {
      ++n;
      // Saved and live window share id n and pid 400 but not the title, so each row survives
      // through the exact match.
      workspace.strips.push_back(state::SavedStrip{row, {single(saved(static_cast<std::int32_t>(n), "w"))}});
      everyone.push_back(live(n, n, "", 400));
    }
    // A row whose window is gone takes no part.
    workspace.strips.push_back(state::SavedStrip{4294967295u, {single(saved(99, ""))}});
    state::DrovikState s;
    s.workspaces = {workspace};
    RestorePlanner planner(s, everyone);
    planner.plan_workspace(s.workspaces[0]);
    // at() throws when space 3 has no target row, so a missing entry fails the test too.
    EXPECT_EQ(planner.target_rows().at(3), c.target);
    // The extra row whose window is gone must not produce a strip. In the last case it is also the
    // saved active row itself, so counting it would change the target.
    ASSERT_EQ(planner.strips().size(), c.surviving.size());
    for (std::size_t i = 0; i < c.surviving.size(); ++i) {
      EXPECT_EQ(planner.strips()[i].virtual_index, c.surviving[i]);
      EXPECT_EQ(planner.strips()[i].workspace_id, 3u);
      EXPECT_EQ(planner.strips()[i].display_id, 1u);
    }
  }
}

TEST(RestorePlan, AllWindowsMissingPlansNothing) {
  // Three rows: a single with a tab group of two, an empty row, and another single. That makes
  // four saved windows, none of them titled like the one live window.
  const state::DrovikState s = record({{single(saved(1, "A")), tabs({saved(2, "B"), saved(3, "")})}, {}, {single(saved(4, "D"))}});
  const std::vector<CurrentWindowIdentity> strangers = {live(1, 91, "X")};
  RestorePlanner planner(s, strangers);
  planner.plan_workspace(s.workspaces[0]);
  EXPECT_TRUE(planner.strips().empty());
  // A space without surviving rows gets no target row, even though the record names row 0 as
  // active.
  EXPECT_TRUE(planner.target_rows().empty());
  EXPECT_TRUE(planner.claimed().empty());
  // Windows inside a tab group count one by one: 1 + 2 + 1. The one with an empty title counts as
  // missing as well.
  EXPECT_EQ(planner.missing(), 4u);
  EXPECT_EQ(planner.ambiguous(), 0u);
}

TEST(RestorePlan, ClaimsFollowSavedOrderAcrossRowsAndSpaces) {
  // The same saved window in two spaces: the first space in saved order wins it.
  state::DrovikState s = record({{single(saved(1, "A"))}}, 0, 3);
  // Only the workspace is taken from the second record, and it is appended after space 3, which
  // fixes the order in which the two compete for A.
  s.workspaces.push_back(record({{single(saved(1, "A"))}, {single(saved(2, "B"))}}, 0, 8).workspaces[0]);
  const std::vector<CurrentWindowIdentity> both = {live(1, 91, "A"), live(2, 92, "B")};
  RestorePlanner planner(s, both);
  // One planner handles both spaces, so the claim on A made for space 3 still holds when space 8
  // is planned.
  for (const auto& workspace : s.workspaces) planner.plan_workspace(workspace);
  ASSERT_EQ(planner.strips().size(), 2u);
  EXPECT_EQ(planner.strips()[0].workspace_id, 3u);
  EXPECT_EQ(planner.strips()[1].workspace_id, 8u);
  // The surviving row keeps its saved number 1 and does not move up to 0 when the row before it
  // disappears.
  EXPECT_EQ(planner.strips()[1].virtual_index, 1u);
  // Space 8's active row 0 lost its window: row 1 is shown.
  EXPECT_EQ(planner.target_rows().at(8), 1u);
  EXPECT_EQ(planner.claimed(), (std::vector<Entity>{e(1), e(2)}));
  // The one missing window is space 8's copy of A, which finds its live window already claimed.
  EXPECT_EQ(planner.missing(), 1u);
}

TEST(RestorePlan, AWindowListedOnlyOnAnotherSpaceStaysOutOfThePlan) {
  struct Case {
    const char* name;
    // Goes into the live window's spaces. An empty list says nothing about where the window is and
    // must not keep it out of the plan.
    std::vector<std::uint64_t> listed_on;
    bool stays;
  };
  const Case cases[] = {
      {"listed nowhere asked: its saved row", {}, false},
      {"listed on its saved space", {3}, false},
      {"listed on every space", {8, 3}, false},
      {"listed on another space only", {8}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Space 8 saved a window of the same title: once B is taken, it cannot have it either.
    state::DrovikState s = record({{single(saved(1, "A")), single(saved(2, "B"))}}, 0, 3);
    s.workspaces.push_back(record({{single(saved(9, "B"))}}, 0, 8).workspaces[0]);
    std::vector<CurrentWindowIdentity> windows = {live(1, 91, "A"), live(2, 92, "B")};
    // Index 1 is B, entity 2. A keeps its default list, so it is planned in each case.
    windows[1].spaces = c.listed_on;
    RestorePlanner planner(s, windows);
    for (const auto& workspace : s.workspaces) planner.plan_workspace(workspace);
    ASSERT_FALSE(planner.strips().empty());
    std::vector<Column> want = {Column(layout::Single{e(1)})};
    // B returns to its saved row unless its list is non-empty and lacks space 3: {8, 3} still
    // qualifies, {8} does not.
    if (!c.stays) want.push_back(Column(layout::Single{e(2)}));
    std::vector<Column> got;
    for (const PlannedColumn& column : planner.strips()[0].columns) got.push_back(column.column);
    EXPECT_EQ(got, want);
    EXPECT_EQ(planner.is_claimed(e(2)), !c.stays);
    using Stayed = std::vector<std::pair<Entity, std::uint64_t>>;
    // The pair holds the space whose saved row the window was left out of, 3, and not the space it
    // is listed on, 8.
    EXPECT_EQ(planner.stayed(), (c.stays ? Stayed{{e(2), 3}} : Stayed{}));
    EXPECT_EQ(planner.strips().size(), 1u) << "space 8's copy of B finds nothing";
    // One in each case, namely space 8's copy of B. A window that stays where it is does not count
    // as missing.
    EXPECT_EQ(planner.missing(), 1u);
  }
}

// Attribute reads through mocks: each expectation is exact, so a read too many fails.
TEST(RestoreAttributes, OnlyReadsWhatCanChangeTheOutcome) {
  using ::testing::Return;
  using ::testing::StrictMock;
  // A StrictMock fails on any call without an expectation. The first one gets none at all, since
  // the window it stands for is already matched exactly by id and pid and its texts cannot matter.
  StrictMock<test_support::MockWindowApi> exact, untitled, titled, unreadable;
  // An empty title can match no saved window by text, so reading must stop after it.
  EXPECT_CALL(untitled, title()).WillOnce(Return(Result<std::string>("")));
  EXPECT_CALL(titled, title()).WillOnce(Return(Result<std::string>("Notes")));
  EXPECT_CALL(titled, identifier()).WillOnce(Return(Result<std::string>("main")));
  EXPECT_CALL(titled, role()).WillOnce(Return(Result<std::string>("AXWindow")));
  // A failed read after the title leaves only that field empty; the values read before it are
  // kept.
  EXPECT_CALL(titled, subrole()).WillOnce(Return(Result<std::string>(fail(Error::invalid_window()))));
  EXPECT_CALL(unreadable, title()).WillOnce(Return(Result<std::string>(fail(Error::invalid_window()))));
  const std::vector<const manager::windows::WindowApi*> objects = {&exact, &untitled, &titled, &unreadable};
  // Entities are numbered from 1 in the same order as the objects, hence the subtraction.
  const WindowLookup lookup = [&](Entity entity) { return objects[entity.index() - 1]; };

  const state::DrovikState s = record({{single(saved(11, "Notes", 400)), single(saved(12, "", 400))}});
  std::vector<CurrentWindowIdentity> identities = {live(1, 11, "", 400), live(2, 90, ""), live(3, 91, ""),
                                                   live(4, 92, "")};
  // live() fills in role and subrole, so they are cleared first. Otherwise the checks below could
  // not tell a read value from a preset one.
  for (auto& identity : identities) identity.role = identity.subrole = "";
  read_window_attributes(identities, s, saved_hard_match_keys(s.workspaces), lookup);
  EXPECT_EQ(identities[0].title, "");
  EXPECT_EQ(identities[1].title, "");
  EXPECT_EQ(identities[2].title, "Notes");
  EXPECT_EQ(identities[2].identifier, "main");
  EXPECT_EQ(identities[2].role, "AXWindow");
  EXPECT_EQ(identities[2].subrole, "");
  EXPECT_EQ(identities[3].title, "");
}

// Without a saved title only exact matches are possible, so no attribute read could change the
// result.
TEST(RestoreAttributes, ARecordWithoutTitlesReadsNothing) {
  ::testing::StrictMock<test_support::MockWindowApi> window;
  const state::DrovikState s = record({{single(saved(11, "")), tabs({saved(12, ""), saved(13, "")})}});
  // Neither id appears among the saved ids 11 to 13, so the reads are not being skipped because of
  // an exact match.
  std::vector<CurrentWindowIdentity> identities = {live(1, 90, ""), live(2, 91, "")};
  // Both entities share the one strict mock. The test needs no further checks, because any
  // attribute read on it is a failure.
  read_window_attributes(identities, s, saved_hard_match_keys(s.workspaces), [&](Entity) { return &window; });
}

}  // namespace
}  // namespace drovik::ecs::restore::restore_planner_test
