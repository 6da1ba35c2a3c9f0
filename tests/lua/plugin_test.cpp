// The world's systems of the bridge in a small world of their own, with the real worker: reloads
// when the script's file changes, a configuration published after start-up, flash durations.
#include "lua/bridge/plugin.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/plugin.h"
#include "ecs/timeout.h"
#include "log/setup.h"
#include "manager/config_watcher.h"
#include "support/bounded_wait.h"
#include "support/config_watcher_fake.h"
#include "support/os_mocks.h"
#include "world/app.h"

namespace drovik::lua::plugin_test {
namespace {

namespace fs = std::filesystem;
using ::drovik::world::Schedule;
using ::testing::_;
using ::testing::NiceMock;

// Holds a script on disk, a small app and a captured log. A test calls start, writes notices, and
// then runs frames with settle or frames_until, because the worker answers from its own thread.
class LuaPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run side by side out of each other's folder.
    dir_ = fs::path(::testing::TempDir()) / ("lua_plugin_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "elsewhere");
    script_ = dir_ / "init.lua";
  }
  void TearDown() override {
    // The app owns the worker that has the script loaded, so it goes first and the folder last.
    app_.reset();
    ::unsetenv("DROVIK_LUA");
    fs::remove_all(dir_);
  }

  // A world with the worker on `text`, the script's path (a link to the file when `linked`), a
  // configuration, a window manager whose watchers are counted, and the bridge's systems.
  void start(const std::string& text, bool linked = false,
             worker::SpawnOptions options = {}) {
    // The temporary stream closes here, which puts the script on disk before the worker loads it.
    std::ofstream(script_) << text;
    fs::path path = script_;
    if (linked) {
      path = dir_ / "linked.lua";
      fs::create_symlink(script_, path);
    }
    ::setenv("DROVIK_LUA", path.c_str(), 1);
    auto spawned = worker::LuaWorker::spawn(path, std::make_shared<std::atomic<std::uint64_t>>(0), options);
    ASSERT_TRUE(spawned);
    app_.emplace();
    auto& w = app_->world();
    app_->add_message<events::Event>();
    app_->add_plugin(ecs::register_triggers{});
    auto wm = std::make_unique<NiceMock<test_support::MockWindowManagerApi>>();
    ON_CALL(*wm, setup_config_watcher(_))
        .WillByDefault([this](const fs::path&) -> Result<std::unique_ptr<manager::ConfigWatcher>> {
          ++watchers_made_;
          return std::unique_ptr<manager::ConfigWatcher>(test_support::FakeConfigWatcher::make());
        });
    w.insert_resource(manager::WindowManager(std::move(wm)));
    // This first watcher does not come from the mocked manager, so watchers_made_ counts just
    // those that are requested after start-up.
    w.insert_main_thread_resource(ecs::triggers::ConfigWatcherBox(test_support::FakeConfigWatcher::make()));
    w.insert_resource(config::Config());
    w.insert_resource(std::move(*spawned));
    w.insert_resource(LuaScriptPath{path});
    app_->add_systems(Schedule::PreUpdate, drain_lua_outbox);
    app_->add_systems(Schedule::Update, lua_reload_system);
  }

  const manager::ConfigWatcher* watcher() {
    return app_->world().get_main_thread_resource<ecs::triggers::ConfigWatcherBox>()->get();
  }
  // Writes the message straight into the world without running a frame, so two calls in a row land
  // in the same frame.
  void notice(std::vector<fs::path> paths) {
    auto change = std::make_shared<manager::ConfigChange>();
    change->kind = manager::ChangeKind::ModifyData;
    change->paths = std::move(paths);
    app_->world().write_message(events::Event(events::Event::ConfigRefresh{std::move(change)}));
  }
  ::testing::AssertionResult frames_until(const std::function<bool()>& done) {
    return test_support::wait_until([&] {
      app_->update();
      return done();
    }, [&] { return log_.text(); });
  }
  std::size_t count_in_log(const std::string& text) {
    const std::string all = log_.text();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // A frame, then frames until the worker has handled everything sent so far: it answers a bind
  // without a function with a warning, after every earlier message.
  ::testing::AssertionResult settle() {
    // Counted before the new request is sent, as the log still holds the warnings of earlier
    // calls.
    const std::size_t before = count_in_log("lua keybind 99 has no handler");
    // This frame lets the reload system read the notices and send its request first. The marker
    // bind sent afterwards is then answered behind it.
    app_->update();
    (void)app_->world().get_resource<worker::LuaWorker>()->to_lua.send(worker::ToLua{worker::ToLua::Binds{{99}}});
    return frames_until([&] { return count_in_log("lua keybind 99 has no handler") > before; });
  }

  // Declared before the app, so that it is still there when the app's members are destroyed. The
  // level must let through the messages that the tests count.
  log::Capture log_{*log::Filter::parse("info")};
  fs::path dir_;
  fs::path script_;
  int watchers_made_ = 0;
  std::optional<::drovik::world::App> app_;
};

TEST_F(LuaPluginTest, ReloadsOncePerFrameWhenANoticeNamesTheScript) {
  struct Case {
    const char* name;
    bool linked;
    std::vector<std::vector<const char*>> notices;  // paths relative to the test's folder
    std::size_t reloads;
    int watchers;
  };
  // The expected numbers show the rule: two notices in one frame give one reload, and the file
  // name alone decides, so init.lua in another folder reloads too. Only the script reached through
  // a link gets a new watcher.
  const Case cases[] = {
      {"two notices in one frame", false, {{"other.toml", "init.lua"}, {"init.lua"}}, 1, 0},
      {"a same-named file elsewhere", false, {{"elsewhere/init.lua"}}, 1, 0},
      {"another file", false, {{"init.toml", "elsewhere/other.lua"}}, 0, 0},
      {"a linked script", true, {{"linked.lua"}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The captured log lives as long as the test and gathers the lines of all cases, so the
    // difference counts.
    const std::size_t reloads_before = count_in_log("Reloaded Lua script");
    start("drovik.on('exit', function() end)", c.linked);
    const manager::ConfigWatcher* before = watcher();
    for (const auto& paths : c.notices) {
      std::vector<fs::path> full;
      for (const char* p : paths) full.push_back(dir_ / p);
      notice(full);
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(count_in_log("Reloaded Lua script") - reloads_before, c.reloads);
    EXPECT_EQ(watchers_made_, c.watchers);
    EXPECT_EQ(watcher() != before, c.watchers > 0);
    // Run by hand to give the next case a new folder and world. The watcher count belongs to
    // neither function and is reset separately.
    TearDown();
    SetUp();
    watchers_made_ = 0;
  }
}

TEST_F(LuaPluginTest, ATopLevelPastTheStartUpBoundPublishesItsConfigurationLater) {
  // The loop keeps the top level busy for 0.3 s, far past the 20 ms that start-up is given, so
  // drovik.setup runs after spawn has returned.
  start(R"(
    local until_ = os.clock() + 0.3
    while os.clock() < until_ do end
    drovik.setup{options = {sliver_width = 9}}
  )",
        false, worker::SpawnOptions{std::chrono::milliseconds(20)});
  EXPECT_NE(log_.text().find("still loading after 0.02 s; starting without it"), std::string::npos) << log_.text();
  EXPECT_FALSE(app_->world().get_resource<worker::LuaWorker>()->built_config());
  // The value 9 can reach the resource only through a later frame that drains the worker's outbox.
  ASSERT_TRUE(frames_until([&] { return app_->world().get_resource<config::Config>()->sliver_width() == 9; }));
}

TEST_F(LuaPluginTest, FlashDurationsTheOverlayCannotShowAreMended) {
  start(R"(
    drovik.flash('nan', 0/0)
    drovik.flash('negative', -1)
    drovik.flash('infinite', math.huge)
    drovik.flash('three', 3)
  )");
  // Keeps each text once it has been seen, so a message that is gone in a later frame still
  // counts.
  std::map<std::string, double> seen;
  ASSERT_TRUE(frames_until([&] {
    auto query = app_->world().query<::drovik::world::Ref<ecs::FlashMessage>, ::drovik::world::Ref<ecs::Timeout>>();
    for (const auto& [message, timeout] : query)
      seen[message->text] = std::chrono::duration<double>(timeout->timer.duration()).count();
    // The script sends this flash last, so the ones before it have been handled when it appears.
    return seen.contains("three");
  }));
  // Not-a-number and -1 both become 0 and 3 stays 3. The infinite one is missing from the map, as
  // it is dropped with a line in the log.
  EXPECT_EQ(seen, (std::map<std::string, double>{{"nan", 0.0}, {"negative", 0.0}, {"three", 3.0}}));
  EXPECT_NE(log_.text().find("flash message dropped: its duration is infinite"), std::string::npos);
}

}  // namespace
}  // namespace drovik::lua::plugin_test
