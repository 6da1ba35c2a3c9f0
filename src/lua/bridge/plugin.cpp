/*
 * Lets the world and the script thread talk through one LuaWorker, over channels that the systems
 * here empty or fill once per run. Requests are answered in PreUpdate and again in PostUpdate, the
 * script's messages are applied in the Dispatch set, and binds, events and reloads go out through
 * `to_lua`. Every system returns at once when there is no worker. The result of each send to the
 * script is dropped, so a message that cannot be delivered does not disturb the frame.
 */
#include "lua/bridge/plugin.h"

#include <utility>
#include <variant>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/config_watch.h"
#include "ecs/entity_events.h"
#include "ecs/pump.h"
#include "ecs/sets.h"
#include "lua/bridge/serve.h"
#include "lua/convert.h"
#include "manager/os_util/system.h"

namespace drovik::lua {
namespace {

namespace fs = std::filesystem;

// Component by component, or by the file name alone: an editor may report the file under
// another path (a link, a copy saved beside it).
bool names_script(const fs::path& changed, const fs::path& script) {
  // The two end iterators make the lengths count as well, so /a/b does not match /a/b/init.lua.
  // Iterating by component also makes /a//init.lua equal to /a/init.lua.
  if (std::equal(changed.begin(), changed.end(), script.begin(), script.end())) return true;
  // The directory plays no part here: a change to /b/init.lua counts for the script /a/init.lua.
  return changed.filename().native() == script.filename().native();
}

}  // namespace

void serve_lua_queries(std::optional<ResMut<LuaWorker>> worker, ecs::state::QueryStateParams params) {
  if (!worker) return;
  // Taking requests off the channel leaves the worker as it was for its readers' change checks.
  std::vector<world::WorldRequest> requests = worker->bypass_change_detection().pending_world_queries();
  // Leaving here keeps a frame without requests from paying for a snapshot.
  if (requests.empty()) return;
  // The extractors borrow `params` and run only inside this call, so they must not be kept beyond
  // it.
  serve::answer_world_requests(
      std::move(requests), [&]() -> Result<types::state::QueryState> { return params.extract(); },
      [&]() -> Result<types::windowset::WindowSet> { return params.extract_window_set(); });
}

void serve_lua_store(std::optional<ResMut<LuaWorker>> worker,
                     std::optional<ResMut<ecs::script_state::ScriptStateStore>> store) {
  if (!worker) return;
  LuaWorker& w = worker->bypass_change_detection();
  // The requests are still taken off the channel and answered, with an error, instead of piling up
  // until a store exists.
  if (!store) {
    serve::serve_store_requests(w.store_requests, serve::ScriptStore{});
    return;
  }
  // Only a write that changed the state marks the store: its readers then pass over idle frames.
  ecs::script_state::ScriptStateStore& s = store->bypass_change_detection();
  // The revision before and after tells whether any request changed the state. From 7, two
  // changing writes give 9 and mark the store once; reads and writes without effect leave 7 and
  // mark nothing.
  const std::uint64_t revision = s.revision->load(std::memory_order_acquire);
  serve::serve_store_requests(w.store_requests, serve::ScriptStore{&s.state, s.revision.get(), &s.dirty});
  if (s.revision->load(std::memory_order_acquire) != revision) store->set_changed();
}

void drain_lua_outbox(std::optional<ResMut<LuaWorker>> worker, std::optional<ResMut<config::Config>> config,
                      Query<Mut<manager::display::Display>> displays, ecs::params::Windows windows,
                      Query<Ref<manager::app::Application>> applications, Commands commands) {
  if (!worker) return;
  for (worker::FromLua& message : serve::drain_from_lua(worker->bypass_change_detection().from_lua)) {
    if (auto* command = std::get_if<worker::FromLua::Command>(&message.value)) {
      commands.trigger(ecs::SendMessageTrigger{events::Event(events::Event::Command{std::move(command->command)})});
    } else if (auto* flash = std::get_if<worker::FromLua::Flash>(&message.value)) {
      ecs::flash_message(commands, std::move(flash->text), flash->seconds);
    } else {
      // The message only signals that a configuration was published; the values come from the
      // worker. With no config resource or nothing built, this one message is skipped and the loop
      // goes on with the rest.
      std::optional<config::Config> built = (*worker)->built_config();
      if (!config || !built) continue;
      config::Config& handle = config->get_mut();
      handle.replace_inner_from(*built);
      // This must follow the replacement, because the side effects are worked out from the handle.
      ecs::triggers::apply_config_side_effects(handle, displays, windows, applications);
    }
  }
}

void command_lua_handler(std::optional<Res<LuaWorker>> worker, MessageReader<events::Event> events) {
  if (!worker) return;
  // Ids keep the order of the events and are not deduplicated: a bind triggered twice in a frame
  // is sent as two equal ids.
  std::vector<std::uint32_t> ids;
  while (const events::Event* event = events.next()) {
    const auto* command = std::get_if<events::Event::Command>(&event->value);
    if (command == nullptr) continue;
    if (const auto* lua = std::get_if<types::commands::Command::Lua>(&command->command.value)) ids.push_back(lua->id);
  }
  if (!ids.empty()) (void)(*worker)->to_lua.send(worker::ToLua{worker::ToLua::Binds{std::move(ids)}});
}

void dispatch_lua_events(std::optional<Res<LuaWorker>> worker, MessageReader<events::Event> events) {
  if (!worker) return;
  // The mask is read once, so one run judges all its events by the same subscriptions. Relaxed
  // order is enough because no other shared data is read on the strength of the mask.
  const std::uint64_t mask = (*worker)->event_mask->load(std::memory_order_relaxed);
  if (mask == 0) {
    events.clear();
    return;
  }
  std::vector<convert::LuaEvent> kept;
  while (const events::Event* event = events.next()) {
    std::optional<convert::LuaEvent> lua_event = convert::from_event(*event);
    // Bit `index` of the mask stands for one kind of event. With mask 5 (binary 101), index 2
    // gives 5 >> 2 = 1 and is kept, while index 1 gives 2, whose low bit is 0, and is dropped. The
    // index must stay below 64, or the shift is undefined.
    if (lua_event && (mask >> lua_event->index & 1u) != 0) kept.push_back(std::move(*lua_event));
  }
  if (!kept.empty()) (void)(*worker)->to_lua.send(worker::ToLua{worker::ToLua::Events{std::move(kept)}});
}

void lua_reload_system(std::optional<Res<LuaWorker>> worker, std::optional<Res<LuaScriptPath>> script,
                       MessageReader<events::Event> events, Res<manager::WindowManager> window_manager,
                       std::optional<MainResMut<ecs::triggers::ConfigWatcherBox>> watcher) {
  if (!worker || !script) return;
  const fs::path& path = (*script)->path;
  bool reload = false;
  // The loop does not stop at the first match, so the reader is emptied and a later run does not
  // ask for another reload because of the same events.
  while (const events::Event* event = events.next()) {
    const auto* refresh = std::get_if<events::Event::ConfigRefresh>(&event->value);
    if (refresh == nullptr || !refresh->change) continue;
    const auto& paths = refresh->change->paths;
    if (std::ranges::none_of(paths, [&](const fs::path& changed) { return names_script(changed, path); })) continue;
    // When rewatch_configs returns nothing, the old watcher stays in place. The reload is
    // requested either way.
    if (watcher && util::symlink_target(path)) {
      if (auto fresh = ecs::rewatch_configs(**window_manager, path)) watcher->get_mut() = std::move(fresh);
    }
    reload = true;
  }
  // What is sent is the script's own path, not the changed one, so a change seen under another
  // path still reloads the configured script.
  if (reload) (void)(*worker)->to_lua.send(worker::ToLua{worker::ToLua::Reload{path}});
}

// Of the systems that handle messages and events, only drain_lua_outbox runs without
// only_on_input: its input arrives on a channel, which an event check would not notice.
void LuaPlugin::build(App& app) {
  using ::drovik::world::Schedule;
  using ::drovik::world::SystemConfigs;
  using ::drovik::world::systems;
  app.add_systems(Schedule::PreUpdate, systems(SystemConfigs(serve_lua_queries), SystemConfigs(serve_lua_store))
                                           .in_set(ecs::PreUpdateSet::Pump)
                                           .before(ecs::systems::pump_events));
  // The readers of events pass over a frame without any: the servers above take requests off
  // their channels without marking the worker changed, so an idle frame is no input to them.
  app.add_systems(Schedule::PreUpdate,
                  systems(SystemConfigs(drain_lua_outbox), SystemConfigs(command_lua_handler).only_on_input())
                      .chain()
                      .in_set(ecs::PreUpdateSet::Dispatch));
  app.add_systems(Schedule::Update, systems(SystemConfigs(dispatch_lua_events), SystemConfigs(lua_reload_system))
                                        .only_on_input()
                                        .in_set(ecs::UpdateSet::Housekeeping));
  // The second round answers requests that arrived during the frame, which would otherwise wait
  // for the next PreUpdate.
  app.add_systems(Schedule::PostUpdate, systems(SystemConfigs(serve_lua_queries), SystemConfigs(serve_lua_store))
                                            .in_set(ecs::PostUpdateSet::Bookkeeping));
}

}  // namespace drovik::lua
