// The user's script in the daemon: the world as set-up builds it on the simulated desktop, with
// a script named by DROVIK_LUA and the real worker thread. The frames run as the runner runs
// them; what the script sends back is seen in the world's messages, entities and resources.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/script_state/script_state.h"
#include "events/event.h"
#include "events/sender.h"
#include "log/setup.h"
#include "lua/plugin.h"
#include "macos/cg_event.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "platform/input/key_lists.h"
#include "platform/waker.h"
#include "setup/setup.h"
#include "support/bounded_wait.h"
#include "support/resolver_wait.h"
#include "types/commands.h"
#include "util/channel.h"
#include "util/debug.h"
#include "world/app.h"

namespace drovik::lua {
namespace {

namespace fs = std::filesystem;
namespace sim = macos::sim;
using namespace std::chrono_literals;
using types::commands::Command;

// What the frames showed: the commands among the Event messages, and every flash text.
struct Seen {
  std::vector<std::string> commands;
  std::vector<std::string> flashes;
};

void see_commands(::drovik::world::MessageReader<events::Event> events, ::drovik::world::ResMut<Seen> seen) {
  while (const events::Event* event = events.next())
    if (const auto* command = std::get_if<events::Event::Command>(&event->value))
      seen.get_mut().commands.push_back(util::debug_string(command->command));
}

void see_flashes(::drovik::world::Query<::drovik::world::Entity, ::drovik::world::Ref<ecs::FlashMessage>> messages,
                 ::drovik::world::ResMut<Seen> seen,
                 ::drovik::world::Local<std::set<std::pair<std::uint64_t, std::string>>> known) {
  // A flash may end within a frame and its entity be reused for the next one.
  for (const auto& [entity, message] : messages)
    if (known->emplace(entity.to_bits(), message->text).second) seen.get_mut().flashes.push_back(message->text);
}

class ScriptDaemon {
 public:
  explicit ScriptDaemon(const std::string& script, bool linked = false) {
    std::string pattern = (fs::temp_directory_path() / "drovik-script-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    for (const char* name : {"DROVIK_CONFIG", "XDG_CONFIG_DIRS"}) ::unsetenv(name);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "scripts");
    std::ofstream(root_ / "scripts/init.lua") << script;
    path = root_ / "scripts/init.lua";
    if (linked) {
      fs::create_symlink(path, root_ / "linked.lua");
      path = root_ / "linked.lua";
    }
    ::setenv("DROVIK_LUA", path.c_str(), 1);
    desktop->use_manual_clock(1000s, 1'700'000'000s);

    auto [tx, rx] = util::channel<events::Event>();
    sender = std::make_unique<events::EventSender>(std::move(tx), std::make_shared<platform::EventLoopWaker>());
    auto made = ecs::setup_app(*sender, std::move(rx));
    if (!made) {
      ADD_FAILURE() << made.error().display();
      return;
    }
    app.emplace(std::move(*made));
    test_support::await_resolver(threads, app->world());
    app->world().insert_resource(Seen{});
    app->add_systems(::drovik::world::Schedule::Update, see_commands);
    // Before the overlay, which lets a newer flash replace an older one.
    app->add_systems(::drovik::world::Schedule::Update, see_flashes);
  }
  ~ScriptDaemon() {
    app.reset();
    ::unsetenv("DROVIK_LUA");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ScriptDaemon(const ScriptDaemon&) = delete;
  ScriptDaemon& operator=(const ScriptDaemon&) = delete;

  void frame() { app->update(); }
  const Seen& seen() { return *app->world().get_resource<Seen>(); }
  void send(events::Event event) { ASSERT_TRUE(sender->send(std::move(event))); }
  void send_command(Command command) { send(events::Event(events::Event::Command{std::move(command)})); }

  // Runs frames until `done` holds (the worker thread works meanwhile).
  ::testing::AssertionResult frames_until(const std::function<bool()>& done) {
    return test_support::wait_until(
        [&] {
          frame();
          return done();
        },
        [&] { return "flashes: " + util::debug_string(seen().flashes) + " log: " + log.text(); });
  }
  ::testing::AssertionResult flashed(const std::string& text) {
    return frames_until([&] { return std::ranges::count(seen().flashes, text) > 0; });
  }

  log::Capture log{*log::Filter::parse("info")};
  sim::DesktopScope desktop{sim::DesktopDescription::builtin()};
  // After the desktop, so that it goes before it and after the world.
  test_support::AwaitThreads threads;
  std::unique_ptr<events::EventSender> sender;
  std::optional<::drovik::world::App> app;
  fs::path path;

 private:
  fs::path root_;
};

TEST(ScriptDaemon, TheScriptsConfigurationAndBindsHoldFromTheFirstFrame) {
  ScriptDaemon daemon(R"(
    drovik.setup{
      options = {sliver_width = 9, focus_follows_mouse = true},
      bindings = {['window focus west'] = 'alt - h'},
    }
  )");
  ASSERT_TRUE(daemon.app);
  const auto keys = platform::input::lua_keybinds();
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].key_code, 0x04);
  EXPECT_EQ((*keys)[0].bind_id, 1u);
  daemon.frame();
  // Start-up made the set-up's handle, which the input tap shares, the resource.
  const auto* config = daemon.app->world().get_resource<config::Config>();
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->sliver_width(), 9);
  EXPECT_TRUE(config->focus_follows_mouse());

  daemon.desktop->press_key(0x04, macos::cg::event_flag_mask_alternate | 0x20);
  EXPECT_TRUE(daemon.frames_until([&] {
    const auto& commands = daemon.seen().commands;
    return std::ranges::count(commands, "Window(Focus(West))") > 0;
  })) << util::debug_string(daemon.seen().commands);
  EXPECT_EQ(daemon.seen().commands.front(), "Lua(1)");
}

TEST(ScriptDaemon, HandlerWritesMoveTheRevisionOnlyWhenTheyChangeTheStore) {
  ScriptDaemon daemon(R"(
    local step = 0
    drovik.on('system_woke', function()
      step = step + 1
      if step == 1 then drovik.state.set('k', 1)
      elseif step == 2 then drovik.state.set('k', 1)
      elseif step == 3 then pcall(drovik.state.set, '', 1)
      else
        -- The function's own write makes the first attempt a conflict; the second stores the
        -- value the key already holds.
        local first = true
        drovik.state.mutate('k', function(v)
          if first then first = false drovik.state.set('k', 'other') return 'mine' end
          return v
        end)
      end
      drovik.flash('step ' .. step, 5)
    end)
  )");
  ASSERT_TRUE(daemon.app);
  auto* store = daemon.app->world().get_resource<ecs::script_state::ScriptStateStore>();
  ASSERT_NE(store, nullptr);
  struct Step {
    std::uint64_t revision;
    bool dirty;
  };
  const Step steps[] = {{1, true}, {1, false}, {1, false}, {2, true}};
  for (int i = 0; i < 4; ++i) {
    daemon.app->world().get_resource_mut<ecs::script_state::ScriptStateStore>()->get_mut().dirty = false;
    daemon.send(events::Event::SystemWoke{"now"});
    ASSERT_TRUE(daemon.flashed("step " + std::to_string(i + 1)));
    EXPECT_EQ(store->revision->load(), steps[i].revision) << "step " << i + 1;
    EXPECT_EQ(store->dirty, steps[i].dirty) << "step " << i + 1;
  }
  EXPECT_EQ(util::debug_string(*store->state.find("k")), "Str(\"other\")");
}

TEST(ScriptDaemon, EventsBeforeTheFirstHandlerAreNeverSent) {
  ScriptDaemon daemon(R"(
    drovik.bind('alt - h', function()
      drovik.on('system_woke', function(e) drovik.flash('woke ' .. e.message) end)
      drovik.flash('subscribed')
    end)
  )");
  ASSERT_TRUE(daemon.app);
  daemon.send(events::Event::SystemWoke{"early"});
  for (int i = 0; i < 3; ++i) daemon.frame();
  daemon.send_command(Command(Command::Lua{1}));
  ASSERT_TRUE(daemon.flashed("subscribed"));
  daemon.send(events::Event::SystemWoke{"late"});
  ASSERT_TRUE(daemon.flashed("woke late"));
  EXPECT_EQ(std::ranges::count(daemon.seen().flashes, "woke early"), 0);
}

TEST(ScriptDaemon, WithoutAStoreEveryRequestFails) {
  ScriptDaemon daemon(R"(
    drovik.on('system_woke', function()
      local ok, e = pcall(drovik.state.get, 'k')
      drovik.flash(e)
      ok, e = pcall(drovik.state.set, 'k', 1)
      drovik.flash(e)
    end)
  )");
  ASSERT_TRUE(daemon.app);
  (void)daemon.app->world().remove_resource<ecs::script_state::ScriptStateStore>();
  daemon.send(events::Event::SystemWoke{"now"});
  EXPECT_TRUE(daemon.flashed("runtime error: drovik.state.get: the script state store is not available"));
  EXPECT_TRUE(daemon.flashed("runtime error: drovik.state.set: the script state store is not available"));
}

}  // namespace
}  // namespace drovik::lua
