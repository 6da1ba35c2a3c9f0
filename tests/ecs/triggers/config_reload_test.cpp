// Saving the configuration file: reload, errors that keep the old options, the script's files
// left alone, a file replaced by an editor still reloading afterwards, a file removed and written
// again later watched and reloaded once it is back, a symbolic link pointed elsewhere, and the
// focused window's pass-through keys following the new rules.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/loader.h"
#include "ecs/plugin.h"
#include "ecs/triggers/config_reload.h"
#include "ecs/focus_world.h"
#include "log/filter.h"
#include "log/setup.h"
#include "platform/input/key_lists.h"
#include "support/os_mocks.h"
#include "world/app.h"

namespace drovik::ecs::config_reload_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Watches : manager::ConfigWatcher {
  Result<void> watch(const fs::path& path) override {
    calls.push_back("watch " + path.filename().string());
    return {};
  }
  Result<void> unwatch(const fs::path& path) override {
    calls.push_back("unwatch " + path.filename().string());
    return {};
  }
  std::vector<std::string> calls;
};

class ConfigReload : public ::testing::Test {
 protected:
  ConfigReload() {
    dir = fs::temp_directory_path() / ("drovik-reload-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    file = dir / "drovik.toml";
    write("[options]\nmenubar_height = 30\n");
    auto box = std::make_unique<Watches>();
    watches = box.get();
    watcher = std::move(box);
  }
  ~ConfigReload() override { fs::remove_all(dir); }

  void write(std::string_view text) { std::ofstream(file, std::ios::trunc) << text; }
  bool handle(manager::ChangeKind kind, std::vector<fs::path> paths, std::optional<fs::path> toml) {
    return triggers::handle_config_change(manager::ConfigChange{kind, std::move(paths)}, toml, wm, config, watcher);
  }

  log::Capture capture{*log::Filter::parse("info")};
  fs::path dir;
  fs::path file;
  ::testing::NiceMock<test_support::MockWindowManagerApi> wm;
  config::Config config{config::load_inner_config("[options]\nmenubar_height = 10\n").value()};
  triggers::ConfigWatcherBox watcher;
  Watches* watches = nullptr;
};

TEST_F(ConfigReload, ReportsReloadTheTomlFileOrKeepTheOldOptions) {
  struct Case {
    const char* name;
    manager::ChangeKind kind;
    std::string contents;
    const char* path;
    bool lua_in_charge;
    bool side_effects;
    std::uint16_t height;
    const char* line;
  };
  const Case cases[] = {
      {"data written in place", manager::ChangeKind::ModifyData, "[options]\nmenubar_height = 30\n", "drovik.toml",
       false, true, 30, "Reloading configuration file; "},
      {"write time", manager::ChangeKind::ModifyWriteTime, "[options]\nmenubar_height = 31\n", "drovik.toml", false,
       true, 31, "Reloading configuration file; "},
      {"syntax error", manager::ChangeKind::ModifyData, "[options\n", "drovik.toml", false, true, 10,
       "loading config '"},
      {"script in capitals", manager::ChangeKind::ModifyData, "[options]\nmenubar_height = 30\n", "init.LUA", false,
       true, 10, ""},
      {"script in charge", manager::ChangeKind::ModifyData, "[options]\nmenubar_height = 30\n", "drovik.toml", true,
       false, 10, ""},
      {"access", manager::ChangeKind::Access, "[options]\nmenubar_height = 30\n", "drovik.toml", false, false, 10,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config.replace_inner_from(config::Config(config::load_inner_config("[options]\nmenubar_height = 10\n").value()));
    write(c.contents);
    const bool effects = handle(c.kind, {dir / c.path}, c.lua_in_charge ? std::nullopt : std::optional(file));
    EXPECT_EQ(effects, c.side_effects);
    EXPECT_EQ(config.menubar_height(), c.height);
    EXPECT_THAT(capture.text(), HasSubstr(c.line));
  }
}

TEST_F(ConfigReload, AFileReplacedByTheEditorIsWatchedAgainAndReloaded) {
  write("[options]\nmenubar_height = 40\n");
  EXPECT_TRUE(handle(manager::ChangeKind::Remove, {file}, file));
  EXPECT_EQ(watches->calls, (std::vector<std::string>{"unwatch drovik.toml", "watch drovik.toml"}));
  EXPECT_EQ(config.menubar_height(), 40);

  // Gone for good: unwatched, nothing reloaded.
  fs::remove(file);
  EXPECT_FALSE(handle(manager::ChangeKind::Remove, {file}, file));
  EXPECT_EQ(watches->calls.back(), "unwatch drovik.toml");
  EXPECT_EQ(config.menubar_height(), 40);
}

// Removed, and written again only frames later: the trigger keeps looking for the file, watches
// it again once it is back and reports it modified, which reloads the script or the TOML file as
// an edit does.
TEST_F(ConfigReload, AFileWrittenAgainLongAfterItsRemovalIsWatchedAgainAndReportedModified) {
  world::App app;
  app.add_message<events::Event>();
  app.add_plugin(register_triggers{});
  app.world().insert_resource(
      manager::WindowManager(std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>()));
  app.world().insert_resource(std::move(config));
  app.world().insert_main_thread_resource(std::move(watcher));
  // The reports the trigger writes, read as the script's reload reads them.
  std::vector<manager::ConfigChange> reported;
  const world::SystemId read = app.world().register_system([&](world::MessageReader<events::Event> events) {
    while (const events::Event* event = events.next())
      if (const auto* refresh = std::get_if<events::Event::ConfigRefresh>(&event->value))
        reported.push_back(*refresh->change);
  });
  const auto frame = [&] {
    app.update();
    reported.clear();
    (void)app.world().run_system(read);
  };

  fs::remove(file);
  app.world().write_message(events::Event(events::Event::ConfigRefresh{
      std::make_shared<const manager::ConfigChange>(manager::ConfigChange{manager::ChangeKind::Remove, {file}})}));
  frame();
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(watches->calls, (std::vector<std::string>{"unwatch drovik.toml"})) << "missing: nothing to watch yet";
  EXPECT_TRUE(reported.empty());

  write("[options]\nmenubar_height = 40\n");
  frame();
  EXPECT_EQ(watches->calls, (std::vector<std::string>{"unwatch drovik.toml", "watch drovik.toml"}));
  ASSERT_EQ(reported.size(), 1u) << "one report that the file is back";
  EXPECT_EQ(reported[0].kind, manager::ChangeKind::ModifyData);
  EXPECT_EQ(reported[0].paths, std::vector<fs::path>{file});
}

TEST_F(ConfigReload, ALinkPointedAtAnotherFileRebuildsTheWatcherThenReloadsTheNewTarget) {
  std::ofstream(dir / "a.toml") << "[options]\nmenubar_height = 50\n";
  std::ofstream(dir / "b.toml") << "[options]\nmenubar_height = 60\n";
  const fs::path link = dir / "link.toml";
  fs::create_symlink(dir / "a.toml", link);
  fs::remove(link);
  fs::create_symlink(dir / "b.toml", link);
  for (const bool rebuilt : {true, false}) {
    SCOPED_TRACE(rebuilt);
    log::Capture debug(*log::Filter::parse("debug"));
    config.replace_inner_from(config::Config(config::load_inner_config("[options]\nmenubar_height = 10\n").value()));
    manager::ConfigWatcher* fresh = nullptr;
    EXPECT_CALL(wm, setup_config_watcher(link))
        .WillOnce([&](const fs::path&) -> Result<std::unique_ptr<manager::ConfigWatcher>> {
          if (!rebuilt) return fail(Error::not_found("no watcher"));
          auto box = std::make_unique<Watches>();
          fresh = box.get();
          return std::unique_ptr<manager::ConfigWatcher>(std::move(box));
        });
    manager::ConfigWatcher* const old = watcher.get();
    EXPECT_TRUE(handle(manager::ChangeKind::ModifyData, {link}, link));
    EXPECT_THAT(debug.text(), HasSubstr("symlink '" + fs::canonical(dir / "b.toml").string() +
                                        "' changed, replacing the watcher."));
    // The old watcher goes only when a new one could be made; the file is reloaded either way.
    EXPECT_EQ(watcher.get(), rebuilt ? fresh : old);
    EXPECT_EQ(config.menubar_height(), 60);
  }
}

// A reload whose rules no longer give the focused window pass-through keys empties the list, so
// every key press is matched against the bindings again.
TEST(ConfigReloadSideEffects, PassThroughKeysAndMenuBarOverridesFollowTheNewConfiguration) {
  config::InnerConfig inner;
  config::WindowParams rule;
  rule.title = config::TitlePattern::compile("Terminal").value();
  rule.parsed_passthrough = {{0x28, platform::Modifiers::CMD}};
  inner.windows = std::map<std::string, config::WindowParams>{{"terminal", rule}};
  testing::FocusWorld fw(config::Config(std::move(inner)));
  const testing::FakeApp app = fw.application(100);
  testing::FakeWin terminal = fw.window(app, 1);
  {
    std::lock_guard lock(terminal.state->mutex);
    terminal.state->title = "Terminal";
  }
  fw.edit(fw.strip).append(terminal.entity);
  fw.w.insert(terminal.entity, FocusedMarker{});
  const auto side_effects = [&fw] {
    const world::SystemId id = fw.w.register_system(
        [](world::Res<config::Config> config, world::Query<world::Mut<manager::display::Display>> displays,
           params::Windows windows, world::Query<world::Ref<manager::app::Application>> applications) {
          triggers::apply_config_side_effects(*config, displays, windows, applications);
        });
    (void)fw.w.run_system(id);
    (void)fw.w.unregister_system(id);
  };
  side_effects();
  ASSERT_THAT(*platform::input::focused_passthrough(),
              ::testing::ElementsAre(platform::input::PassthroughKey{0x28, platform::Modifiers::CMD}));

  const fs::path dir = fs::temp_directory_path() / ("drovik-reload-keys-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "drovik.toml";
  std::ofstream(file) << "[options]\nmenubar_height = 33\n";
  ::testing::NiceMock<test_support::MockWindowManagerApi> wm;
  triggers::ConfigWatcherBox watcher = std::make_unique<Watches>();
  config::Config& config = fw.w.get_resource_mut<config::Config>()->get_mut();
  ASSERT_TRUE(triggers::handle_config_change(manager::ConfigChange{manager::ChangeKind::ModifyData, {file}}, file, wm,
                                             config, watcher));
  side_effects();
  EXPECT_THAT(*platform::input::focused_passthrough(), ::testing::IsEmpty());
  EXPECT_EQ(fw.w.get<manager::display::Display>(fw.display)->menubar_height_override, 33);
  fs::remove_all(dir);
}

// A save written in pieces makes one report per piece: they fold into one reload, done once the
// file has been quiet (no report, no change of its own) for the quiet time.
TEST_F(ConfigReload, ReportsOfASaveInPiecesFoldIntoOneReloadOnceTheFileIsQuiet) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  constexpr milliseconds quiet = triggers::PendingConfigReload::kQuietTime;
  triggers::PendingConfigReload pending;
  const Clock::time_point t0{};
  EXPECT_TRUE(pending.take_if_quiet(t0).empty()) << "nothing waits";
  pending.add(file, t0);
  pending.add(file, t0 + milliseconds(10));
  EXPECT_TRUE(pending.take_if_quiet(t0 + milliseconds(10) + quiet - milliseconds(1)).empty());
  // The file grows again before any report of it: the quiet time starts over from when that is seen.
  write("[options]\nmenubar_height = 30\n# more\n");
  const Clock::time_point seen = t0 + milliseconds(10) + quiet;
  EXPECT_TRUE(pending.take_if_quiet(seen).empty());
  EXPECT_TRUE(pending.take_if_quiet(seen + quiet - milliseconds(1)).empty());
  EXPECT_EQ(pending.take_if_quiet(seen + quiet), std::vector<fs::path>{file});
  EXPECT_TRUE(pending.empty());
  EXPECT_TRUE(pending.take_if_quiet(seen + quiet * 3).empty()) << "one reload for the whole save";
}

}  // namespace
}  // namespace drovik::ecs::config_reload_test
