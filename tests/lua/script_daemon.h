#pragma once
// The world as set-up builds it on the simulated desktop, with a script named by DROVIK_LUA and
// the real worker thread. The frames run as the runner runs them; what the script sends back is
// seen in the world's messages, entities and resources.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/components.h"
#include "events/event.h"
#include "events/sender.h"
#include "log/setup.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "platform/waker.h"
#include "setup/setup.h"
#include "support/bounded_wait.h"
#include "support/resolver_wait.h"
#include "types/commands.h"
#include "util/channel.h"
#include "util/debug.h"
#include "world/app.h"

namespace drovik::lua::script_daemon {

namespace fs = std::filesystem;
namespace sim = macos::sim;
using namespace std::chrono_literals;
using types::commands::Command;

// What the frames showed: the commands among the Event messages, and every flash text.
struct Seen {
  std::vector<std::string> commands;
  std::vector<std::string> flashes;
};

inline void see_commands(::drovik::world::MessageReader<events::Event> events, ::drovik::world::ResMut<Seen> seen) {
  while (const events::Event* event = events.next())
    if (const auto* command = std::get_if<events::Event::Command>(&event->value))
      seen.get_mut().commands.push_back(util::debug_string(command->command));
}

inline void see_flashes(::drovik::world::Query<::drovik::world::Entity, ::drovik::world::Ref<ecs::FlashMessage>> messages,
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

}  // namespace drovik::lua::script_daemon
