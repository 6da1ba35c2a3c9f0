// Applications launched while the daemon runs: processes on the simulated desktop become
// applications on the 0.2 s polls, their windows enter through the door, and quitting removes
// everything.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/loader.h"
#include "ecs/entity_events.h"
#include "ecs/timeout.h"
#include "events/event.h"
#include "ecs/frame_world.h"
#include "log/setup.h"
#include "macos/sim/desktop.h"
#include "manager/windows/enhanced_ui.h"
#include "support/os_fakes.h"
#include "support/os_mocks.h"

namespace drovik::ecs::launch_test {
namespace {

using namespace std::chrono_literals;
using test_support::FakeApplication;
using test_support::FakeApplicationState;
using test_support::FakeWindow;
using test_support::FakeWindowState;
using ::testing::HasSubstr;
using ::testing::Not;
namespace appkit = macos::appkit;
namespace sim = macos::sim;

// Stands in wherever a launch report needs an observer, and ignores what it is told.
class NoObserver : public appkit::KeyValueObserver {
 public:
  void observe_value_for_key_path(std::string_view, const appkit::RunningApplication&, const appkit::KeyValueChange&,
                                  void*) override {}
};

config::Config config_of(std::string_view toml) { return config::Config(config::load_inner_config(toml).value()); }

// Joins a simulated desktop, which supplies the processes, to a frame world whose window manager
// makes fake applications. A test starts a process with launch(), tells the world about it with
// report_launch(), and lets time pass with run(). The desktop is declared before the world, so it
// exists before the world is built and outlives it.
class LaunchTest : public ::testing::Test {
 protected:
  explicit LaunchTest(config::Config config = config::Config()) : world(std::move(config)) {
    auto wm = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    ON_CALL(*wm, new_application(::testing::_))
        .WillByDefault([this](const manager::process::ProcessApi& process)
                           -> Result<std::unique_ptr<manager::app::ApplicationApi>> {
          // Refusing comes before the lookup, so a refused process leaves no entry in apps.
          if (refuse_applications) return fail(Error::not_found("no application"));
          // One state is kept per pid, and each retry wraps the same one in a new application
          // object. A test can therefore plant a state before the launch is reported, or change it
          // between polls, and the next poll sees it.
          std::shared_ptr<FakeApplicationState>& state = apps[process.pid()];
          if (!state) {
            state = std::make_shared<FakeApplicationState>();
            state->pid = process.pid();
            state->name = process.name();
          }
          return std::unique_ptr<manager::app::ApplicationApi>(std::make_unique<FakeApplication>(state));
        });
    world.w.insert_resource(manager::WindowManager(std::move(wm)));
  }

  sim::Pid launch(bool finished = true, appkit::ActivationPolicy policy = appkit::ActivationPolicy::Regular,
                  std::optional<std::string> bundle_id = std::nullopt) {
    // This starts the process on the simulated desktop only; the world hears of it through
    // report_launch().
    sim::ApplicationSpec wanted;
    wanted.name = "Notes";
    wanted.finished_launching = finished;
    wanted.activation_policy = policy;
    wanted.bundle_id = std::move(bundle_id);
    return desktop->launch_application(wanted);
  }
  platform::process::ProcessSerialNumber psn(sim::Pid pid) {
    const macos::carbon::ProcessSerialNumber p = desktop->psn(pid);
    return {p.high, p.low};
  }
  void report_launch(platform::process::ProcessSerialNumber serial) {
    world.w.write_message(events::Event{events::Event::ApplicationLaunched{serial, observer}});
  }
  void report_quit(sim::Pid pid) {
    // The process itself is not ended on the desktop, where its serial number is still looked up;
    // only the report says that it quit.
    world.w.write_message(events::Event{events::Event::ApplicationTerminated{psn(pid)}});
  }
  // Frames of 50 ms until `total` has passed.
  void run(world::Duration total) {
    // A total that is not a multiple of 50 ms is rounded up to whole frames: 120 ms makes three
    // frames, or 150 ms.
    for (world::Duration t{}; t < total; t += 50ms) world.frame(50ms);
  }
  std::shared_ptr<FakeWindowState> window_of(sim::Pid pid, manager::WindowId id) {
    // The window is unknown to the world until a test lists it in its application's state or sends
    // it in a SpawnWindowTrigger. The pid is what ties it to the application.
    auto state = std::make_shared<FakeWindowState>(id);
    state->pid = pid;
    return state;
  }

  template <class... Filters>
  std::vector<world::Entity> entities() {
    // The entities are copied out, so a test can compare them after later frames have spawned or
    // despawned some.
    std::vector<world::Entity> out;
    for (auto [e] : world.w.query<world::Entity, Filters...>()) out.push_back(e);
    return out;
  }
  std::vector<world::Entity> processes() { return entities<world::With<BProcess>>(); }
  std::vector<world::Entity> applications() { return entities<world::With<manager::app::Application>>(); }
  std::vector<world::Entity> windows() { return entities<world::With<manager::windows::Window>>(); }
  bool fresh(world::Entity e) { return world.w.has<FreshMarker>(e); }
  bool timed(world::Entity e) { return world.w.has<Timeout>(e); }


 public:
  // Public because the plain functions in FailuresAreRetriedOnTheNextPoll reach these members
  // through a LaunchTest reference. Protected access from a derived test class does not extend to
  // a reference to the base.
  log::Capture capture{*log::Filter::parse("debug")};
  sim::DesktopScope desktop;
  testing::FrameWorld world;
  std::shared_ptr<NoObserver> observer = std::make_shared<NoObserver>();
  std::map<manager::Pid, std::shared_ptr<FakeApplicationState>> apps;
  bool refuse_applications = false;
};

TEST_F(LaunchTest, AReadyProcessSettlesTickByTickWithoutAGiveUpLine) {
  const sim::Pid pid = launch();
  report_launch(psn(pid));
  // Ten milliseconds are enough to handle the report but too short for a 0.2 s poll, so the
  // process exists while its application does not.
  world.frame(10ms);
  ASSERT_EQ(processes().size(), 1u);
  const world::Entity process = processes()[0];
  EXPECT_TRUE(fresh(process));
  EXPECT_TRUE(timed(process));
  EXPECT_TRUE(applications().empty());

  // The clock now stands at 210 ms, just past the first poll.
  run(200ms);
  ASSERT_EQ(applications().size(), 1u);
  const world::Entity application = applications()[0];
  EXPECT_EQ(world.w.get<world::Parent>(application)->get(), process);
  EXPECT_TRUE(fresh(application));
  EXPECT_TRUE(timed(application));
  // Settled in the run that made its application.
  EXPECT_FALSE(fresh(process));
  EXPECT_FALSE(timed(process));

  // Listed only now that the application exists, so it takes the next poll to find the window.
  apps[pid]->windows = {window_of(pid, 31)};
  run(200ms);
  ASSERT_EQ(windows().size(), 1u);
  EXPECT_EQ(world.w.get<world::Parent>(windows()[0])->get(), application);
  EXPECT_FALSE(fresh(application));
  // The fresh marker goes in the poll that finds the window, but the timeout may take one more
  // frame to follow.
  world.frame(50ms);
  EXPECT_FALSE(timed(application));

  // Eleven seconds pass both the 5 s limit of a process and the 10 s limit of an application. A
  // timeout left behind would have expired by now and logged its line.
  run(11s);
  EXPECT_EQ(processes(), (std::vector<world::Entity>{process}));
  EXPECT_EQ(applications(), (std::vector<world::Entity>{application}));
  EXPECT_THAT(capture.text(), Not(HasSubstr("did not become")));
}

TEST_F(LaunchTest, OneProcessEntityPerPsnAndNoneForPidZero) {
  const sim::Pid pid = launch();
  report_launch(psn(pid));
  // Two reports in one frame must make one entity, although the first has not been seen by an
  // earlier frame. The third report, further down, meets an entity that already exists.
  report_launch(psn(pid));
  world.frame(10ms);
  EXPECT_EQ(processes().size(), 1u);
  report_launch(psn(pid));
  run(500ms);
  EXPECT_EQ(processes().size(), 1u);
  EXPECT_EQ(applications().size(), 1u);

  // No process behind the serial number: the pid reads as 0.
  report_launch({0, 987654});
  world.frame(10ms);
  EXPECT_EQ(processes().size(), 1u);
  EXPECT_THAT(capture.text(), HasSubstr("Skipping process with PID 0 (likely kernel_task)."));
}

TEST_F(LaunchTest, ListedWindowsTheWorldDoesNotKnowAreSpawnedAndCreatedOnesSettleTheApplication) {
  const sim::Pid first = launch();
  const sim::Pid second = launch();
  report_launch(psn(first));
  report_launch(psn(second));
  run(250ms);
  ASSERT_EQ(applications().size(), 2u);

  // First: three listed, one of them known already (it came through a creation report).
  SpawnWindowTrigger created;
  created.windows.emplace_back(std::make_unique<FakeWindow>(window_of(first, 41)));
  // The trigger takes effect at once, so window 41 is in the world before the next poll reads the
  // list.
  world.w.trigger(created);
  // Of the three listed windows 41 is known, so the poll spawns 40 and 42, which is the count of 2
  // in the line checked below.
  apps[first]->windows = {window_of(first, 40), window_of(first, 41), window_of(first, 42)};
  // Second: nothing listed, one window made by a creation report.
  SpawnWindowTrigger other;
  other.windows.emplace_back(std::make_unique<FakeWindow>(window_of(second, 50)));
  world.w.trigger(other);
  run(200ms);

  // Windows 40, 41 and 42 of the first application and 50 of the second. The second one lists
  // nothing, yet it settles because it already has a window.
  EXPECT_EQ(windows().size(), 4u);
  for (const world::Entity application : applications()) EXPECT_FALSE(fresh(application));
  const std::string text = capture.text();
  EXPECT_THAT(text, HasSubstr("spawn! (polling path found 2 new windows for"));
  EXPECT_THAT(text, HasSubstr(": windows already created via AXCreated"));
}

TEST_F(LaunchTest, AProcessReadyJustBeforeItsDeadlineKeepsItsApplication) {
  const sim::Pid pid = launch(false);
  report_launch(psn(pid));
  // The process is kept unready until just short of its 5 s limit.
  run(4900ms);
  EXPECT_TRUE(applications().empty());
  desktop->finish_launching(pid);
  // Runs well past the limit, so a timeout that was not taken off in time would have removed the
  // process and logged its line.
  run(1500ms);
  EXPECT_EQ(processes().size(), 1u);
  EXPECT_EQ(applications().size(), 1u);
  EXPECT_THAT(capture.text(), Not(HasSubstr("did not become ready")));
}

TEST_F(LaunchTest, AProcessNeverReadyIsDroppedAfterFiveSeconds) {
  const sim::Pid pid = launch(false);
  report_launch(psn(pid));
  // The margin over 5 s leaves room for the timeout to finish in one frame and expire in a later
  // one.
  run(5300ms);
  EXPECT_TRUE(processes().empty());
  EXPECT_THAT(capture.text(), HasSubstr("Process 'Notes' did not become ready in 5s."));
}

TEST_F(LaunchTest, AnApplicationWithoutWindowsIsSettledAndLaterWindowsStillEnter) {
  const sim::Pid pid = launch();
  report_launch(psn(pid));
  // The application is made by the first poll, at about 0.2 s, and its own 10 s count from there,
  // so they end shortly before 10.5 s.
  run(10500ms);
  ASSERT_EQ(applications().size(), 1u);
  const world::Entity application = applications()[0];
  // Running out of time settles an application instead of dropping it, unlike a process that never
  // becomes ready.
  EXPECT_FALSE(fresh(application));
  run(100ms);
  EXPECT_FALSE(timed(application));
  EXPECT_THAT(capture.text(), HasSubstr("app (pid " + std::to_string(pid) + ") did not become observable in 10s."));

  SpawnWindowTrigger created;
  created.windows.emplace_back(std::make_unique<FakeWindow>(window_of(pid, 60)));
  world.w.trigger(created);
  // Checked without running a frame: a creation report brings the window in directly, even though
  // the application is no longer being polled for its first windows.
  ASSERT_EQ(windows().size(), 1u);
  EXPECT_EQ(world.w.get<world::Parent>(windows()[0])->get(), application);
}

TEST_F(LaunchTest, FailuresAreRetriedOnTheNextPoll) {
  struct Case {
    const char* name;
    // A plain function pointer cannot capture, so the fixture is passed in.
    void (*spoil)(LaunchTest&, sim::Pid);
    const char* line;
  };
  const Case cases[] = {
      {"no application", [](LaunchTest& t, sim::Pid) { t.refuse_applications = true; },
       "creating aplication from process 'Notes'"},
      {"observers refused",
       [](LaunchTest& t, sim::Pid pid) {
         // Planted before the launch is reported, so that the window manager picks up this state
         // instead of making one that accepts observers.
         t.apps[pid] = std::make_shared<FakeApplicationState>();
         t.apps[pid]->pid = pid;
         t.apps[pid]->observe = false;
       },
       "failed to register some observers Notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const sim::Pid pid = launch();
    c.spoil(*this, pid);
    report_launch(psn(pid));
    // Long enough for several polls, each of which fails, so the process has to survive repeated
    // failures.
    run(650ms);
    EXPECT_THAT(capture.text(), HasSubstr(c.line));
    world::Entity process;
    // Both cases share one world and the first case's process is still in it, so this one is found
    // by its pid.
    for (auto [e, p] : world.w.query<world::Entity, world::Ref<BProcess>>())
      if (p->process->pid() == pid) process = e;
    EXPECT_TRUE(fresh(process));
    EXPECT_FALSE(world.w.has<world::Children>(process));

    refuse_applications = false;
    // In the first case the refusal left no state, so this lookup adds an empty entry. The test
    // for null skips it, and the window manager fills it on the next poll.
    if (apps[pid]) apps[pid]->observe = true;
    run(250ms);
    EXPECT_FALSE(fresh(process));
    EXPECT_TRUE(world.w.has<world::Children>(process));
  }
}

class ForcedLaunchTest : public LaunchTest {
 protected:
  // The title pattern accepts any text, which leaves the bundle id to decide whether the rule
  // applies.
  ForcedLaunchTest()
      : LaunchTest(config_of("[windows.helper]\ntitle = \".*\"\nbundle_id = \"test.Helper\"\nmanage = true\n")) {}
};

TEST_F(ForcedLaunchTest, AForcedProcessIsMarkedOnEveryPollUntilItHasItsApplication) {
  // An accessory application is not normally taken on; it is the rule's manage setting that lets
  // it through.
  const sim::Pid pid = launch(true, appkit::ActivationPolicy::Accessory, "test.Helper");
  apps[pid] = std::make_shared<FakeApplicationState>();
  apps[pid]->pid = pid;
  apps[pid]->observe = false;
  report_launch(psn(pid));
  run(650ms);
  apps[pid]->observe = true;
  // The first 650 ms held the polls at 0.2, 0.4 and 0.6 s. This stretch reaches 1.25 s and holds
  // those at 0.8, 1.0 and 1.2 s, so marking that went on after the application was made would push
  // the count above 4.
  run(600ms);
  const std::string text = capture.text();
  std::size_t count = 0;
  for (std::size_t at = text.find("Forcing management of launched process 'Notes' despite unobservable policy.");
       at != std::string::npos; at = text.find("Forcing management of launched process", at + 1))
    ++count;
  // Three polls refused observation, the fourth made the application; none after it.
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(applications().size(), 1u);
}

TEST_F(LaunchTest, QuittingRemovesProcessApplicationWindowsAndTheEnhancedInterfaceState) {
  const sim::Pid pid = launch();
  report_launch(psn(pid));
  run(250ms);
  apps[pid]->windows = {window_of(pid, 71), window_of(pid, 72)};
  run(250ms);
  ASSERT_EQ(windows().size(), 2u);
  EXPECT_EQ(world.w.get<layout::LayoutStrip>(world.strip)->all_windows().size(), 2u);
  // Kept to compare with what the same pid yields after the quit: a different handle means that
  // the old state was dropped and a new one made.
  const manager::windows::EnhancedUiStateHandle before = manager::windows::ENHANCED_UI_STATES.entry(pid);

  report_quit(pid);
  // A single short frame has to clear everything, from the process down to the windows' places in
  // the strip, without waiting for a poll.
  world.frame(10ms);
  EXPECT_TRUE(processes().empty());
  EXPECT_TRUE(applications().empty());
  EXPECT_TRUE(windows().empty());
  EXPECT_TRUE(world.w.get<layout::LayoutStrip>(world.strip)->all_windows().empty());
  EXPECT_NE(manager::windows::ENHANCED_UI_STATES.entry(pid), before);
}

}  // namespace
}  // namespace drovik::ecs::launch_test
