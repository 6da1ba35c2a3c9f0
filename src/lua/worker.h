#pragma once
// The Lua worker: the thread "drovik-lua" on which the user's script lives, and the world's
// handle of it. The script is loaded there, its handlers and binds run there as cooperative tasks
// of one executor, and it talks to the world only through the channels held here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "config/config.h"
#include "lua/convert.h"
#include "lua/loaded_script.h"
#include "lua/world.h"
#include "types/commands.h"
#include "util/channel.h"

namespace drovik::lua::worker {

struct ToLua {
  struct Events {
    std::vector<convert::LuaEvent> events;
  };
  struct Binds {
    std::vector<std::uint32_t> ids;
  };
  struct Reload {
    std::filesystem::path path;
  };
  struct Stop {};
  std::variant<Events, Binds, Reload, Stop> value;
};

struct FromLua {
  struct Command {
    types::commands::Command command;
  };
  struct Flash {
    float seconds = 0;
    std::string text;
  };
  struct ConfigPublished {};
  std::variant<Command, Flash, ConfigPublished> value;
};

// The configuration a script built, handed from the worker to the world.
struct ConfigSlot {
  std::mutex mutex;
  std::optional<config::Config> config;
};

void publish_config(ConfigSlot& slot, const config::Config& config);

struct SpawnOptions {
  // How long start-up waits for the script's top level before going on without it.
  std::chrono::milliseconds startup_limit{std::chrono::seconds(10)};
};

class LuaWorker {
 public:
  // Starts the thread and returns once the script's top level has run (or the start-up limit
  // has passed: then a warning is logged and the configuration follows as ConfigPublished).
  // Fails only when the thread cannot be started.
  static Result<LuaWorker> spawn(std::filesystem::path script, std::shared_ptr<std::atomic<std::uint64_t>> revision,
                                 SpawnOptions options = {});

  LuaWorker(LuaWorker&&) noexcept = default;
  LuaWorker& operator=(LuaWorker&&) noexcept = delete;
  LuaWorker(const LuaWorker&) = delete;
  LuaWorker& operator=(const LuaWorker&) = delete;
  // Stops the thread: Stop, then up to 100 ms for it to end; a thread still running is detached
  // with a warning.
  ~LuaWorker();

  std::optional<config::Config> built_config() const;
  // The world requests queued now, taken without waiting.
  std::vector<world::WorldRequest> pending_world_queries();

  util::Sender<ToLua> to_lua;
  util::Receiver<FromLua> from_lua;
  util::Receiver<world::WorldRequest> world_requests;
  util::Receiver<world::StoreRequest> store_requests;
  std::shared_ptr<std::atomic<std::uint64_t>> event_mask;
  std::shared_ptr<ConfigSlot> config_slot;
  std::optional<std::thread> thread;
  // Set by the thread as its last act.
  std::shared_ptr<std::atomic<bool>> ended;

 private:
  LuaWorker(util::Sender<ToLua> to, util::Receiver<FromLua> from, util::Receiver<world::WorldRequest> world,
            util::Receiver<world::StoreRequest> store)
      : to_lua(std::move(to)), from_lua(std::move(from)), world_requests(std::move(world)),
        store_requests(std::move(store)) {}
};

// One handler or bind run.
struct Task {
  std::shared_ptr<LuaRuntime> runtime;
  util::Sender<FromLua> to_world;
  std::shared_ptr<std::atomic<std::uint64_t>> event_mask;
  // The thread's current runtime, which a reload replaces.
  std::shared_ptr<std::shared_ptr<LuaRuntime>> current;
  // Keeps the dispatch period's snapshots for this task from its spawn on.
  world::Queued queued;

  // Stores the runtime's event mask unless a reload has replaced the runtime meanwhile, then
  // sends what the runtime's outbox holds.
  void finish() const;
};

// An event's table, shared by the filters and handlers of that event and released with the last.
struct EventTable {
  // Takes the value on top of `state` into the registry.
  explicit EventTable(lua_State* state);
  ~EventTable();
  EventTable(const EventTable&) = delete;
  EventTable& operator=(const EventTable&) = delete;
  lua_State* L;
  int ref;
};

// The body of a handler task: calls `handler` with the event table and the window set on a new
// coroutine, commits what it returns, then finishes the task.
executor::Async<executor::Unit> dispatch_event(Task task, std::string name, std::shared_ptr<EventTable> event,
                                               LuaRef handler);
// The body of a bind task.
executor::Async<executor::Unit> dispatch_bind(Task task, std::uint32_t id);

// Sends every command, then every flash message, of `outbox`, emptying it.
void send_outbox(Outbox& outbox, const util::Sender<FromLua>& to_world);

}  // namespace drovik::lua::worker
