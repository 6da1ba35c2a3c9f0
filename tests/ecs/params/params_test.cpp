/*
 * Runs small lambdas as systems against a world built by hand, and checks what their parameter
 * types hand over. A parameter type can make the world skip a system without any error, so these
 * tests need to tell "ran and passed" from "never ran". `runs` reports which of the two happened,
 * and `run` turns a skip into a failure. A test first spawns entities and inserts resources, then
 * runs a lambda that takes the parameter under test. Expectations sit inside the lambda, or after
 * it where written values are read back from the world.
 */
#include "ecs/params/active_display.h"
#include "ecs/params/shown_rows.h"
#include "ecs/params/windows.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/filter.h"
#include "log/setup.h"
#include "support/os_fakes.h"
#include "support/os_mocks.h"

namespace drovik::ecs::params::params_test {
namespace {

using manager::app::Application;
using manager::windows::Window;
using test_support::FakeApplication;
using test_support::FakeWindow;
using world::Entity;

// The last argument is an unused null pointer. Its type, a tuple of the callable's parameter
// types, lets the compiler deduce `A...`, so the registered lambda can declare exactly those
// parameters and the world can supply them.
template <class F, class... A>
bool run_as_system(world::World& w, F f, std::tuple<A...>*) {
  // Set from inside the system body, so it stays false when the world skips the system. The
  // capture by reference is sound because the system is run only here, while this local is alive.
  bool ran = false;
  const world::SystemId id = w.register_system([&ran, f](A... params) {
    ran = true;
    f(std::move(params)...);
  });
  // A skipped system still yields a value here. A failed run is therefore reported on its own,
  // apart from the false that marks a skip.
  EXPECT_TRUE(w.run_system(id).has_value());
  return ran;
}

// Runs `f` as a system once; false when the system was skipped.
template <class F>
[[nodiscard]] bool runs(world::World& w, F f) {
  return run_as_system(w, f, static_cast<typename world::detail::FnTraits<F>::Args*>(nullptr));
}

// Runs `f`, whose checks must not be skipped, as a system once.
template <class F>
void run(world::World& w, F f) {
  EXPECT_TRUE(runs(w, f)) << "the system was skipped, so its checks did not run";
}

manager::display::Display display(manager::DisplayId id) {
  manager::display::Display d;
  d.id = id;
  return d;
}

// One application with windows hung under it by `window`. The application is spawned by a member
// initializer that uses both `w` and `app_state`, so those two must stay declared before `app`.
struct WindowWorld {
  // A window with that id under the application, unmanaged for `reason` when given.
  Entity window(manager::WindowId id, std::optional<Unmanaged> reason = std::nullopt) {
    // Every window gets the layout components and a width ratio of 0.5, so tests that read the
    // layout need to add only what differs.
    const Entity e = w.spawn(FakeWindow::make(id), Position{}, Bounds{}, LayoutPosition{}, WidthRatio{0.5});
    w.set_parent(e, app);
    if (reason) w.insert(e, *reason);
    return e;
  }

  world::World w;
  std::shared_ptr<test_support::FakeApplicationState> app_state;
  Entity app = w.spawn(FakeApplication::make(100, "App", std::nullopt, &app_state));
};

// Ids are duplicated on purpose. `find` takes the first window with the id whether managed or not,
// while `find_managed` passes over unmanaged ones.
TEST(Windows, LookupsByIdTakeTheFirstMatchInIterationOrder) {
  WindowWorld ww;
  const Entity a = ww.window(5);
  ww.window(5, Unmanaged::Floating);
  const Entity c = ww.window(6, Unmanaged::Minimized);
  const Entity d = ww.window(6);
  const Entity e = ww.window(7, Unmanaged::Hidden);
  struct Case {
    manager::WindowId id;
    std::optional<Entity> find;
    std::optional<Entity> find_managed;
  };
  // For id 6 the minimized `c` was spawned before the managed `d`, so `find` gives `c` and
  // `find_managed` gives `d`. For id 7 the sole window is hidden, so only `find` has an answer.
  const Case cases[] = {
      {5, a, a},
      {6, c, d},
      {7, e, std::nullopt},
      {8, std::nullopt, std::nullopt},
  };
  run(ww.w, [&](Windows windows) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.id);
      const auto entity_of = [](const std::optional<WindowItem>& item) {
        return item ? std::optional<Entity>(item->entity) : std::nullopt;
      };
      EXPECT_EQ(entity_of(windows.find(k.id)), k.find);
      EXPECT_EQ(entity_of(windows.find_managed(k.id)), k.find_managed);
      // The parent lookup must pick the same window as `find`, so it is compared with that column
      // of the table.
      const std::optional<WindowEntry> parent = windows.find_parent(k.id);
      EXPECT_EQ(parent ? std::optional<Entity>(parent->entity) : std::nullopt, k.find);
      if (parent) {
        EXPECT_EQ(parent->parent, ww.app);
      }
    }
    // The full iteration counts unmanaged windows too: all five, of which just `a` and `d` are
    // managed.
    EXPECT_EQ(windows.iter().size(), 5u);
    std::vector<Entity> managed;
    for (const WindowItem& item : windows.managed_iter()) managed.push_back(item.entity);
    EXPECT_EQ(managed, (std::vector<Entity>{a, d}));
  });
}

TEST(Windows, FindManagedNeverAsksAnUnmanagedWindowItsId) {
  WindowWorld ww;
  // The strict mock fails the test on any call to it. The window is spawned before the managed
  // one, so a lookup that compared ids before looking at the unmanaged state would reach it and
  // call `id()`.
  auto unmanaged = std::make_unique<::testing::StrictMock<test_support::MockWindowApi>>();
  EXPECT_CALL(*unmanaged, id()).Times(0);
  const Entity e = ww.w.spawn(Window(std::move(unmanaged)), Unmanaged::Floating);
  ww.w.set_parent(e, ww.app);
  const Entity managed = ww.window(3);
  run(ww.w, [&](Windows windows) {
    const std::optional<WindowItem> found = windows.find_managed(3);
    // ASSERT leaves only the lambda, not the test, so anything placed after `run` would still
    // execute.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->entity, managed);
  });
}

TEST(Windows, GetAllTellsWhyAnEntityIsNoWindow) {
  WindowWorld ww;
  const Entity window = ww.window(5, Unmanaged::Floating);
  const Entity display = ww.w.spawn(manager::display::Display{});
  // Spawned and then despawned to get an entity value that was once valid. It must be told apart
  // from `display`, which exists but has no window, and the two log messages below check that.
  const Entity gone = ww.w.spawn_empty();
  ww.w.despawn(gone);
  // The capture has to exist before the system runs, since the lookups write the warnings that are
  // read from it afterwards.
  log::Capture capture(*log::Filter::parse("warn"));
  run(ww.w, [&](Windows windows) {
    const std::optional<WindowEntry> found = windows.get_all(window);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->window->id(), 5);
    EXPECT_EQ(found->parent, ww.app);
    EXPECT_EQ(found->unmanaged, Unmanaged::Floating);
    EXPECT_EQ(windows.get_all(display), std::nullopt);
    EXPECT_EQ(windows.get_all(gone), std::nullopt);
  });
  const std::string text = capture.text();
  EXPECT_NE(text.find(fmt::format("WARN drovik::ecs::params: "), 0), std::string::npos) << text;
  EXPECT_NE(text.find(fmt::format("unable to find window: entity {} is not a window\n", display)), std::string::npos)
      << text;
  EXPECT_NE(text.find(fmt::format("unable to find window: entity {} does not exist\n", gone)), std::string::npos)
      << text;
}

TEST(Windows, PsnComesFromTheParentApplication) {
  WindowWorld ww;
  ww.window(5);
  ww.app_state->psn = {1, 42};
  const Entity orphan_app = ww.w.spawn(FakeApplication::make(200));
  const Entity orphan = ww.w.spawn(FakeWindow::make(6));
  ww.w.set_parent(orphan, orphan_app);
  // The window keeps its parent, but that parent is no longer an application. Window 6 thus fails
  // at the last step of the lookup, while id 9 fails at the first because no window has it.
  ww.w.remove<Application>(orphan_app);
  run(ww.w, [&](Windows windows, world::Query<world::Ref<Application>> applications) {
    EXPECT_EQ(windows.psn(5, applications), (platform::process::ProcessSerialNumber{1, 42}));
    EXPECT_EQ(windows.psn(6, applications), std::nullopt);
    EXPECT_EQ(windows.psn(9, applications), std::nullopt);
  });
}

TEST(Windows, FullWidthFocusAndLayoutAreReadByEntity) {
  WindowWorld ww;
  const Entity plain = ww.window(1);
  const Entity wide = ww.window(2);
  // The ratio 0.4 differs from the 0.5 that `window` sets, so mixing up the full-width marker and
  // the width ratio would show. Only a reposition is inserted, hence the empty `resize` below.
  ww.w.insert(wide, FullWidthMarker{0.4}, FocusedMarker{}, RepositionMarker{{30, 40}});
  run(ww.w, [&](Windows windows) {
    EXPECT_FALSE(windows.full_width(plain).has_value());
    ASSERT_TRUE(windows.full_width(wide).has_value());
    EXPECT_EQ(windows.full_width(wide)->ratio, 0.4);
    ASSERT_TRUE(windows.focused().has_value());
    EXPECT_EQ(windows.focused()->entity, wide);
    const std::optional<WindowLayout> layout = windows.layout(wide);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->width_ratio.value, 0.5);
    EXPECT_EQ(layout->reposition, (RepositionMarker{{30, 40}}));
    EXPECT_FALSE(layout->resize.has_value());
    EXPECT_FALSE(windows.layout(ww.app).has_value());
  });
}

TEST(WindowCtx, NeedsTheConfiguration) {
  WindowWorld ww;
  ww.window(5);
  // Without a configuration resource the system is skipped, not failed. A default configuration is
  // enough to let it run.
  EXPECT_FALSE(runs(ww.w, [](WindowCtx) {}));
  ww.w.insert_resource(config::Config());
  EXPECT_TRUE(runs(ww.w, [](WindowCtx ctx) { EXPECT_TRUE(ctx.windows.find(5).has_value()); }));
}

TEST(GlobalState, WritesTheFlagsAndSeesWhetherStartUpIsOver) {
  world::World w;
  EXPECT_FALSE(runs(w, [](GlobalState) {}));
  w.insert_resource(FocusFollowsMouse{});
  w.insert_resource(SkipReshuffle{});
  w.insert_resource(Initializing{});
  EXPECT_TRUE(runs(w, [](GlobalState g) {
    EXPECT_TRUE(g.initializing.has_value());
    g.focus_follows_mouse_id.get_mut().window_id = 9;
    g.skip_reshuffle.get_mut().value = true;
  }));
  EXPECT_EQ(w.get_resource<FocusFollowsMouse>()->window_id, 9);
  EXPECT_TRUE(w.get_resource<SkipReshuffle>()->value);
  // Unlike a world with none of the three resources, a world that lacks just this one still runs
  // the system: the field is optional and merely comes up empty.
  w.remove_resource<Initializing>();
  EXPECT_TRUE(runs(w, [](GlobalState g) { EXPECT_FALSE(g.initializing.has_value()); }));
}

TEST(ActiveDisplay, RunsOnlyWithOneActiveDisplayAndOneActiveStrip) {
  world::World w;
  const Entity first = w.spawn(display(1), ActiveDisplayMarker{});
  const Entity second = w.spawn(display(2), DockPosition::left(70));
  const Entity strip = w.spawn(layout::LayoutStrip{.id = 42}, ActiveWorkspaceMarker{});
  const Entity other_strip = w.spawn(layout::LayoutStrip{.id = 43});

  struct Frame {
    const char* what;
    std::function<void()> change;
    bool runs;
  };
  // The changes build on one another in the same world, so the order matters. "one again" restores
  // a single active display, which leaves the strips as the only reason for the two skips after
  // it.
  const Frame frames[] = {
      {"one of each", [] {}, true},
      {"two active displays", [&] { w.insert(second, ActiveDisplayMarker{}); }, false},
      {"none", [&] { w.remove<ActiveDisplayMarker>(first), w.remove<ActiveDisplayMarker>(second); }, false},
      {"one again", [&] { w.insert(first, ActiveDisplayMarker{}); }, true},
      {"two active strips", [&] { w.insert(other_strip, ActiveWorkspaceMarker{}); }, false},
      {"no active strip", [&] { w.remove<ActiveWorkspaceMarker>(strip), w.remove<ActiveWorkspaceMarker>(other_strip); },
       false},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.what);
    f.change();
    EXPECT_EQ(runs(w, [](ActiveDisplay) {}), f.runs);
    // The mutable variant must be skipped and run under the same conditions as the read-only one.
    EXPECT_EQ(runs(w, [](ActiveDisplayMut) {}), f.runs);
  }
}

TEST(ActiveDisplay, GivesTheActiveStripAndDisplayAndTheOthers) {
  world::World w;
  const Entity active = w.spawn(display(1), ActiveDisplayMarker{}, DockPosition::hidden());
  w.spawn(display(2));
  w.spawn(display(3));
  const Entity strip = w.spawn(layout::LayoutStrip{.id = 42}, ActiveWorkspaceMarker{});
  run(w, [&](ActiveDisplay a) {
    EXPECT_EQ(a.strip.entity, strip);
    EXPECT_EQ(a.strip.layout->id, 42u);
    EXPECT_FALSE(a.strip.fullscreen.has_value());
    EXPECT_EQ(a.display.entity, active);
    EXPECT_EQ(a.display.dock->get(), DockPosition::hidden());
    std::vector<manager::DisplayId> others;
    for (const auto& [display] : a.other_displays) others.push_back(display->id);
    EXPECT_EQ(others, (std::vector<manager::DisplayId>{2, 3}));
  });
  // Writes go through the strip, the active display and the other displays, each to a different
  // field, and are read back from the world once the system is done.
  run(w, [](ActiveDisplayMut a) {
    a.strip.layout.get_mut().virtual_index = 1;
    a.display.display.get_mut().notch_height = 32;
    for (const auto& [display] : a.other_displays) display.get_mut().menubar_height = 24;
  });
  EXPECT_EQ(w.get<layout::LayoutStrip>(strip)->virtual_index, 1u);
  EXPECT_EQ(w.get<manager::display::Display>(active)->notch_height, 32);
  std::vector<std::int32_t> heights;
  for (const auto& [display] : w.query<world::Ref<manager::display::Display>>()) heights.push_back(display->menubar_height);
  // The active display keeps its default 0, which shows that the loop over the other displays
  // leaves it out.
  EXPECT_EQ(heights, (std::vector<std::int32_t>{0, 24, 24}));
}

// The row a swipe, a wheel scroll or a press acts on, by where it is made: display 1 (0 to 1000
// across, active) shows the active row; display 2 (1000 to 2000) shows space 2, whose rows there
// are a full-screen one, row 1 and row 2 (row 2 selected, where the display last showed it).
TEST(ShownRows, TheRowShownAtAPoint) {
  // The values index the `want` array at the end of the test, so both must keep the same order.
  enum Row { None, Active, First, Selected };
  struct Case {
    const char* name;
    std::optional<IVec2> point;
    Result<manager::SpaceId> beside_space = 2;  // what the OS says display 2 shows
    bool selected = true;                       // row 2 of space 2 is selected
    bool beside_active = false;                 // display 2 is active, the active row still display 1's
    bool active_on_display = true;              // the active row lies on display 1, not on no display
    Row row;
  };
  // Bounds include the left edge and exclude the right: x 1000 lies on display 2, x 999 on display
  // 1 and x 2000 on neither, which falls back to the active row. When display 2's space is unknown
  // or has no row, the answer is no row at all, not the active one.
  const Case cases[] = {
      {"no point known", std::nullopt, 2, true, false, true, Active},
      {"on the active row's display", IVec2{500, 400}, 2, true, false, true, Active},
      {"on the other display: its selected row", IVec2{1500, 400}, 2, true, false, true, Selected},
      {"none selected there: its lowest, never the full-screen one", IVec2{1500, 400}, 2, false, false, true, First},
      {"the shared edge belongs to the display right of it", IVec2{1000, 400}, 2, true, false, true, Selected},
      {"display 1's last pixel", IVec2{999, 799}, 2, true, false, true, Active},
      {"past every display's right edge", IVec2{2000, 400}, 2, true, false, true, Active},
      {"the other display shows a space of no row", IVec2{1500, 400}, 9, true, false, true, None},
      {"the OS cannot say what the other display shows", IVec2{1500, 400},
       Result<manager::SpaceId>(std::unexpected(errors::Error::not_found("space"))), true, false, true, None},
      {"the other display active, the point on it", IVec2{1500, 400}, 2, true, true, true, Selected},
      {"the other display active, the point on the active row's", IVec2{500, 400}, 2, true, true, true, Active},
      {"an active row on no display lies on the active one", IVec2{500, 400}, 2, true, false, false, Active},
      {"an active row on no display, the point elsewhere", IVec2{1500, 400}, 2, true, false, false, Selected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world::World w;
    auto os = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    // The answers must be set before the mock is moved into the window manager resource, after
    // which `os` is empty.
    ON_CALL(*os, active_display_space(::testing::_)).WillByDefault([&c](manager::DisplayId id) {
      return id == 2 ? c.beside_space : Result<manager::SpaceId>(1);
    });
    w.insert_resource(manager::WindowManager(std::move(os)));
    manager::display::Display first = display(1), second = display(2);
    first.bounds = {{0, 0}, {1000, 800}};
    second.bounds = {{1000, 0}, {2000, 800}};
    const Entity one = w.spawn(std::move(first));
    const Entity two = w.spawn(std::move(second));
    w.insert(c.beside_active ? two : one, ActiveDisplayMarker{});
    const auto row = [&](std::uint64_t space, std::uint32_t index, Entity on) {
      const Entity e = w.spawn(layout::LayoutStrip(space, index));
      w.set_parent(e, on);
      return e;
    };
    const Entity active = w.spawn(layout::LayoutStrip(1, 0), ActiveWorkspaceMarker{});
    // Without a parent the active row belongs to no display, and is then taken to lie on the
    // active one.
    if (c.active_on_display) w.set_parent(active, one);
    const Entity full_screen = row(2, 0, two);
    // This row has the lowest index of space 2, so picking by index alone would wrongly return it
    // when none is selected.
    w.insert(full_screen, NativeFullscreenMarker{active, 2, 0});
    const Entity lowest = row(2, 1, two);
    const Entity selected = row(2, 2, two);
    if (c.selected) w.insert(selected, SelectedVirtualMarker{});
    // A second row in display 1's space, neither active nor selected. It is in none of the
    // expected results, so returning it fails the case.
    row(1, 1, one);
    const std::optional<Entity> want[] = {std::nullopt, active, lowest, selected};
    run(w, [&](ShownRows rows) { EXPECT_EQ(rows.row_at(c.point), want[c.row]); });
  }
}

}  // namespace
}  // namespace drovik::ecs::params::params_test
