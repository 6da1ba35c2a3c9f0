#include "setup/setup.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/snippet.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/script_state/script_state.h"
#include "ecs/state/record.h"
#include "ecs/resources.h"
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
#include "platform/callbacks.h"
#include "platform/waker.h"
#include "support/os_fakes.h"
#include "support/os_mocks.h"
#include "support/resolver_wait.h"
#include "types/wire.h"
#include "util/channel.h"

namespace drovik::ecs {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::HasSubstr;
using ::testing::NiceMock;
using ::testing::Return;

// Every path the watcher was asked to follow, shared with the test.
struct WatchLog {
  std::vector<std::string> paths;
};

class RecordingWatcher final : public manager::ConfigWatcher {
 public:
  RecordingWatcher(std::shared_ptr<WatchLog> log, std::string refused) : log_(std::move(log)), refused_(std::move(refused)) {}
  Result<void> watch(const fs::path& path) override {
    if (!refused_.empty() && path.filename() == refused_) return fail(Error::configuration_watcher("no such file"));
    log_->paths.push_back(path.filename().string());
    return {};
  }
  Result<void> unwatch(const fs::path&) override { return {}; }

 private:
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
  ON_CALL(*wm, setup_config_watcher(_)).WillByDefault([=](const fs::path& path) -> Result<std::unique_ptr<manager::ConfigWatcher>> {
    if (watcher_fails) return fail(Error::configuration_watcher("cannot watch"));
    log->paths.push_back("primary:" + path.filename().string());
    return std::make_unique<RecordingWatcher>(log, refused);
  });
  return wm;
}

// A private HOME and configuration folder, and a desktop described in the test.
struct Corner {
  fs::path root;

  Corner() {
    std::string pattern = (fs::temp_directory_path() / "drovik-setup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    for (const char* name : {"DROVIK_CONFIG", "DROVIK_LUA", "XDG_CONFIG_DIRS"}) ::unsetenv(name);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    fs::create_directories(root / "home");
    fs::create_directories(root / "config/drovik");
  }
  ~Corner() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  void write(const std::string& relative, const std::string& text) const {
    std::ofstream(root / relative, std::ios::binary) << text;
  }
};

struct Outcome {
  Result<world::App> app;
  std::vector<events::Event> sent;
};

Outcome run_setup(std::unique_ptr<manager::WindowManagerApi> wm) {
  auto [tx, rx] = util::channel<events::Event>();
  events::EventSender sender{std::move(tx), std::make_shared<platform::EventLoopWaker>()};
  Outcome out{setup_app_with(std::move(sender), std::move(rx), std::move(wm)), {}};
  if (out.app)
    if (auto* receiver = out.app->world().get_main_thread_resource<events::EventReceiver>())
      while (auto event = receiver->try_recv()) out.sent.push_back(std::move(*event));
  return out;
}

// The configuration file is settled once per process, so each case runs in a child process; the
// child reports what it saw on standard error, where the parent matches it.
struct ConfigCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  const char* expected;  // a regular expression over the child's report
};

std::string report(const Corner& corner, Outcome& out, const WatchLog& log) {
  if (!out.app) return "error=" + out.app.error().display();
  std::string text = "ok";
  text += fs::exists(corner.root / "config/drovik/init.lua") ? " init.lua" : " no-init.lua";
  const auto* dialect = out.app->world().get_resource<config::snippet::SnippetDialect>();
  text += dialect == nullptr ? " dialect=none" : *dialect == config::snippet::SnippetDialect::Lua ? " dialect=Lua" : " dialect=Toml";
  text += " watched=";
  for (const auto& p : log.paths) text += p + ",";
  text += " events=";
  for (const auto& e : out.sent) text += std::string(e.name()) + ",";
  return text;
}

class SetupConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(SetupConfigTest, ChoosesTheConfigurationAndWatchesIt) {
  const ConfigCase& c = GetParam();
  EXPECT_EXIT(
      {
        log::Capture quiet(*log::Filter::parse("off"));
        Corner corner;
        for (const auto& [path, text] : c.files) corner.write(path, text);
        macos::sim::DesktopScope desktop(macos::sim::DesktopDescription::builtin());
        auto log = std::make_shared<WatchLog>();
        Outcome out = run_setup(window_manager(log));
        std::fputs(report(corner, out, *log).c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), c.expected);
}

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
    log::Capture capture(*log::Filter::parse("error"));
    Corner corner;
    corner.write("config/drovik/init.lua", "-- mine\n");
    macos::sim::DesktopScope desktop(*macos::sim::DesktopDescription::parse(c.desktop, "test.json"));
    auto log = std::make_shared<WatchLog>();
    Outcome out = run_setup(window_manager(log));
    ASSERT_FALSE(out.app);
    EXPECT_EQ(out.app.error().display(), c.error);
    // The run-loop owner was made (the process became an accessory application) before the refusal.
    EXPECT_FALSE(desktop->call_log(macos::sim::Call::SetActivationPolicy).empty());
  }
}

TEST(SetupTest, SpaceModeRefusalIsAlsoLogged) {
  log::Capture capture(*log::Filter::parse("error"));
  Corner corner;
  corner.write("config/drovik/init.lua", "-- mine\n");
  macos::sim::DesktopScope desktop(*macos::sim::DesktopDescription::parse(R"({"space_management_mode": 0})", "t.json"));
  Outcome out = run_setup(window_manager(std::make_shared<WatchLog>()));
  ASSERT_FALSE(out.app);
  EXPECT_THAT(capture.text(), HasSubstr("drovik::platform"));
  EXPECT_THAT(capture.text(), HasSubstr("Option 'display has separate spaces' disabled."));
}

TEST(SetupTest, FailsWhenTheWatcherCannotBeMade) {
  log::Capture capture(*log::Filter::parse("off"));
  Corner corner;
  corner.write("config/drovik/init.lua", "-- mine\n");
  macos::sim::DesktopScope desktop(macos::sim::DesktopDescription::builtin());
  Outcome out = run_setup(window_manager(std::make_shared<WatchLog>(), /*watcher_fails=*/true));
  ASSERT_FALSE(out.app);
  EXPECT_EQ(out.app.error().display(), "Watching config file: cannot watch");
}

TEST(SetupTest, LeavesTheWorldItsResources) {
  log::Capture capture(*log::Filter::parse("off"));
  Corner corner;
  corner.write("config/drovik/init.lua", "-- mine\n");
  macos::sim::DesktopScope desktop(macos::sim::DesktopDescription::builtin());
  Outcome out = run_setup(window_manager(std::make_shared<WatchLog>()));
  ASSERT_TRUE(out.app) << out.app.error().display();
  world::World& w = out.app->world();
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
    EXPECT_FALSE(desktop->call_log(call).empty()) << macos::sim::call_name(call);
  ASSERT_FALSE(out.sent.empty());
  EXPECT_EQ(out.sent.back().name(), "ProcessesLoaded");
  ASSERT_NE(w.get_resource<world::VirtualTime>(), nullptr);
  EXPECT_EQ(w.get_resource<world::VirtualTime>()->max_delta(), std::chrono::seconds(10));
}

// rewatch_configs: each case in a child process, for the same reason as above.
TEST(RewatchConfigsTest, WatchesTheOtherFilesButNotTheChangedOne) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          log::Capture capture(*log::Filter::parse("warn"));
          Corner corner;
          corner.write("config/drovik/init.lua", "-- mine\n");
          auto log = std::make_shared<WatchLog>();
          auto wm = window_manager(log, c.watcher_fails, c.refused);
          auto watcher = rewatch_configs(*wm, corner.root / c.changed);
          std::string text = watcher ? "watched=" : "none";
          for (const auto& p : log->paths) text += p + ",";
          text += capture.text();
          std::fputs(text.c_str(), stderr);
          std::fflush(stderr);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), c.expected);
  }
}

}  // namespace
}  // namespace drovik::ecs

namespace drovik::ecs {
namespace {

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

// The daemon's set-up with the real window manager, and the events the set-up queued, taken out
// of the world's channel.
struct Daemon {
  // First, so that it goes last: the desktop outlives the daemon, not its resolver thread.
  test_support::AwaitThreads threads;
  util::Sender<events::Event> tx;
  events::EventSender sender;
  Result<world::App> app;
  std::vector<events::Event> queued;

  explicit Daemon(std::pair<util::Sender<events::Event>, util::Receiver<events::Event>> channel = util::channel<events::Event>())
      : tx(channel.first),
        sender{channel.first, std::make_shared<platform::EventLoopWaker>()},
        app(setup_app(sender, std::move(channel.second))) {
    if (!app) return;
    test_support::await_resolver(threads, app->world());
    auto* receiver = app->world().get_main_thread_resource<events::EventReceiver>();
    while (auto event = receiver->try_recv()) queued.push_back(std::move(*event));
  }
  world::World& w() { return app->world(); }

  // Gives the queued events back and runs frames until start-up has taken up the desktop.
  void start_up() {
    for (events::Event& e : queued) ASSERT_TRUE(sender.send(std::move(e)));
    queued.clear();
    for (int frame = 0; frame < 50 && w().get_resource<Initializing>() != nullptr; ++frame) app->update();
    ASSERT_EQ(w().get_resource<Initializing>(), nullptr) << "start-up did not end";
  }
};

// The state files across two set-ups of the daemon on the simulated desktop: a script-state
// write that arrives through the event channel is answered, quitting writes both files, and the
// next set-up reads both back, the session record describing the desktop's own windows.
TEST(SetupStateFiles, QuitWritesBothFilesAndTheNextSetUpReadsThem) {
  log::Capture quiet(*log::Filter::parse("off"));
  Corner corner;
  corner.write("config/drovik/init.lua", "-- mine\n");
  macos::sim::DesktopScope desktop(*macos::sim::DesktopDescription::parse(kNotesDesktop, "notes.json"));
  const fs::path folder = corner.root / "state/drovik";
  {
    Daemon daemon;
    ASSERT_TRUE(daemon.app) << daemon.app.error().display();
    EXPECT_EQ(daemon.w().get_resource<state::DrovikState>(), nullptr);
    daemon.start_up();
    if (::testing::Test::HasFatalFailure()) return;

    auto [reply_tx, reply_rx] = util::bounded_channel<types::wire::Response>(1);
    ASSERT_TRUE(daemon.sender.send(events::Event::ScriptState{
        ScriptStateRequest::Write{{"count", ScriptValue::integer(3), {}}}, std::move(reply_tx)}));
    daemon.app->update();
    auto reply = reply_rx.try_recv();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, types::wire::Response(types::wire::Response::ScriptState{
                          ScriptStateResponse::Write{types::script_state::WriteOutcome::Applied{true}}}));
    EXPECT_FALSE(fs::exists(folder / "script-state.json"));
    EXPECT_FALSE(fs::exists(folder / "state.json"));

    // Quitting goes through the window manager, which sends the exit into the event channel.
    ASSERT_TRUE((*daemon.w().get_resource<manager::WindowManager>())->quit());
    daemon.app->update();
    EXPECT_TRUE(fs::exists(folder / "state.json"));
    EXPECT_TRUE(fs::exists(folder / "script-state.json"));
    EXPECT_FALSE(fs::exists(folder / "state.json.tmp"));
  }
  // Moved windows leave the application's enhanced-interface state behind.
  manager::windows::ENHANCED_UI_STATES.remove(812);

  Daemon again;
  ASSERT_TRUE(again.app) << again.app.error().display();
  const auto* saved = again.w().get_resource<state::DrovikState>();
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->displays.size(), 1u);
  EXPECT_EQ(saved->displays[0].display_id, 7u);
  EXPECT_EQ(saved->displays[0].bounds, (state::SavedRect{0, 24, 1440, 900}));
  EXPECT_EQ(saved->displays[0].workspace_ids, std::vector<std::uint64_t>{41});
  ASSERT_EQ(saved->workspaces.size(), 1u);
  EXPECT_EQ(saved->workspaces[0].workspace_id, 41u);
  EXPECT_EQ(saved->workspaces[0].display_id, std::optional<std::uint32_t>(7));
  EXPECT_EQ(saved->workspaces[0].active_virtual_index, std::optional<std::uint32_t>(0));
  const auto& columns = saved->workspaces[0].strips.at(0).columns;
  ASSERT_EQ(columns.size(), 2u);
  const macos::carbon::ProcessSerialNumber psn = desktop->psn(812);
  const struct {
    manager::WindowId id;
    const char* title;
    const char* identifier;
  } wanted[] = {{2417, "Shopping", "main"}, {2418, "Letters", ""}};
  std::set<manager::WindowId> ids;
  for (const auto& column : columns) {
    const state::SavedWindow& window = std::get<state::SavedColumn::Single>(column.value).window;
    ids.insert(window.window_id);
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
  EXPECT_EQ(ids.size(), 2u);
  const auto* store = again.w().get_resource<script_state::ScriptStateStore>();
  ASSERT_NE(store, nullptr);
  ASSERT_NE(store->state.find("count"), nullptr);
  EXPECT_EQ(*store->state.find("count"), ScriptValue::integer(3));
  EXPECT_FALSE(store->dirty);
}

}  // namespace
}  // namespace drovik::ecs
