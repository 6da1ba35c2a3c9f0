#pragma once
// The world's side of the bridge to the script thread: LuaPlugin places the systems that answer
// the script's requests (twice a frame: before the event pump waits, and at the end of the
// frame), apply what it sends back, forward key binds and subscribed events to it, and ask it to
// reload when its file changes. The world never waits for the script thread.

#include <filesystem>
#include <optional>

#include "ecs/params/windows.h"
#include "ecs/script_state/script_state.h"
#include "ecs/state/query.h"
#include "ecs/triggers/config_reload.h"
#include "events/event.h"
#include "lua/worker.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "world/app.h"
#include "world/system.h"

namespace drovik::lua {

// The path of the running script.
struct LuaScriptPath {
  std::filesystem::path path;
};

using worker::LuaWorker;

// Inside drovik::lua, `world` names the script's view of the world, so the kernel's types are
// brought in by name.
using ::drovik::world::App;
using ::drovik::world::Commands;
using ::drovik::world::MainResMut;
using ::drovik::world::MessageReader;
using ::drovik::world::Mut;
using ::drovik::world::Plugin;
using ::drovik::world::Query;
using ::drovik::world::Ref;
using ::drovik::world::Res;
using ::drovik::world::ResMut;

// Answers the queued state and window-set requests, one snapshot per kind asked for.
void serve_lua_queries(std::optional<ResMut<LuaWorker>> worker, ecs::state::QueryStateParams params);

// Applies the queued store requests in order; without a store each one fails.
void serve_lua_store(std::optional<ResMut<LuaWorker>> worker,
                     std::optional<ResMut<ecs::script_state::ScriptStateStore>> store);

// Takes what the script sent: commands become Event::Command messages, flash messages are shown,
// and a published configuration replaces the one in force.
void drain_lua_outbox(std::optional<ResMut<LuaWorker>> worker, std::optional<ResMut<config::Config>> config,
                      Query<Mut<manager::display::Display>> displays, ecs::params::Windows windows,
                      Query<Ref<manager::app::Application>> applications, Commands commands);

// Sends the bind ids of the frame's Lua commands to the script, in one message.
void command_lua_handler(std::optional<Res<LuaWorker>> worker, MessageReader<events::Event> events);

// Sends the frame's events the script subscribed to, in one message. With no subscription the
// events are only consumed: a handler registered later does not see them.
void dispatch_lua_events(std::optional<Res<LuaWorker>> worker, MessageReader<events::Event> events);

// Asks the script thread to reload, once per run, when a change names the script (its path, or
// its file name elsewhere); a script that is a symbolic link gets a new watcher first.
void lua_reload_system(std::optional<Res<LuaWorker>> worker, std::optional<Res<LuaScriptPath>> script,
                       MessageReader<events::Event> events, Res<manager::WindowManager> window_manager,
                       std::optional<MainResMut<ecs::triggers::ConfigWatcherBox>> watcher);

struct LuaPlugin final : Plugin {
  void build(App& app) override;
};

}  // namespace drovik::lua
