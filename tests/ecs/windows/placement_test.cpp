// Where a new window goes: its rules shape it, then it joins the active strip after the focused
// column (or at the rule's index, or floating, or left to the session restore) and is focused.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/loader.h"
#include "ecs/entity_events.h"
#include "ecs/frame_world.h"
#include "ecs/restore/saved.h"
#include "ecs/triggers/placement.h"
#include "events/event.h"
#include "support/os_fakes.h"
#include "support/os_mocks.h"

namespace drovik::ecs::placement_test {
namespace {

using test_support::FakeApplication;
using test_support::FakeWindow;
using test_support::FakeWindowState;

// Unwraps the result with value(), so a text that fails to load ends the test with an exception
// instead of running it under other rules.
config::Config config_of(std::string_view toml) { return config::Config(config::load_inner_config(toml).value()); }

// A world with three windows in the active strip, the one at `focused` (if any) focused, and a
// new window titled "new" sent through the door.
struct Placement {
  // Leaving `focused` empty puts the focus marker on none of the three windows, and
  // `focused_ratio` is then ignored. A given index is used unchecked on `old`, so it must be 0, 1
  // or 2.
  explicit Placement(std::string_view toml, std::optional<std::size_t> focused = 0, double focused_ratio = 0.4)
      : world(config_of(toml)) {
    application = world.w.spawn(FakeApplication::make(100, "Editor", "com.example.editor"));
    for (int i = 0; i < 3; ++i) {
      // 768 is 0.4 of the 1920 points that the width cases below reckon with, which agrees with
      // the default `focused_ratio`.
      testing::FakeFrameWindow w = world.window({{0, 0}, {768, 900}});
      world.w.set_parent(w.entity, application);
      world.edit_strip().append(w.entity);
      old.push_back(w.entity);
    }
    // Runs before the focus and the ratio are set, so the values a test asks for are the last ones
    // written before add().
    world.frame();
    if (focused) {
      world.w.insert(old[*focused], FocusedMarker{});
      world.w.get_mut<WidthRatio>(old[*focused])->get_mut().value = focused_ratio;
    }
  }

  // Sends a single window with id 900, runs one frame so that it can be placed, then finds its
  // entity by id because the trigger hands none back. The result is a null entity when no window
  // with that id is in the world, which callers check before they look for its row. The frame is
  // given by two corners, so the default is 700 by 500.
  world::Entity add(manager::IRect frame = {{100, 100}, {800, 600}}) {
    state = std::make_shared<FakeWindowState>(900, frame);
    state->title = "new";
    SpawnWindowTrigger trigger;
    // The fake window shares `state` with this struct, so a test can later read the moves and
    // resizes recorded there.
    trigger.windows.emplace_back(std::make_unique<FakeWindow>(state));
    world.w.trigger(trigger);
    world.frame();
    for (auto [window, e] : world.w.query<world::Ref<manager::windows::Window>, world::Entity>())
      if ((*window)->id() == 900) return e;
    return {};
  }

  // Reads the ordinary strip the world started with, even after enter_full_screen() has made
  // another row the active one.
  std::vector<world::Entity> columns() { return world.w.get<layout::LayoutStrip>(world.strip)->all_columns(); }
  // The strips that hold the window.
  std::vector<world::Entity> holders(world::Entity window) {
    // Gathers each strip that holds the window instead of stopping at the first, so a comparison
    // with a one-element list also proves that the window is in no second row.
    std::vector<world::Entity> out;
    for (const auto& [e, strip] : world.w.query<world::Entity, world::Ref<layout::LayoutStrip>>())
      if (strip->contains(window)) out.push_back(e);
    return out;
  }
  // old[0] goes to a row of its own on full-screen space 50, which becomes the active row.
  world::Entity enter_full_screen() {
    // The window leaves its old strip before the full-screen one is built around it, so it is
    // never held by two rows.
    world.edit_strip().remove(old[0]);
    const world::Entity full = world.w.spawn(layout::LayoutStrip::fullscreen(50, old[0]), Position{},
                                             NativeFullscreenMarker{world.strip, 1, 0});
    world.w.set_parent(full, world.display);
    // The marker moves from the ordinary strip to the full-screen one. Without the removal two
    // rows would count as active and the placement under test would be ambiguous.
    world.w.remove<ActiveWorkspaceMarker>(world.strip);
    world.w.insert(full, ActiveWorkspaceMarker{});
    return full;
  }
  // Looks for a WindowFocused message that names window 900, the sign that placing it also asked
  // for the focus. The loop runs on after a match, so the later messages are read as well.
  bool focus_synthesized() {
    world::MessageCursor<events::Event> cursor(world.w.message_store<events::Event>(), read);
    bool found = false;
    while (const events::Event* e = cursor.next())
      if (const auto* f = std::get_if<events::Event::WindowFocused>(&e->value); f && f->window_id == 900) found = true;
    return found;
  }

  testing::FrameWorld world;
  world::Entity application;
  // In strip order: old[i] is the window of column i, until a test moves it elsewhere.
  std::vector<world::Entity> old;
  // Null until add() has run; each call of add() replaces it.
  std::shared_ptr<FakeWindowState> state;
  std::uint64_t read = 0;
};

constexpr std::string_view kNoRules = "";
// Marks the cases that leave the width unchecked. No real width is negative, so it cannot collide
// with an expected value.
constexpr std::int32_t kAnyWidth = -1;

TEST(Placement, NewWindowsGoAfterTheFocusedColumnOrWhereTheRuleSays) {
  struct Case {
    const char* name;
    std::string_view toml;
    std::optional<std::size_t> focused;
    // The zero-based column expected after the insertion, when there are four columns, so 3 means
    // the last.
    std::size_t at;
  };
  // The rule cases choose a focus that would lead elsewhere, so they prove that the index wins.
  // With column 1 focused the window would go to 2, yet index 0 puts it at 0; with column 0
  // focused it would go to 1, yet index 9 is cut down to the three existing columns and gives 3.
  const Case cases[] = {
      {"focus in the last column: appended", kNoRules, 2, 3},
      {"focus in the first of three: second", kNoRules, 0, 1},
      {"no focus: appended", kNoRules, std::nullopt, 3},
      {"index 0: in front", "[windows.a]\ntitle = \"new\"\nindex = 0\n", 1, 0},
      {"index past the end: appended", "[windows.a]\ntitle = \"new\"\nindex = 9\n", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p(c.toml, c.focused);
    const world::Entity added = p.add();
    const std::vector<world::Entity> columns = p.columns();
    // Stops the test here on a wrong count, since the next check indexes the list without a bound.
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns[c.at], added);
    // The focus is asked for wherever the window landed, also in the case where nothing was
    // focused before.
    EXPECT_TRUE(p.focus_synthesized());
  }
}

// A focused window that is not in the active strip offers no column to go after, so the outcome is
// the same as with no focus: the new window goes last.
TEST(Placement, FocusInAnotherStripAppends) {
  Placement p(kNoRules, std::nullopt);
  const world::Entity elsewhere = p.world.window().entity;
  p.world.w.set_parent(elsewhere, p.application);
  // A second strip that never gets the active marker. Its only column is the focused window, so
  // following the focus blindly would put the new window here.
  const world::Entity other = p.world.w.spawn(layout::LayoutStrip(2, 0), Position{});
  p.world.w.get_mut<layout::LayoutStrip>(other)->get_mut().append(elsewhere);
  p.world.w.insert(elsewhere, FocusedMarker{});
  const world::Entity added = p.add();
  EXPECT_EQ(p.columns().back(), added);
}

// The active row is a full-screen space's, holding window old[0]. A new window joins it only when
// the OS lists it on that space; listed on a space that has no row yet (its display was just
// plugged in), it waits in no row for the display scan.
TEST(Placement, AFullScreenRowTakesOnlyAWindowOfItsSpace) {
  for (const bool on_full_screen_space : {true, false}) {
    SCOPED_TRACE(on_full_screen_space ? "listed on the full-screen space" : "listed on a space without a row");
    Placement p(kNoRules, std::nullopt);
    auto mock = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    using Ids = std::vector<manager::WindowId>;
    // 50 is the space that enter_full_screen() gives its row, so the mocked system and the world
    // agree on what display 1 shows.
    ON_CALL(*mock, active_display_space(1)).WillByDefault(::testing::Return(Result<std::uint64_t>(50)));
    ON_CALL(*mock, windows_in_workspace(50))
        .WillByDefault(::testing::Return(Result<Ids>(on_full_screen_space ? Ids{1, 900} : Ids{1})));
    // The mock moves into the world here, so its answers have to be set up beforehand. They are in
    // place before the next frame and before the new window arrives.
    p.world.w.insert_resource(manager::WindowManager(std::move(mock)));
    const world::Entity full = p.enter_full_screen();
    p.world.frame();
    const world::Entity added = p.add();
    // The window must exist in both runs. Only then does an empty list of holders mean that it
    // waits without a row, and not that it was dropped.
    ASSERT_FALSE(added.is_null());
    EXPECT_EQ(p.holders(added), on_full_screen_space ? std::vector<world::Entity>{full} : std::vector<world::Entity>{});
  }
}

// Display 1 shows space 1, the active row's (old[0] focused), and lists space 2, whose row 2 is
// selected; display 2 shows space 3. A new window joins a row of the space the OS lists it on,
// the selected one, whoever has the focus and whether the active row is a full-screen space's or
// not; one the OS lists nowhere joins the active row.
TEST(Placement, ANewWindowJoinsARowOfTheSpaceTheOsListsItOn) {
  enum class Row : std::uint8_t { Active, SelectedOfSpace2, OfSpace3 };
  struct Case {
    const char* name;
    std::uint64_t listed;  // 0: nowhere
    bool full_screen;
    Row joins;
  };
  const Case cases[] = {
      {"on the active row's space", 1, false, Row::Active},
      {"on a space no display shows", 2, false, Row::SelectedOfSpace2},
      {"on the space the other display shows", 3, false, Row::OfSpace3},
      {"on a space no display shows, a full-screen space shown", 2, true, Row::SelectedOfSpace2},
      {"nowhere", 0, false, Row::Active},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p(kNoRules, 0);
    manager::display::Display second;
    second.id = 2;
    second.bounds = {{1920, 0}, {1440, 900}};
    const world::Entity other_display = p.world.w.spawn(second);
    // Adds an empty row with the given index to a space and hangs it under a display. It is
    // neither selected nor active until a marker is inserted.
    const auto row = [&](std::uint64_t space, std::uint32_t index, world::Entity display) {
      const world::Entity e = p.world.w.spawn(layout::LayoutStrip(space, index), Position{});
      p.world.w.set_parent(e, display);
      return e;
    };
    // An unselected row of the same space, there as the wrong choice: a placement that took the
    // first row of space 2 would land here and fail the test.
    row(2, 0, p.world.display);
    const world::Entity selected = row(2, 1, p.world.display);
    p.world.w.insert(selected, SelectedVirtualMarker{});
    const world::Entity on_other = row(3, 0, other_display);
    p.world.w.insert(on_other, SelectedVirtualMarker{});
    // old[0] has the focus, so in the full-screen case the focus moves into the full-screen row
    // along with it.
    const world::Entity active = c.full_screen ? p.enter_full_screen() : p.world.strip;

    auto mock = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    using Ids = std::vector<manager::WindowId>;
    // A copy of the display the world already has, so the mock reports the same display and not a
    // new one.
    const manager::display::Display first = *p.world.w.get<manager::display::Display>(p.world.display);
    // Space 50 is listed only when the full-screen row exists, in step with the world.
    const std::vector<manager::SpaceId> first_spaces =
        c.full_screen ? std::vector<manager::SpaceId>{1, 2, 50} : std::vector<manager::SpaceId>{1, 2};
    ON_CALL(*mock, present_displays())
        .WillByDefault(::testing::Return(test_support::MockWindowManagerApi::Displays{
            {first, first_spaces}, {second, std::vector<manager::SpaceId>{3}}}));
    ON_CALL(*mock, active_display_space(1))
        .WillByDefault(::testing::Return(Result<manager::SpaceId>(c.full_screen ? 50 : 1)));
    ON_CALL(*mock, active_display_space(2)).WillByDefault(::testing::Return(Result<manager::SpaceId>(3)));
    // Window 900 is added to the list of one space at most. The queried spaces are 1, 2, 3 and 50,
    // so a `listed` of 0 matches none of them. Capturing `c` by reference is fine because the mock
    // goes away with `p` at the end of each round.
    ON_CALL(*mock, windows_in_workspace(::testing::_)).WillByDefault([&c](manager::SpaceId space) {
      Ids ids = space == 50 ? Ids{1} : Ids{};
      if (space == c.listed) ids.push_back(900);
      return Result<Ids>(ids);
    });
    p.world.w.insert_resource(manager::WindowManager(std::move(mock)));
    p.world.frame();

    const world::Entity added = p.add();
    ASSERT_FALSE(added.is_null());
    const world::Entity expected = c.joins == Row::Active ? active : c.joins == Row::OfSpace3 ? on_other : selected;
    EXPECT_EQ(p.holders(added), std::vector<world::Entity>{expected});
  }
}

TEST(Placement, RulesShapeTheWindow) {
  struct Case {
    const char* name;
    std::string_view toml;
    double focused_ratio;
    std::int32_t width;
    std::int32_t vertical_padding;
  };
  // The complement is what the focused column leaves free: 1 - 0.4 = 0.6, and 0.6 of 1920 is 1152.
  // At 0.95 only 0.05 would remain, a sliver of 96, so the window gets the full 1920 instead, as
  // it does at 1.0 where nothing remains. Padding is held between 0 and 50, so -5 becomes 0 and 80
  // becomes 50.
  const Case cases[] = {
      {"complement of 0.4", "[windows.a]\ntitle = \"new\"\nwidth = \"complement_focused\"\n", 0.4, 1152, 0},
      {"complement of 0.95", "[windows.a]\ntitle = \"new\"\nwidth = \"complement_focused\"\n", 0.95, 1920, 0},
      {"complement of 1.0", "[windows.a]\ntitle = \"new\"\nwidth = \"complement_focused\"\n", 1.0, 1920, 0},
      {"ratio", "[windows.a]\ntitle = \"new\"\nwidth = 0.5\n", 0.4, 960, 0},
      {"negative padding is none", "[windows.a]\ntitle = \"new\"\nvertical_padding = -5\n", 0.4, kAnyWidth, 0},
      {"padding capped at 50", "[windows.a]\ntitle = \"new\"\nvertical_padding = 80\n", 0.4, kAnyWidth, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p(c.toml, 0, c.focused_ratio);
    const world::Entity added = p.add();
    if (c.width != kAnyWidth) {
      // The x of the bounds is the width, since bounds hold a size and not a position.
      EXPECT_EQ(p.world.bounds(added).x, c.width);
    }
    EXPECT_EQ((*p.world.w.get<manager::windows::Window>(added))->vertical_padding(), c.vertical_padding);
  }
  // With no focused column, a ratio of zero or one that is not a number, there is nothing to
  // complement and the window takes the full width.
  EXPECT_DOUBLE_EQ(triggers::complement_width(std::nullopt), 1.0);
  EXPECT_DOUBLE_EQ(triggers::complement_width(0.0), 1.0);
  EXPECT_DOUBLE_EQ(triggers::complement_width(std::nan("")), 1.0);
}

TEST(Placement, FloatingWindowsStayOutOfTheStrip) {
  {
    SCOPED_TRACE("grid 4:2:1:0:2:1");
    // The expected numbers follow from the grid: 1920 in 4 cells gives 480 each, so one cell in is
    // x = 480 and two cells are 960 wide. Two cells down the height make one of them 540.
    Placement p("[windows.a]\ntitle = \"new\"\nfloating = true\ngrid = \"4:2:1:0:2:1\"\n");
    const world::Entity added = p.add();
    EXPECT_EQ(p.columns().size(), 3u);
    // A missing component falls back to Hidden, so the check fails with a message instead of
    // reading through null.
    EXPECT_EQ(p.world.w.get<Unmanaged>(added) ? *p.world.w.get<Unmanaged>(added) : Unmanaged::Hidden,
              Unmanaged::Floating);
    // A quarter of the usable width in, at the top, half as wide and half as tall.
    ASSERT_FALSE(p.state->moves.empty());
    EXPECT_EQ(p.state->moves.front(), (manager::IVec2{480, 0}));
    ASSERT_FALSE(p.state->resizes.empty());
    EXPECT_EQ(p.state->resizes.front(), (manager::IVec2{960, 540}));
    EXPECT_FALSE(p.focus_synthesized());
  }
  {
    // Without a grid the window keeps the frame it opened with, so not a single move or resize may
    // reach it.
    SCOPED_TRACE("no grid");
    Placement p("[windows.a]\ntitle = \"new\"\nfloating = true\n");
    p.add();
    EXPECT_TRUE(p.state->moves.empty());
    EXPECT_TRUE(p.state->resizes.empty());
  }
}

TEST(Placement, DontFocusKeepsTheFocusWhereItWas) {
  // The second round has no focused window at all, which shows that the new one is not focused
  // even when the focus is free.
  for (const std::optional<std::size_t> focused : {std::optional<std::size_t>(1), std::optional<std::size_t>()}) {
    Placement p("[windows.a]\ntitle = \"new\"\ndont_focus = true\n", focused);
    const world::Entity added = p.add();
    EXPECT_FALSE(p.focus_synthesized());
    EXPECT_FALSE(p.world.w.has<FocusedMarker>(added));
    if (focused) {
      EXPECT_TRUE(p.world.w.has<FocusedMarker>(p.old[*focused]));
    }
  }
}

TEST(Placement, WindowsOfTheSavedSessionAreLeftToTheRestore) {
  // Id, pid and bundle id agree with the window sent below and the application made by Placement,
  // so the window matches this entry.
  state::SavedWindow saved;
  saved.window_id = 900;
  saved.pid = 100;
  saved.bundle_id = "com.example.editor";
  state::DrovikState session;
  session.workspaces.push_back({1, std::nullopt, std::nullopt, {{0, {{state::SavedColumn::Single{saved}}}}}});
  struct Case {
    const char* name;
    std::string_view toml;
    bool restoring;
    bool pid_readable;
    bool placed;
  };
  // The first two cases take the two routes by which a saved window is recognised. The third has
  // the same keys but a configuration that turns the restore off, so the window is placed as
  // usual. In the last the pid cannot be read, the window cannot be matched to a key, and it is
  // placed too.
  const Case cases[] = {
      {"hard key held by the restore", kNoRules, true, true, false},
      {"named by the loaded session", kNoRules, false, true, false},
      {"restore disabled", "[restore]\nenabled = false\n", true, true, true},
      {"pid unreadable", kNoRules, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Placement p(c.toml);
    // Either the restore is under way and holds the keys, or only the loaded session is in the
    // world; never both in one case.
    if (c.restoring) {
      restore::SessionRestore restore;
      restore.hard_keys = restore::saved_hard_match_keys(session.workspaces);
      p.world.w.insert_resource(std::move(restore));
    } else {
      p.world.w.insert_resource(session);
    }
    auto state = std::make_shared<FakeWindowState>(900);
    state->title = "new";
    if (!c.pid_readable) state->pid = fail(Error::not_found("gone"));
    // The door needs the pid; the restore check reads it again afterwards.
    SpawnWindowTrigger trigger;
    trigger.windows.emplace_back(std::make_unique<FakeWindow>(state));
    if (!c.pid_readable) {
      // Spawned directly: the door drops a window without a pid.
      std::shared_ptr<FakeWindowState> direct;
      manager::windows::Window window = FakeWindow::make(900, {{0, 0}, {800, 600}}, &direct);
      direct->pid = fail(Error::not_found("gone"));
      testing::spawn_window_now(p.world.w, std::move(window), {{0, 0}, {800, 600}}, {.application = p.application});
      p.world.frame();
      EXPECT_EQ(p.columns().size(), 4u);
      // Skips the trigger built above, which would send a second window with id 900.
      continue;
    }
    p.world.w.trigger(trigger);
    p.world.frame();
    EXPECT_EQ(p.columns().size(), c.placed ? 4u : 3u);
    EXPECT_EQ(p.focus_synthesized(), c.placed);
  }
}

}  // namespace
}  // namespace drovik::ecs::placement_test
