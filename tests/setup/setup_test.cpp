/*
 * Runs the daemon's set-up in-process on the simulated desktop and checks which configuration file
 * it chooses and watches, what makes it refuse, what it leaves in the world, and that state
 * written on quitting is read by the next set-up. Most tests pass in a mocked window manager whose
 * watchers write to a WatchLog the test also holds, so followed files can be read after set-up has
 * taken the manager. Tests of the configuration choice and of re-watching run each case in a child
 * process, which prints a report for the parent to match. The state-file test uses one daemon
 * twice, so its home and desktop carry over.
 */
#include "setup/setup.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/snippet.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/resources.h"
#include "ecs/script_state/script_state.h"
#include "ecs/state/record.h"
#include "log/setup.h"
#include "macos/accessibility.h"
#include "macos/carbon.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "manager/app/application.h"
#include "manager/os_util/ax.h"
#include "manager/process/process_os.h"
#include "manager/windows/enhanced_ui.h"
#include "manager/windows/window_os.h"
#include "sources/callbacks.h"
#include "support/in_process_daemon.h"
#include "support/os_fakes.h"
#include "support/os_mocks.h"
#include "support/scratch.h"
#include "types/wire.h"
#include "util/channel.h"

namespace drovik::ecs::setup_test {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::HasSubstr;
using ::testing::NiceMock;
using ::testing::Return;

// Every path the watcher was asked to follow, shared with the test.
struct WatchLog {
  // File names in the order they were requested. The prefix "primary:" marks the file a watcher
  // was created for; names without it were added later through watch(). After a change to link.lua
  // the list is "primary:link.lua", "init.lua".
  std::vector<std::string> paths;
};

// Accepts each path except the one file name it was told to refuse, which lets a test make a
// single later watch() fail while the watcher itself was created normally.
class RecordingWatcher final : public manager::ConfigWatcher {
 public:
  // An empty `refused` means nothing is refused.
  RecordingWatcher(std::shared_ptr<WatchLog> log, std::string refused) : log_(std::move(log)), refused_(std::move(refused)) {}
  Result<void> watch(const fs::path& path) override {
    // The refusal comes before the recording, so a refused file never shows up in the log: with
    // init.lua refused, the report lists link.lua alone.
    if (!refused_.empty() && path.filename() == refused_) return fail(Error::configuration_watcher("no such file"));
    // Only the file name is kept, so expectations can be written without knowing which folder the
    // home lies in.
    log_->paths.push_back(path.filename().string());
    return {};
  }
  // The log is left as it is: it tells what was asked for, not what is still being followed.
  Result<void> unwatch(const fs::path&) override { return {}; }

 private:
  // Shared because the mock's action, the watchers it makes and the test all use the same log, and
  // the test reads it after the window manager was moved into the daemon.
  std::shared_ptr<WatchLog> log_;
  std::string refused_;
};

// A window manager whose watchers record what they follow; `refused` names a file they refuse.
std::unique_ptr<NiceMock<test_support::MockWindowManagerApi>> window_manager(std::shared_ptr<WatchLog> log,
                                                                            bool watcher_fails = false,
                                                                            std::string refused = {}) {
  auto wm = std::make_unique<NiceMock<test_support::MockWindowManagerApi>>();
  // The world's start-up asks for applications; this window manager has none to give.
  ON_CALL(*wm, new_application(_)).WillByDefault([](const manager::process::ProcessApi&) {
    return Result<std::unique_ptr<manager::app::ApplicationApi>>(fail(Error::not_found("no applications here")));
  });
  // The action runs after this function has returned, so it captures copies; capturing by
  // reference would leave it with dangling parameters.
  ON_CALL(*wm, setup_config_watcher(_)).WillByDefault([=](const fs::path& path) -> Result<std::unique_ptr<manager::ConfigWatcher>> {
    // Fails before anything is logged, so a report for this case has no file names in it.
    if (watcher_fails) return fail(Error::configuration_watcher("cannot watch"));
    log->paths.push_back("primary:" + path.filename().string());
    return std::make_unique<RecordingWatcher>(log, refused);
  });
  return wm;
}

// The configuration file is settled once per process, so each case runs in a child process of its
// own, started afresh rather than forked from a test process whose earlier tests settled it; the
// child reports what it saw on standard error, where the parent matches it.
struct ConfigCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  // Pairs of a path relative to the daemon's home and the contents written there before set-up
  // starts.
  std::vector<std::pair<std::string, std::string>> files;
  const char* expected;  // a regular expression over the child's report
};

// Turns the outcome into one text a regular expression can match. A failed set-up gives just
// "error=" and the message, and returns before the world is read. Otherwise the parts follow in a
// fixed order, for instance "ok no-init.lua dialect=Toml watched=primary:drovik.toml,
// events=InitialConfig,...". Changing the order or the commas means changing kConfigCases too.
std::string report(test_support::InProcessDaemon& daemon, const Result<void>& started, const WatchLog& log) {
  if (!started) return "error=" + started.error().display();
  std::string text = "ok";
  // Looked up after set-up, so it also shows whether set-up wrote a default script: the case
  // "Nothing" creates no file and still expects init.lua, while "TomlOnly" expects none.
  text += fs::exists(daemon.home.config_folder() / "init.lua") ? " init.lua" : " no-init.lua";
  const auto* dialect = daemon.world().get_resource<config::snippet::SnippetDialect>();
  text += dialect == nullptr ? " dialect=none" : *dialect == config::snippet::SnippetDialect::Lua ? " dialect=Lua" : " dialect=Toml";
  text += " watched=";
  for (const auto& p : log.paths) text += p + ",";
  text += " events=";
  for (const auto& e : daemon.take_events()) text += std::string(e.name()) + ",";
  return text;
}

class SetupConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(SetupConfigTest, ChoosesTheConfigurationAndWatchesIt) {
  const ConfigCase& c = GetParam();
  // This style runs the test binary again for the child, so whatever stands before EXPECT_EXIT is
  // executed in parent and child alike.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Passes only if the child exits with 0 and its standard error matches. _Exit runs no
  // destructors and need not flush streams, hence the inner block that ends the daemon, the text
  // declared outside it, and the explicit flush.
  EXPECT_EXIT(
      {
        std::string text;
        {  // The daemon and its home go before the child ends.
          test_support::InProcessDaemon daemon("off");
          for (const auto& [path, contents] : c.files) test_support::write_file(daemon.home / path, contents);
          auto log = std::make_shared<WatchLog>();
          const Result<void> started = daemon.start(window_manager(log));
          text = report(daemon, started, *log);
        }
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), c.expected);
}

// The five launches are the processes already running on the built-in desktop, and the closing "$"
// rules out further events. In "Both" the TOML lacks its closing bracket, so loading it would turn
// the expected "ok" into an error. In "InvalidToml" the number given for a boolean stands on the
// second line, which the message must name.
const ConfigCase kConfigCases[] = {
    {"Nothing", {}, "^ok init.lua dialect=Lua watched=primary:init.lua, events=InitialConfig,(ApplicationLaunched,){5}ProcessesLoaded,$"},
    {"TomlOnly", {{"config/drovik/drovik.toml", "[options]\n"}},
     "^ok no-init.lua dialect=Toml watched=primary:drovik.toml, events=InitialConfig,(ApplicationLaunched,){5}ProcessesLoaded,$"},
    // The script wins: the TOML file is neither loaded nor watched.
    {"Both", {{"config/drovik/drovik.toml", "[options\n"}, {"config/drovik/init.lua", "-- mine\n"}},
     "^ok init.lua dialect=Lua watched=primary:init.lua, events=InitialConfig,(ApplicationLaunched,){5}ProcessesLoaded,$"},
    {"InvalidToml", {{"config/drovik/drovik.toml", "[options]\nfocus_follows_mouse = 3\n"}},
     "^error=Generic error: /[^ ]*/config/drovik/drovik.toml: TOML parse error at line 2.*expected a boolean"},
    {"TomlNotUtf8", {{"config/drovik/drovik.toml", "# \xff\n"}},
     "^error=IO error: /[^ ]*/config/drovik/drovik.toml: stream did not contain valid UTF-8"},
};

INSTANTIATE_TEST_SUITE_P(Files, SetupConfigTest, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The refusals come after the run-loop owner was made; it goes with the failed set-up.
TEST(SetupTest, RefusesWithoutPermissionOrSeparateSpaces) {
  struct Case {
    const char* desktop;
    const char* error;
  } cases[] = {
      {R"({"trusted": false})",
       "Permission denied: Accessibility permissions are required. Please enable them in System Preferences -> "
       "Security & Privacy -> Privacy -> Accessibility."},
      {R"({"space_management_mode": 0})", "Invalid configuration: Option 'display has separate spaces' disabled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desktop);
    test_support::InProcessDaemon daemon("error", *macos::sim::DesktopDescription::parse(c.desktop, "test.json"));
    test_support::write_file(daemon.home.config_folder() / "init.lua", "-- mine\n");
    const Result<void> started = daemon.start(window_manager(std::make_shared<WatchLog>()));
    // Must stop the test here, since the next line reads an error that only a failed result holds.
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(), c.error);
    // The run-loop owner was made (the process became an accessory application) before the refusal.
    EXPECT_FALSE(daemon.desktop->call_log(macos::sim::Call::SetActivationPolicy).empty());
  }
}

// The daemon is built with the log level "error" rather than "off", because the refusal has to
// reach the captured log for these checks to find it.
TEST(SetupTest, SpaceModeRefusalIsAlsoLogged) {
  test_support::InProcessDaemon daemon(
      "error", *macos::sim::DesktopDescription::parse(R"({"space_management_mode": 0})", "t.json"));
  test_support::write_file(daemon.home.config_folder() / "init.lua", "-- mine\n");
  ASSERT_FALSE(daemon.start(window_manager(std::make_shared<WatchLog>())));
  EXPECT_THAT(daemon.log.text(), HasSubstr("drovik::platform"));
  EXPECT_THAT(daemon.log.text(), HasSubstr("Option 'display has separate spaces' disabled."));
}

// A watcher that cannot be created ends the set-up, unlike in rewatch_configs, which logs the
// failure and returns no watcher. The mock supplies only "cannot watch"; the words before it come
// from the error's kind.
TEST(SetupTest, FailsWhenTheWatcherCannotBeMade) {
  test_support::InProcessDaemon daemon("off");
  test_support::write_file(daemon.home.config_folder() / "init.lua", "-- mine\n");
  const Result<void> started = daemon.start(window_manager(std::make_shared<WatchLog>(), /*watcher_fails=*/true));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().display(), "Watching config file: cannot watch");
}

TEST(SetupTest, LeavesTheWorldItsResources) {
  test_support::InProcessDaemon daemon("off");
  test_support::write_file(daemon.home.config_folder() / "init.lua", "-- mine\n");
  const Result<void> started = daemon.start(window_manager(std::make_shared<WatchLog>()));
  ASSERT_TRUE(started) << started.error().display();
  world::World& w = daemon.world();
  EXPECT_NE(w.get_resource<manager::WindowManager>(), nullptr);
  EXPECT_NE(w.get_resource<Initializing>(), nullptr);
  EXPECT_NE(w.get_resource<LowPowerMode>(), nullptr);
  EXPECT_NE(w.get_main_thread_resource<platform::PlatformCallbacks>(), nullptr);
  EXPECT_NE(w.get_main_thread_resource<std::unique_ptr<manager::ConfigWatcher>>(), nullptr);
  // The six OS event sources were started, and the process scan ended with ProcessesLoaded.
  for (macos::sim::Call call :
       {macos::sim::Call::EventTapCreate, macos::sim::Call::RegisterConnectionNotifyProc,
        macos::sim::Call::DisplayRegisterReconfigurationCallback, macos::sim::Call::InstallEventHandler,
        macos::sim::Call::ObserverAddNotification, macos::sim::Call::NotificationCenterAddObserver})
    EXPECT_FALSE(daemon.desktop->call_log(call).empty()) << macos::sim::call_name(call);
  // Only the last event is compared: the launches of running processes must all be queued ahead of
  // ProcessesLoaded.
  const std::vector<events::Event> sent = daemon.take_events();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().name(), "ProcessesLoaded");
  ASSERT_NE(w.get_resource<world::VirtualTime>(), nullptr);
  EXPECT_EQ(w.get_resource<world::VirtualTime>()->max_delta(), std::chrono::seconds(10));
}

// rewatch_configs: each case in a child process, for the same reason as above.
TEST(RewatchConfigsTest, WatchesTheOtherFilesButNotTheChangedOne) {
  // `changed` is relative to the home; link.lua is never created, as the mock does not look for
  // it. If init.lua itself changed, it is the primary file and must not be added a second time; if
  // link.lua changed, init.lua is added after it. A refused init.lua costs only a warning, and the
  // watcher for link.lua is still returned.
  struct Case {
    const char* name;
    const char* changed;
    bool watcher_fails;
    const char* refused;
    const char* expected;
  } cases[] = {
      {"changed script", "config/drovik/init.lua", false, "", "^watched=primary:init.lua,$"},
      {"changed other", "home/link.lua", false, "", "^watched=primary:link.lua,init.lua,$"},
      {"no watcher", "home/link.lua", true, "", "^none.*watching the config '.*link.lua': Watching config file: cannot watch"},
      {"failing candidate", "home/link.lua", false, "init.lua",
       "^watched=primary:link.lua,.*re-watching config '.*init.lua': Watching config file: no such file"},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The captured warnings are appended after the file names, so the patterns that end in "$"
    // right after the names also demand that nothing was logged.
    EXPECT_EXIT(
        {
          std::string text;
          {  // The home goes before the child ends.
            log::Capture capture(*log::Filter::parse("warn"));
            test_support::DaemonHome home;
            test_support::write_file(home.config_folder() / "init.lua", "-- mine\n");
            auto log = std::make_shared<WatchLog>();
            auto wm = window_manager(log, c.watcher_fails, c.refused);
            auto watcher = rewatch_configs(*wm, home / c.changed);
            text = watcher ? "watched=" : "none";
            for (const auto& p : log->paths) text += p + ",";
            text += capture.text();
          }
          std::fputs(text.c_str(), stderr);
          std::fflush(stderr);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), c.expected);
  }
}

using types::script_state::ScriptStateRequest;
using types::script_state::ScriptStateResponse;
using types::script_value::ScriptValue;

// One display with one space, and one application with two windows (and the Dock), as the
// desktop starts.
constexpr const char* kNotesDesktop = R"({
  "displays": [{"id": 7, "bounds": [0, 0, 1440, 900], "menu_bar_height": 24, "spaces": [41]}],
  "applications": [{"pid": 812, "name": "Notes", "bundle_id": "test.sample.Notes",
                    "windows": [{"id": 2417, "title": "Shopping", "identifier": "main",
                                 "frame": [40, 60, 700, 500], "space": 41},
                                {"id": 2418, "title": "Letters", "frame": [90, 80, 600, 500], "space": 41}]}],
  "frontmost": 812
})";

// Gives the events the set-up queued back to the world and runs frames until start-up has
// taken up the desktop.
void run_start_up(test_support::InProcessDaemon& daemon, std::vector<events::Event> queued) {
  // take_events() emptied the channel, so without sending them back, in their old order, the world
  // would never learn of the running processes. A failed ASSERT leaves only this helper, so the
  // caller has to check HasFatalFailure() itself.
  for (events::Event& e : queued) ASSERT_TRUE(daemon.sender->send(std::move(e)));
  // Start-up is over once the Initializing resource is gone; the limit of 50 frames turns a
  // start-up that never ends into a failure instead of a hang.
  for (int frame = 0; frame < 50 && daemon.world().get_resource<Initializing>() != nullptr; ++frame) daemon.frame();
  ASSERT_EQ(daemon.world().get_resource<Initializing>(), nullptr) << "start-up did not end";
}

// The state files across two set-ups of the daemon on the simulated desktop: a script-state
// write that arrives through the event channel is answered, quitting writes both files, and the
// next set-up reads both back, the session record describing the desktop's own windows.
TEST(SetupStateFiles, QuitWritesBothFilesAndTheNextSetUpReadsThem) {
  test_support::InProcessDaemon daemon("off", *macos::sim::DesktopDescription::parse(kNotesDesktop, "notes.json"));
  test_support::write_file(daemon.home.config_folder() / "init.lua", "-- mine\n");
  const fs::path folder = daemon.home / "state/drovik";
  {
    ASSERT_TRUE(daemon.start_or_fail());
    std::vector<events::Event> queued = daemon.take_events();
    // Nothing has been saved in this home yet, so the record found after the second set-up can
    // only come from the first run.
    EXPECT_EQ(daemon.world().get_resource<state::DrovikState>(), nullptr);
    run_start_up(daemon, std::move(queued));
    if (::testing::Test::HasFatalFailure()) return;

    // Room for one reply lets the world answer during update(), before the test, on the same
    // thread, comes to read it.
    auto [reply_tx, reply_rx] = util::bounded_channel<types::wire::Response>(1);
    ASSERT_TRUE(daemon.sender->send(events::Event::ScriptState{
        ScriptStateRequest::Write{{"count", ScriptValue::integer(3), {}}}, std::move(reply_tx)}));
    daemon.app->update();
    auto reply = reply_rx.try_recv();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, types::wire::Response(types::wire::Response::ScriptState{
                          ScriptStateResponse::Write{types::script_state::WriteOutcome::Applied{true}}}));
    // An applied write lives in memory at first: neither file exists until the daemon quits.
    EXPECT_FALSE(fs::exists(folder / "script-state.json"));
    EXPECT_FALSE(fs::exists(folder / "state.json"));

    // Quitting goes through the window manager, which sends the exit into the event channel.
    ASSERT_TRUE((*daemon.world().get_resource<manager::WindowManager>())->quit());
    daemon.frame();
    EXPECT_TRUE(fs::exists(folder / "state.json"));
    EXPECT_TRUE(fs::exists(folder / "script-state.json"));
    EXPECT_FALSE(fs::exists(folder / "state.json.tmp"));
    daemon.stop();
  }
  // Moved windows leave the application's enhanced-interface state behind.
  manager::windows::ENHANCED_UI_STATES.remove(812);

  // No frame is run after this second start, so the checks below see the files as set-up loaded
  // them, before start-up could alter anything.
  ASSERT_TRUE(daemon.start_or_fail());
  const auto* saved = daemon.world().get_resource<state::DrovikState>();
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->displays.size(), 1u);
  EXPECT_EQ(saved->displays[0].display_id, 7u);
  // The 24 is the display's menu_bar_height: the saved area begins below the menu bar, not at the
  // display's own top edge of 0.
  EXPECT_EQ(saved->displays[0].bounds, (state::SavedRect{0, 24, 1440, 900}));
  EXPECT_EQ(saved->displays[0].workspace_ids, std::vector<std::uint64_t>{41});
  ASSERT_EQ(saved->workspaces.size(), 1u);
  EXPECT_EQ(saved->workspaces[0].workspace_id, 41u);
  EXPECT_EQ(saved->workspaces[0].display_id, std::optional<std::uint32_t>(7));
  EXPECT_EQ(saved->workspaces[0].active_virtual_index, std::optional<std::uint32_t>(0));
  const auto& columns = saved->workspaces[0].strips.at(0).columns;
  ASSERT_EQ(columns.size(), 2u);
  // The desktop assigns the serial number, so it is asked for here instead of being written into
  // the expectation.
  const macos::carbon::ProcessSerialNumber psn = daemon.desktop->psn(812);
  // "Letters" has no identifier in the desktop description, and the record is expected to hold an
  // empty string for it.
  const struct {
    manager::WindowId id;
    const char* title;
    const char* identifier;
  } wanted[] = {{2417, "Shopping", "main"}, {2418, "Letters", ""}};
  std::set<manager::WindowId> ids;
  for (const auto& column : columns) {
    // std::get throws for any other kind of column, so this also requires each window to stand in
    // a column of its own.
    const state::SavedWindow& window = std::get<state::SavedColumn::Single>(column.value).window;
    ids.insert(window.window_id);
    // Looked up by id because the order of the two columns is not part of what is tested.
    const auto* want = std::find_if(std::begin(wanted), std::end(wanted), [&](const auto& w) { return w.id == window.window_id; });
    ASSERT_NE(want, std::end(wanted)) << window.window_id;
    EXPECT_EQ(window.pid, 812);
    EXPECT_EQ(window.psn, (platform::process::ProcessSerialNumber{psn.high, psn.low}));
    EXPECT_EQ(window.bundle_id, "test.sample.Notes");
    EXPECT_EQ(window.title, want->title);
    EXPECT_EQ(window.identifier, want->identifier);
    EXPECT_EQ(window.role, "AXWindow");
    EXPECT_EQ(window.subrole, "AXStandardWindow");
  }
  // Guards against one window saved twice: two columns both holding 2417 would pass every check in
  // the loop, but leave a single id in the set.
  EXPECT_EQ(ids.size(), 2u);
  const auto* store = daemon.world().get_resource<script_state::ScriptStateStore>();
  ASSERT_NE(store, nullptr);
  ASSERT_NE(store->state.find("count"), nullptr);
  EXPECT_EQ(*store->state.find("count"), ScriptValue::integer(3));
  // State just read from the file equals what is on disk, so it must not count as changed.
  EXPECT_FALSE(store->dirty);
}

}  // namespace
}  // namespace drovik::ecs::setup_test
