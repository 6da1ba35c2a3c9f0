// Start-up over a fake window manager: the displays and rows gathered before the first frame,
// the channel drained up to the process list, the processes found at start taken up frame by
// frame, and the end of start-up making each space's first row agree with the window server.
// Processes come from the simulated desktop (their objects read it); everything the window
// manager answers comes from the fake.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/loader.h"
#include "ecs/components.h"
#include "ecs/display/floating_layer.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/resources.h"
#include "ecs/frame_fixture.h"
#include "log/filter.h"
#include "log/setup.h"
#include "manager/process/process_os.h"
#include "support/os_fakes.h"
#include "support/window_manager_fake.h"

namespace drovik::ecs::startup_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test_support::FakeApplicationState;
using test_support::FakeWindowManager;
using test_support::FakeWindowManagerState;
using test_support::FakeWindowState;

// Runs start-up against scripted window manager answers and checks what the world holds after one
// or a few frames. StartupWorld ties the pieces together: its helpers register applications and
// windows in the fake, queue launch events in call order and read strips and markers back. A test
// first describes the processes and windows, then calls loaded(), then steps frames, because the
// first frame works through the channel up to the process list. Invalid TOML passed to
// configuration() records a failure and falls back to an empty configuration, so the test goes on.
config::Config configuration(const std::string& toml) {
  auto inner = config::load_inner_config(toml);
  EXPECT_TRUE(inner.has_value()) << inner.error().display();
  return config::Config(inner ? std::move(*inner) : config::InnerConfig{});
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Display 1 (0,0 1920x1080) with spaces 1 and 2, display 2 (1920,0 1440x900, menu bar 24) with
// spaces 3 and 4; display 2 is active and shows space 4.
struct StartupWorld {
  StartupWorld() {
    world().insert_resource(FakeWindowManager::make(&wm));
    world().insert_resource(Initializing{});
    wm->add_display(1, {{0, 0}, {1920, 1080}}, {1, 2});
    // The fake takes rectangles as two corners, so {1920, 0} to {3360, 900} is 1440 wide and 900
    // high. Later expectations for display 2 are worked out from these corners and the menu bar of
    // 24.
    wm->add_display(2, {{1920, 0}, {3360, 900}}, {3, 4}, 24);
    wm->active_display = 2;
    wm->shown_space[2] = 4;
  }

  world::World& world() { return frames.world(); }

  // A running process on the simulated desktop and its application in the fake; the launch
  // report is sent when `report` is set.
  std::shared_ptr<FakeApplicationState> process(const std::string& name, std::optional<std::string> bundle = {},
                                                macos::appkit::ActivationPolicy policy =
                                                    macos::appkit::ActivationPolicy::Regular,
                                                bool report = true) {
    // The simulated desktop gives out the pid and the fake is registered under the same one, which
    // is how a launch event leads to the application that the fake answers with.
    macos::sim::ApplicationSpec wanted;
    wanted.name = name;
    wanted.bundle_id = bundle;
    wanted.activation_policy = policy;
    const macos::sim::Pid pid = frames.desktop->launch_application(wanted);
    if (report) launched(pid);
    return wm->add_application(pid, name, bundle);
  }
  // The event names the process by its serial number and not by its pid, so the process must
  // already run on the desktop.
  void launched(manager::Pid pid) {
    const macos::carbon::ProcessSerialNumber psn = frames.desktop->psn(pid);
    frames.send(events::Event::ApplicationLaunched{{psn.high, psn.low}, nullptr});
  }
  // A window of the application on `space`, listed by the window server there and by the
  // application's Accessibility list.
  std::shared_ptr<FakeWindowState> window(FakeApplicationState& app, manager::SpaceId space, manager::WindowId id,
                                          manager::IRect frame = {{100, 100}, {900, 700}}) {
    // One state object is shared between the application's list and the caller, so a test can
    // change the window after adding it. The order of the calls for a space is the window server's
    // order that the rows are later compared with.
    auto state = std::make_shared<FakeWindowState>(id, frame);
    state->pid = app.pid;
    app.windows.push_back(state);
    wm->add_window(space, id, app.pid);
    return state;
  }
  void initial_config(const config::Config& config) {
    // The event gets a handle of its own made by copying config. Copies share their content, so a
    // change made through one of them shows in the others.
    frames.send(events::Event::InitialConfig{std::make_shared<config::Config>(config)});
  }
  void loaded() { frames.send(events::Event::ProcessesLoaded{}); }

  template <class... C>
  std::vector<world::Entity> entities_with() {
    // Entities must carry all the listed components. They come in query order, which the tests do
    // not rely on beyond taking a single result.
    std::vector<world::Entity> out;
    for (auto [e] : world().query<world::Entity, world::With<C>...>()) out.push_back(e);
    return out;
  }
  // The window ids of a strip, column by column.
  std::vector<manager::WindowId> strip_ids(manager::SpaceId space, std::uint32_t row = 0) {
    // A strip that exists but is empty gives an empty list without a failure; only a missing strip
    // is reported, so the two cases stay distinct.
    for (auto [strip] : world().query<world::Ref<layout::LayoutStrip>>()) {
      if (strip->id != space || strip->virtual_index != row) continue;
      std::vector<manager::WindowId> ids;
      for (const world::Entity e : strip->all_windows()) ids.push_back((*world().get<manager::windows::Window>(e))->id());
      return ids;
    }
    ADD_FAILURE() << "no strip " << space << "/" << row;
    return {};
  }
  // Returns the first marked window only, so a second marker would go unnoticed here.
  std::optional<manager::WindowId> focused() {
    for (auto [window] : world().query<world::Ref<manager::windows::Window>, world::With<FocusedMarker>>())
      return (*window)->id();
    return std::nullopt;
  }
  bool initializing() { return world().get_resource<Initializing>() != nullptr; }

  testing::Frames frames;
  // Set by FakeWindowManager::make in the constructor. Tests change the fake's answers through it,
  // even between two frames.
  std::shared_ptr<FakeWindowManagerState> wm;
};

// Each test gets a StartupWorld as a base. Tests that need several start-ups build local ones
// named fixture and leave the inherited one unused.
struct Startup : ::testing::Test, StartupWorld {};

TEST_F(Startup, DisplaysGetARowPerSpaceTheConfiguredExtraRowsAndAFloatingLayer) {
  struct Case {
    const char* toml;
    std::uint32_t rows;
    bool warned;
  };
  // Zero and one both mean the single row that a space has anyway, 3 gives that row and two more,
  // and 5000 is cut to 1000 with a warning.
  const Case cases[] = {{"", 1, false},
                        {"default_workspaces = 0\n", 1, false},
                        {"default_workspaces = 1\n", 1, false},
                        {"default_workspaces = 3\n", 3, false},
                        {"default_workspaces = 5000\n", 1000, true}};
  // Start-up runs once in a world, so each case builds a new one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.toml);
    StartupWorld fixture;
    log::Capture capture(*log::Filter::parse("warn"));
    fixture.initial_config(configuration(c.toml));
    fixture.loaded();
    fixture.frames.frame();
    world::World& w = fixture.world();
    EXPECT_EQ(count_of(capture.text(), "default_workspaces 5000 is too large; using 1000"), c.warned ? 1u : 0u);

    const auto active_displays = fixture.entities_with<manager::display::Display, ActiveDisplayMarker>();
    ASSERT_EQ(active_displays.size(), 1u);
    EXPECT_EQ(w.get<manager::display::Display>(active_displays[0])->id, 2u);

    std::map<std::pair<manager::SpaceId, std::uint32_t>, IVec2> rows;
    for (auto [strip, position, parent, entity] :
         w.query<world::Ref<layout::LayoutStrip>, world::Ref<Position>, world::Ref<world::Parent>, world::Entity>()) {
      // The insertion fails when a space and row number turn up twice, so this also proves that no
      // row was spawned double.
      EXPECT_TRUE(rows.emplace(std::pair{strip->id, strip->virtual_index}, *position).second);
      EXPECT_EQ(w.get<manager::display::Display>(parent->get())->id, strip->id <= 2 ? 1u : 2u);
      // Display 2 is active and shows space 4, so only the first row of that space may be the
      // active one. The other displayed space does not get the marker.
      EXPECT_EQ(w.has<ActiveWorkspaceMarker>(entity), strip->id == 4 && strip->virtual_index == 0);
      // Extra rows are never selected at start, and the first row of each space that is not active
      // is. The active row is in neither branch, so its selected marker is left open.
      if (strip->virtual_index != 0) {
        EXPECT_FALSE(w.has<SelectedVirtualMarker>(entity));
      } else if (strip->id != 4) {
        EXPECT_TRUE(w.has<SelectedVirtualMarker>(entity));
      }
    }
    ASSERT_EQ(rows.size(), 4u * c.rows);
    // Looks at the first and last row only. With 3 rows the step is 2 and visits 0 and 2, with
    // 1000 it is 999, and with a single row the lower bound of 1 keeps the loop from standing
    // still.
    for (std::uint32_t row = 0; row < c.rows; row += std::max<std::uint32_t>(1, c.rows - 1)) {
      EXPECT_EQ((rows[{1, row}]), (IVec2{0, 0}));
      // Rows on display 2 start at its left edge, 1920, and below its menu bar of 24. Extra rows
      // get the same origin as the first.
      EXPECT_EQ((rows[{4, row}]), (IVec2{1920, 24}));
    }

    std::vector<std::pair<manager::SpaceId, manager::DisplayId>> layers;
    for (auto [layer, parent] : w.query<world::Ref<display::FloatingLayer>, world::Ref<world::Parent>>()) {
      EXPECT_FALSE(layer->front);
      layers.emplace_back(layer->space_id, w.get<manager::display::Display>(parent->get())->id);
    }
    // One layer belongs to a space and not to a row: the list has four entries even in the case
    // with 1000 rows per space.
    EXPECT_EQ(layers, (std::vector<std::pair<manager::SpaceId, manager::DisplayId>>{{1, 1}, {2, 1}, {3, 2}, {4, 2}}));
  }
}

TEST_F(Startup, WithoutTheActiveDisplayOrItsSpaceLittleIsSpawned) {
  {
    StartupWorld fixture;
    // Without an active display the gathering stops before it spawns anything, so displays are
    // missing as well as rows.
    fixture.wm->active_display.reset();
    log::Capture capture(*log::Filter::parse("error"));
    fixture.loaded();
    fixture.frames.frame();
    EXPECT_THAT(capture.text(), HasSubstr("Unable to get active display id!"));
    EXPECT_TRUE(fixture.entities_with<manager::display::Display>().empty());
    EXPECT_TRUE(fixture.entities_with<layout::LayoutStrip>().empty());
  }
  {
    // The first display keeps its entity without rows; the later one is not spawned.
    StartupWorld fixture;
    // Display 2 still has its spaces, but the fake no longer says which of them it shows.
    fixture.wm->shown_space.erase(2);
    fixture.loaded();
    fixture.frames.frame();
    EXPECT_EQ(fixture.entities_with<manager::display::Display>().size(), 1u);
    EXPECT_TRUE(fixture.entities_with<layout::LayoutStrip>().empty());
    EXPECT_TRUE(fixture.entities_with<display::FloatingLayer>().empty());
  }
}

TEST_F(Startup, TheDrainKeepsTheLastConfigurationTakesProcessesLastFirstKeepsRequestsAndLeavesTheRest) {
  // The two heights differ so that the value read later tells which of the two configurations is
  // in force.
  const config::Config a = configuration("[options]\nmenubar_height = 10\n");
  const config::Config b = configuration("[options]\nmenubar_height = 30\n");
  log::Capture capture(*log::Filter::parse("warn"));
  initial_config(a);
  auto p1 = process("First");
  frames.send(events::Event::MouseMoved{{5.0, 5.0}, {}});
  // A client's command, sent as the daemon starts, is the first frame's.
  frames.send(events::Event::Command{});
  initial_config(b);
  auto p2 = process("Second");
  loaded();
  // Queued behind the process list, so the drain must leave it in the channel for the first frame.
  frames.send(events::Event::WindowCreated{nullptr});
  frames.frame();

  EXPECT_EQ(count_of(capture.text(), "Stray event during initial process gathering: MouseMoved"), 1u);
  // B is the handle in force, shared with whoever sent it.
  EXPECT_EQ(world().get_resource<config::Config>()->menubar_height(), 30);
  // Swapping the content through a copy of the sent configuration has to show in the world's
  // resource, which proves that both refer to the same content. It comes after the check for 30
  // because it turns the value into 10.
  config::Config(b).replace_inner_from(a);
  EXPECT_EQ(world().get_resource<config::Config>()->menubar_height(), 10);
  // The override was stored on the displays during the frame, so it still reads 30 although the
  // configuration now says 10.
  for (auto [display] : world().query<world::Ref<manager::display::Display>>())
    EXPECT_EQ(display->menubar_height_override, 30);

  // The last reported process is spawned first, so its entity comes first.
  EXPECT_EQ(wm->application_requests, (std::vector<manager::Pid>{p2->pid, p1->pid}));
  std::vector<std::string_view> seen;
  for (const events::Event& e : frames.events())
    if (!e.is<events::Event::MouseMoved>()) seen.push_back(e.name());
  EXPECT_EQ(seen, (std::vector<std::string_view>{"Command", "WindowCreated"}));
  // The mouse event is the only one reported as stray; the command and the window event are kept
  // without a warning.
  EXPECT_EQ(count_of(capture.text(), "Stray event"), 1u);
}

TEST_F(Startup, TheWorldsConfigurationContentWinsButTheSentHandleIsShared) {
  const config::Config world_config = configuration("[options]\nmenubar_height = 12\n");
  // Present before start-up, with a height of 12 against the 30 in the event. The next checks show
  // that 12 is also written into the configuration that was sent.
  world().insert_resource(world_config);
  const config::Config sent = configuration("[options]\nmenubar_height = 30\n");
  initial_config(sent);
  loaded();
  frames.frame();
  EXPECT_EQ(world().get_resource<config::Config>()->menubar_height(), 12);
  // Read through the sender's own object and not through the world: its 30 has been replaced by
  // 12.
  EXPECT_EQ(config::Config(sent).menubar_height(), 12);
  for (auto [display] : world().query<world::Ref<manager::display::Display>>())
    EXPECT_EQ(display->menubar_height_override, 12);
}

TEST_F(Startup, ProcessesAreKeptWhenObservableOrForcedByARule) {
  log::Capture capture(*log::Filter::parse("debug"));
  // The rule matches by bundle id and accepts any title, so it covers both Forced and
  // ForcedAccessory whatever their activation policy.
  initial_config(configuration("[windows.forced]\ntitle = \".*\"\nbundle_id = \"com.example.forced\"\nmanage = true\n"));
  process("Regular", "com.example.regular");
  process("Forced", "com.example.forced");
  process("Accessory", "com.example.accessory", macos::appkit::ActivationPolicy::Accessory);
  process("ForcedAccessory", "com.example.forced", macos::appkit::ActivationPolicy::Accessory);
  loaded();
  frames.frame();

  const std::string text = capture.text();
  EXPECT_THAT(text, HasSubstr("Adding existing process Regular"));
  EXPECT_THAT(text, HasSubstr("Forcing management of existing process 'Forced' despite unobservable policy."));
  // The rule is looked at before the policy: Forced has the Regular policy, yet it takes the
  // forced path and its log line.
  EXPECT_THAT(text, Not(HasSubstr("Adding existing process Forced")));
  EXPECT_THAT(text, HasSubstr("Forcing management of existing process 'ForcedAccessory' despite unobservable policy."));
  EXPECT_THAT(text, HasSubstr("Existing application 'Accessory' is not observable, ignoring it."));

  // Only kept processes have an entity, so Accessory must be absent from this map and not merely
  // marked false.
  std::map<std::string, bool> forced;
  for (auto [process] : world().query<world::Ref<BProcess>>())
    forced[process->process->name()] =
        static_cast<const manager::process::ProcessOS&>(*process->process).record().force_manage;
  EXPECT_EQ(forced, (std::map<std::string, bool>{{"Regular", false}, {"Forced", true}, {"ForcedAccessory", true}}));
}

TEST_F(Startup, AnExitDuringTheDrainEndsTheFirstFrameWithItsCleanUp) {
  auto app = process("Editor");
  // Far off every display, filed in a row of display 2's space 4: the exit clean-up centres it on
  // display 2, below its menu bar.
  auto lost = window(*app, 4, 9, {{-5000, 100}, {-4200, 700}});
  frames.send(events::Event::Exit{});
  // Reported after the exit, so no application is requested for it, as the request list below
  // shows.
  process("Late");
  loaded();
  frames.frame();
  EXPECT_EQ(frames.exits(), 1u);
  EXPECT_TRUE(frames.app.should_exit().has_value());
  EXPECT_EQ(wm->application_requests, (std::vector<manager::Pid>{app->pid}));
  // Centring worked out: display 2 is 1440 wide and the window 800, so x is 1920 + (1440 - 800) /
  // 2 = 2240. Below the menu bar 876 points remain for a height of 600, so y is 24 + (876 - 600) /
  // 2 = 162.
  EXPECT_THAT(lost->moves, ::testing::Contains(IVec2{2240, 162}));
}

TEST_F(Startup, WindowsOfEverySpaceFillTheirFirstRowsInTheWindowServersOrder) {
  log::Capture capture(*log::Filter::parse("info"));
  auto editor = process("Editor");
  auto viewer = process("Viewer");
  // The two applications alternate on space 4, so a row filled application by application would
  // give 40, 42, 41 and fail the check.
  window(*editor, 4, 40);
  window(*viewer, 4, 41);
  window(*editor, 4, 42);
  window(*viewer, 1, 10);
  auto minimised = window(*editor, 1, 11);
  minimised->minimized = true;
  window(*editor, 2, 20);
  loaded();
  frames.frame();

  // One frame is enough here: the windows of the spaces that are not shown have also been found by
  // then, and the markers for pending work are gone.
  EXPECT_FALSE(initializing());
  EXPECT_TRUE(entities_with<BruteforceWindows>().empty());
  EXPECT_TRUE(entities_with<ExistingMarker>().empty());
  EXPECT_EQ(strip_ids(4), (std::vector<manager::WindowId>{40, 41, 42}));
  EXPECT_EQ(strip_ids(1), (std::vector<manager::WindowId>{10}));
  EXPECT_EQ(strip_ids(2), (std::vector<manager::WindowId>{20}));
  EXPECT_EQ(strip_ids(3), (std::vector<manager::WindowId>{}));
  // Space 4 is the active one, so the focus goes to the first window of its row.
  EXPECT_EQ(focused(), 40);
  for (auto [window, unmanaged] : world().query<world::Ref<manager::windows::Window>, world::Ref<Unmanaged>>()) {
    EXPECT_EQ((*window)->id(), 11);
    EXPECT_EQ(*unmanaged, Unmanaged::Minimized);
  }
  // The loop above would pass with no unmanaged window at all; this count makes sure that the
  // minimised one is there.
  EXPECT_EQ(entities_with<Unmanaged>().size(), 1u);
  // The count includes the minimised window: three on space 4, two on space 1 and one on space 2.
  EXPECT_THAT(capture.text(), HasSubstr("Initialization: found 6 windows."));
}

TEST_F(Startup, TheFrontmostApplicationsFocusedWindowIsMarkedWhenTheActiveRowIsEmpty) {
  auto editor = process("Editor");
  auto behind = window(*editor, 1, 10);
  auto front = window(*editor, 2, 20);
  // Space 4 is active and has no windows, so there is no first window to mark. The frontmost
  // application and its focused window, here on space 2, decide instead.
  editor->frontmost = true;
  editor->focused_window_id = 20;
  loaded();
  frames.frame();
  EXPECT_EQ(focused(), 20);
  // Start-up records the focus in the world only. Neither window is asked to take it, so what the
  // user sees does not change.
  EXPECT_TRUE(front->focus_calls.empty());
  EXPECT_TRUE(behind->focus_calls.empty());
}

TEST_F(Startup, FinishingWaitsForApplicationsAndRefreshesRowsThatHoldStrangers) {
  log::Capture capture(*log::Filter::parse("info"));
  auto editor = process("Editor");
  window(*editor, 4, 40);
  // The fake refuses to create this application, which leaves its process pending and keeps
  // start-up from ending in this frame.
  wm->refused_applications.insert(editor->pid);
  loaded();
  frames.frame();
  EXPECT_TRUE(initializing());
  EXPECT_THAT(capture.text(), HasSubstr("creating aplication from process 'Editor'"));

  // A window the space no longer lists sits in the active row meanwhile.
  std::shared_ptr<FakeWindowState> stray_state;
  // The fake's space 4 does not list window 77, so its place in the row disagrees with the window
  // server when start-up ends.
  const world::Entity stray = world().spawn(test_support::FakeWindow::make(77, {{0, 0}, {400, 400}}, &stray_state),
                                            Position{}, Bounds{}, WidthRatio{}, LayoutPosition{});
  for (auto [strip] : world().query<world::Mut<layout::LayoutStrip>, world::With<ActiveWorkspaceMarker>>())
    strip.get_mut().append(stray);

  // The next frame tries the application again, and this time it succeeds, well within the three
  // tries.
  wm->refused_applications.clear();
  frames.frame();
  EXPECT_FALSE(initializing());
  EXPECT_EQ(strip_ids(4), (std::vector<manager::WindowId>{40}));
  // Refreshing the row takes the stranger out of the strip but does not despawn its entity.
  EXPECT_TRUE(world().contains(stray));
}

TEST_F(Startup, AProcessWithoutAnApplicationIsGivenUpAfterThreeTries) {
  log::Capture capture(*log::Filter::parse("warn"));
  auto broken = process("Broken");
  wm->refused_applications.insert(broken->pid);
  auto editor = process("Editor");
  window(*editor, 4, 40);
  loaded();
  for (int frame = 0; frame < 3; ++frame) {
    // Checked before each frame: start-up is still running after two failed tries and ends only in
    // the third frame.
    EXPECT_TRUE(initializing()) << frame;
    frames.frame();
  }
  EXPECT_FALSE(initializing());
  EXPECT_EQ(count_of(capture.text(), "giving up on existing process 'Broken': "), 1u);
  EXPECT_EQ(std::count(wm->application_requests.begin(), wm->application_requests.end(), broken->pid), 3);
  // The entity of the abandoned process is removed, so only Editor's is left, and its window is
  // placed as usual.
  EXPECT_EQ(entities_with<BProcess>().size(), 1u);
  EXPECT_EQ(strip_ids(4), (std::vector<manager::WindowId>{40}));
}

TEST_F(Startup, ApplicationsThatCannotBeObservedOrListedSpawnNothing) {
  log::Capture capture(*log::Filter::parse("warn"));
  auto refusing = process("Refusing");
  window(*refusing, 4, 40);
  // Two ways of not being observed are covered: a plain false here and an error for Failing. Both
  // have a listed window, so the missing windows are due to the observing and not to an empty
  // list.
  refusing->observe = false;
  auto failing = process("Failing");
  failing->observe = fail(Error::invalid_input("cannot observe"));
  window(*failing, 4, 41);
  auto empty = process("Empty");
  loaded();
  frames.frame();
  EXPECT_FALSE(initializing());
  EXPECT_TRUE(entities_with<manager::windows::Window>().empty());
  // Empty can be observed but has no windows, which is reported as a warning and does not hold up
  // the end of start-up.
  EXPECT_THAT(capture.text(), HasSubstr(fmt::format("No windows found for app (pid {})", empty->pid)));
  EXPECT_TRUE(entities_with<ExistingMarker>().empty());
}

}  // namespace
}  // namespace drovik::ecs::startup_test
