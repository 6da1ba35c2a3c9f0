#pragma once
// The world as set-up builds it on the simulated desktop, with a script named by DROVIK_LUA and
// the real worker thread. The frames run as the runner runs them; what the script sends back is
// seen in the world's messages, entities and resources.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/components.h"
#include "events/event.h"
#include "support/in_process_daemon.h"
#include "support/scratch.h"
#include "types/commands.h"
#include "util/debug.h"
#include "world/app.h"

namespace drovik::lua::script_daemon {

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

class ScriptDaemon : public test_support::InProcessDaemon {
 public:
  explicit ScriptDaemon(const std::string& script) : InProcessDaemon("info") {
    const std::filesystem::path file = home / "scripts/init.lua";
    test_support::write_file(file, script);
    home.set_env("DROVIK_LUA", file.string());
    use_manual_clock();
    if (!start_or_fail()) return;
    app->world().insert_resource(Seen{});
    app->add_systems(::drovik::world::Schedule::Update, see_commands);
    // Before the overlay, which lets a newer flash replace an older one.
    app->add_systems(::drovik::world::Schedule::Update, see_flashes);
  }

  const Seen& seen() { return *app->world().get_resource<Seen>(); }
  void send_command(Command command) { send(std::move(command)); }

  // Runs frames until `done` holds (the worker thread works meanwhile).
  ::testing::AssertionResult frames_until(const std::function<bool()>& done) {
    return InProcessDaemon::frames_until(
        done, [&] { return "flashes: " + util::debug_string(seen().flashes) + " log: " + log.text(); });
  }
  ::testing::AssertionResult flashed(const std::string& text) {
    return frames_until([&] { return std::ranges::count(seen().flashes, text) > 0; });
  }
};

}  // namespace drovik::lua::script_daemon
