// Rows and native spaces on the simulated desktop through the real OS objects: start-up with two
// rows per space on one display with two spaces, switching rows, the user switching spaces, a
// window entering and leaving native full screen, and each display's notch and Dock. Start-up
// scans on the task pool, so this also runs under ThreadSanitizer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "config/loader.h"
#include "ecs/components.h"
#include "ecs/display/display_events.h"
#include "ecs/focus/focus.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/systems.h"
#include "ecs/resources.h"
#include "ecs/workspace/markers.h"
#include "ecs/workspace/workspace.h"
#include "events/event.h"
#include "ecs/frame_fixture.h"
#include "macos/sim/desktop.h"
#include "manager/window_manager_os.h"
#include "manager/windows/enhanced_ui.h"

namespace drovik::ecs::workspace_desktop_thread_test {
namespace {

namespace sim = macos::sim;
using manager::WindowId;
using types::commands::Command;
using types::commands::Direction;
using types::commands::Operation;

// The world set up as the daemon does, on the desktop built by `arrange`, with the given options.
class DesktopWorld {
 public:
  explicit DesktopWorld(const char* options) {
    frames.app.add_plugin(workspace::WorkspaceEventsPlugin{});
    frames.app.add_plugin(layout::LayoutEventsPlugin{});
    frames.app.add_plugin(focus::FocusEventsPlugin{});
    frames.app.add_plugin(display::DisplayEventsPlugin{});
    frames.app.insert_resource(config::Config(config::load_inner_config(options).value()));
  }
  // ENHANCED_UI_STATES is not part of this object's world, so entries stored under these pids
  // would outlast it and could meet a later DesktopWorld in the same process that is given the
  // same pids.
  ~DesktopWorld() {
    for (const sim::Pid pid : pids) manager::windows::ENHANCED_UI_STATES.remove(pid);
  }

  // The pid is kept because start() announces each kept pid and the destructor clears up after it.
  // An application launched after start() would get no ApplicationLaunched event from here.
  sim::Pid launch(const char* name) {
    sim::ApplicationSpec wanted;
    wanted.name = name;
    wanted.activation_policy = macos::appkit::ActivationPolicy::Regular;
    pids.push_back(frames.desktop->launch_application(wanted));
    return pids.back();
  }
  // The frame is an origin and a size, not two corners: {{500, 200}, {500, 400}} covers x 500 to
  // 1000 and y 200 to 600.
  WindowId open(sim::Pid pid, sim::SpaceId space, macos::cg::Rect frame) {
    sim::WindowSpec wanted;
    wanted.subrole = "AXStandardWindow";
    wanted.space = space;
    wanted.frame = frame;
    return static_cast<WindowId>(frames.desktop->open_window(pid, wanted));
  }

  // Runs start-up to its end.
  void start() {
    world::World& w = frames.world();
    // The window manager and the Initializing mark go in before the first frame runs; the events
    // below are only queued until then.
    w.insert_resource(manager::WindowManager(frames.window_manager_os()));
    w.insert_resource(Initializing{});
    frames.send(events::Event::InitialConfig{std::make_shared<config::Config>()});
    for (const sim::Pid pid : pids) {
      const macos::carbon::ProcessSerialNumber psn = frames.desktop->psn(pid);
      frames.send(events::Event::ApplicationLaunched{{psn.high, psn.low}, nullptr});
    }
    frames.send(events::Event::ProcessesLoaded{});
    // Start-up counts as over once Initializing is gone. The bound of ten frames turns a start-up
    // that never ends into a failed assertion instead of a hang.
    for (int frame = 0; frame < 10 && w.has_resource<Initializing>(); ++frame) frames.frame();
    // A failed ASSERT leaves only this function, not the test that called it, so callers check
    // HasFatalFailure() before they go on.
    ASSERT_FALSE(w.has_resource<Initializing>());
    settle();
  }
  // Four frames, 64 ms of world time, let the effects of an event reach later frames. Call it
  // after sending an event and before checking the result.
  void settle() {
    for (int frame = 0; frame < 4; ++frame) frames.frame(std::chrono::milliseconds(16));
  }

  world::World& world() { return frames.world(); }
  std::optional<world::Entity> entity_of(WindowId id) {
    for (auto [window, entity] : world().query<world::Ref<manager::windows::Window>, world::Entity>())
      if ((*window)->id() == id) return entity;
    return std::nullopt;
  }
  // A space can have several rows, so the space id alone does not identify a strip; the virtual
  // index picks one of them, counted from 0.
  std::optional<world::Entity> row(sim::SpaceId space, std::uint32_t index) {
    for (auto [entity, strip] : world().query<world::Entity, world::Ref<layout::LayoutStrip>>())
      if (strip->id == space && strip->virtual_index == index) return entity;
    return std::nullopt;
  }
  // Returns the first marked strip the query yields and does not check that it is the only one.
  std::optional<world::Entity> active_strip() {
    for (auto [entity] : world().query<world::Entity, world::With<ActiveWorkspaceMarker>, world::With<layout::LayoutStrip>>())
      return entity;
    return std::nullopt;
  }
  // The ids come in the order all_windows() gives, so comparing two results also compares the
  // order of the windows. Every entity in the strip must still have its Window, as the pointer is
  // not tested.
  std::vector<WindowId> ids_in(world::Entity strip) {
    std::vector<WindowId> ids;
    for (const world::Entity e : world().get<layout::LayoutStrip>(strip)->all_windows())
      ids.push_back((*world().get<manager::windows::Window>(e))->id());
    return ids;
  }
  // Reads the frame from the simulated desktop and not from the world's Position, so a check on it
  // shows that a move really reached the window.
  macos::cg::Rect frame_of(WindowId id) {
    return frames.desktop->window(static_cast<macos::cg::WindowId>(id)).value().frame;
  }
  void command(Operation op) { frames.send(events::Event::Command{Command(Command::Window{std::move(op)})}); }

  testing::Frames frames;
  std::vector<sim::Pid> pids;
};

class DesktopRows : public ::testing::Test {
 protected:
  // Two rows on each of two spaces make four strips. The windows are opened here, before start(),
  // so that start-up has to find them, including the one on the space that is not shown.
  DesktopRows() : d("default_workspaces = 2\n") {
    sim::DisplaySpec main;
    main.bounds = {{0, 0}, {1920, 1080}};
    main.spaces = 2;
    main.dock = sim::Dock{};
    display = d.frames.desktop->add_display(main);
    first = d.frames.desktop->spaces(display).at(0);
    second = d.frames.desktop->spaces(display).at(1);
    const sim::Pid editor = d.launch("Editor");
    left = d.open(editor, first, {{100, 100}, {700, 500}});
    middle = d.open(editor, first, {{300, 150}, {600, 500}});
    right = d.open(editor, first, {{500, 200}, {500, 400}});
    away = d.open(editor, second, {{100, 100}, {700, 500}});
  }

  DesktopWorld d;
  macos::cg::DirectDisplayId display = 0;
  sim::SpaceId first = 0, second = 0;
  WindowId left = 0, middle = 0, right = 0, away = 0;
};

TEST_F(DesktopRows, SwitchingRowsSpacesAndFullScreen) {
  d.start();
  if (HasFatalFailure()) return;
  const world::Entity row0 = d.row(first, 0).value();
  const world::Entity row1 = d.row(first, 1).value();
  ASSERT_TRUE(d.row(second, 0) && d.row(second, 1));
  ASSERT_EQ(d.active_strip(), row0);
  // The order start-up gave the windows is taken as found; the later steps use indexes into this
  // list, not left, middle and right.
  const std::vector<WindowId> shown = d.ids_in(row0);
  ASSERT_EQ(shown.size(), 3u);
  std::vector<macos::cg::Rect> before;
  for (const WindowId id : shown) before.push_back(d.frame_of(id));

  // Down one row: row 0 goes to the display's corner, its windows with it; row 1 is shown.
  d.command(Operation{Operation::Virtual{Direction::South}});
  d.settle();
  EXPECT_EQ(d.active_strip(), row1);
  // The parked row's origin lies 10 px in from the display's bottom-right corner: 1920 - 10 and
  // 1080 - 10.
  EXPECT_EQ(*d.world().get<Position>(row0), (IVec2{1910, 1070}));
  ASSERT_NE(d.world().get<workspace::PreviousStripPosition>(row0), nullptr);
  // With the display ending at x 1920, a left edge at 1900 or beyond leaves at most 20 px of a
  // window's width on it.
  for (const WindowId id : shown) EXPECT_GE(d.frame_of(id).origin.x, 1900) << id;

  // And back: the windows stand where they stood.
  d.command(Operation{Operation::Virtual{Direction::North}});
  d.settle();
  EXPECT_EQ(d.active_strip(), row0);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(d.frame_of(shown[i]).origin.x, before[i].origin.x) << shown[i];
    EXPECT_EQ(d.frame_of(shown[i]).origin.y, before[i].origin.y) << shown[i];
  }

  // The user switches to the other space and back.
  d.frames.desktop->switch_space(second);
  // The test sends the space change itself after switching the desktop, so the world reads the new
  // current space when it handles the event.
  d.frames.send(events::Event::SpaceChanged{});
  d.settle();
  EXPECT_EQ(d.active_strip(), d.row(second, 0));
  d.frames.desktop->switch_space(first);
  d.frames.send(events::Event::SpaceChanged{});
  d.settle();
  EXPECT_EQ(d.active_strip(), row0);

  // The middle window goes full screen: at the space change it has a strip of its own.
  const world::Entity window = d.entity_of(shown[1]).value();
  d.frames.desktop->enter_full_screen(static_cast<macos::cg::WindowId>(shown[1]));
  const sim::SpaceId full = d.frames.desktop->current_space(display);
  // Full screen gives the window a space of its own; were it still the first space, the checks on
  // the new strip below would prove nothing.
  ASSERT_NE(full, first);
  d.frames.send(events::Event::SpaceChanged{});
  d.settle();
  const auto full_strip = d.active_strip();
  ASSERT_TRUE(full_strip);
  EXPECT_EQ(d.world().get<layout::LayoutStrip>(*full_strip)->id, full);
  EXPECT_EQ(d.ids_in(*full_strip), (std::vector<WindowId>{shown[1]}));
  const auto* marker = d.world().get<NativeFullscreenMarker>(*full_strip);
  ASSERT_NE(marker, nullptr);
  // The marker holds the way back: the row the window left, that row's space, and its column
  // counted from 0, so 1 for the second of three windows.
  EXPECT_EQ(marker->strip, row0);
  EXPECT_EQ(marker->space_id, first);
  EXPECT_EQ(marker->column, 1u);
  EXPECT_EQ(d.ids_in(row0), (std::vector<WindowId>{shown[0], shown[2]}));

  // It leaves full screen: the desktop shows the first space again, and the window is back in its
  // column.
  d.frames.desktop->leave_full_screen(static_cast<macos::cg::WindowId>(shown[1]));
  d.frames.send(events::Event::SpaceChanged{});
  d.settle();
  // The strip made for full screen goes away with its space, and the window returns between its
  // two neighbours, not at the row's end.
  EXPECT_FALSE(d.world().contains(*full_strip));
  EXPECT_EQ(d.active_strip(), row0);
  EXPECT_EQ(d.ids_in(row0), shown);
  // The window keeps the same entity through the whole round trip; it is not destroyed and spawned
  // anew.
  EXPECT_TRUE(d.world().contains(window));
}

TEST(DesktopDisplays, EachDisplayKnowsItsNotchAndDock) {
  struct Case {
    const char* name;
    std::optional<sim::Dock> dock;
    double notch;
    DockPosition expected;
  };
  const Case cases[] = {
      {"bottom, under a notch", sim::Dock{sim::Dock::Side::Bottom, 70}, 37, DockPosition::bottom(70)},
      {"left", sim::Dock{sim::Dock::Side::Left, 64}, 0, DockPosition::left(64)},
      {"right", sim::Dock{sim::Dock::Side::Right, 64}, 37, DockPosition::right(64)},
      {"hidden", std::nullopt, 0, DockPosition::hidden()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopWorld d("");
    sim::DisplaySpec main;
    main.bounds = {{0, 0}, {1920, 1080}};
    // The notch reaches the simulated display as its top safe area and is expected back as
    // notch_height, in whole pixels.
    main.safe_area_top = c.notch;
    main.dock = c.dock;
    const auto shown = d.frames.desktop->add_display(main);
    // A second display, to the right, without a Dock.
    sim::DisplaySpec side;
    side.bounds = {{1920, 0}, {1440, 900}};
    const auto other = d.frames.desktop->add_display(side);
    d.open(d.launch("Editor"), d.frames.desktop->current_space(shown), {{100, 100}, {700, 500}});
    d.start();
    if (::testing::Test::HasFatalFailure()) return;
    int seen = 0;
    // The Dock is queried as optional so that a display without a DockPosition still turns up here
    // and fails the assertion, instead of being left out by the query.
    for (auto [info, dock] : d.world().query<world::Ref<manager::display::Display>, std::optional<world::Ref<DockPosition>>>()) {
      ASSERT_TRUE(dock) << info->id;
      if (info->id == shown) {
        EXPECT_EQ(**dock, c.expected);
        EXPECT_EQ(info->notch_height, static_cast<std::int32_t>(c.notch));
      } else {
        EXPECT_EQ(info->id, other);
        // The second display expects a hidden Dock and no notch in each case, so values of the
        // first display that leaked over to it would show.
        EXPECT_EQ(**dock, DockPosition::hidden());
        EXPECT_EQ(info->notch_height, 0);
      }
      ++seen;
    }
    // Without this count, a query that yields no display, or only one, would pass unnoticed.
    EXPECT_EQ(seen, 2);
  }
}

}  // namespace
}  // namespace drovik::ecs::workspace_desktop_thread_test
