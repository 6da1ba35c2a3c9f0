/*
 * Runs a script runtime on a thread of its own and links it to the rest of the daemon by channels.
 * spawn starts the thread and waits a limited time for the first load. The thread then loops over
 * messages: events and key presses become tasks on its executor, and a reload swaps the runtime. A
 * task may call a Lua handler on a fresh coroutine, and it ends with Task::finish, which stores
 * the event mask and sends what was queued. The atomic mask and the mutex-guarded configuration
 * slot are shared with the worker object directly.
 */
#include "lua/worker.h"

#include <future>
#include <utility>

#include <fmt/format.h>

#include "config/keys.h"
#include "config/loader.h"
#include "log/log.h"
#include "lua/operation.h"
#include "lua_runtime/call.h"
#include "lua_runtime/value.h"
#include "platform/input/key_lists.h"
#include "util/thread.h"
#include "util/utf8.h"

namespace drovik::lua::worker {
namespace {

using executor::Async;
using executor::Unit;

constexpr log::Target kWorkerLog{"drovik::lua::worker"};
constexpr log::Target kRuntimeLog{"drovik::lua::runtime"};

// What the thread keeps for itself.
struct ThreadState {
  std::shared_ptr<world::DispatchWorld> dispatch;
  // Two levels, so that tasks share the outer pointer and can see in finish that a reload has
  // replaced the runtime they hold.
  std::shared_ptr<std::shared_ptr<LuaRuntime>> current;
  util::Receiver<ToLua> inbox;
  util::Sender<FromLua> to_world;
  std::shared_ptr<std::atomic<std::uint64_t>> event_mask;
  std::shared_ptr<ConfigSlot> slot;
};

void store_mask(const ThreadState& st) {
  st.event_mask->store(LuaRuntime::subscribed_event_mask(*(*st.current)->registry()), std::memory_order_relaxed);
}

// The task owns a reference to its runtime, so a reload cannot close it under a handler that is
// still waiting.
Task make_task(const ThreadState& st, std::shared_ptr<LuaRuntime> runtime) {
  return Task{std::move(runtime), st.to_world, st.event_mask, st.current, world::Queued(st.dispatch)};
}

// A Lua thread for one call, kept from the collector while the call runs.
class Coroutine {
 public:
  explicit Coroutine(lua_State* L) : main_(L) {
    thread_ = lua_newthread(L);
    // luaL_ref pops the new thread from `L`, leaving that stack as it was; from then on the
    // registry reference keeps the thread alive.
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  ~Coroutine() { luaL_unref(main_, LUA_REGISTRYINDEX, ref_); }
  Coroutine(const Coroutine&) = delete;
  Coroutine& operator=(const Coroutine&) = delete;
  lua_State* get() const { return thread_; }

 private:
  lua_State* main_;
  lua_State* thread_;
  int ref_;
};

// The text of the error value on top of `L`.
std::string error_text(lua_State* L) {
  switch (lua_type(L, -1)) {
    case LUA_TSTRING: return std::string(runtime::string_at(L, -1).bytes);
    case LUA_TNUMBER: return fmt::format("{:.14g}", lua_tonumber(L, -1));
    default: return fmt::format("(error object is a {} value)", runtime::type_name(runtime::type_of(L, -1)));
  }
}

// Calls the function `fn` with the window set and `extra` (the event table, if any) on a new
// coroutine, and commits what it returns.
Async<Unit> call_with_window_set(std::shared_ptr<LuaRuntime> rt, std::string label, LuaRef fn,
                                 std::shared_ptr<EventTable> event) {
  world::Dispatch guard(rt->dispatch());
  lua_State* L = rt->state();
  // `rt` is a by-value parameter and outlives this local, so the state is still open when the
  // destructor drops the reference.
  Coroutine co(L);
  lua_State* S = co.get();
  // The function goes first, then its arguments: an event handler gets the event and the window
  // set, a key handler just the window set, so nargs ends as 2 or 1.
  lua_rawgeti(S, LUA_REGISTRYINDEX, fn.ref);
  int nargs = 0;
  if (event) {
    lua_rawgeti(S, LUA_REGISTRYINDEX, event->ref);
    ++nargs;
  }
  if (!co_await rt->window_set_arg(label, S)) co_return Unit{};
  ++nargs;
  if (co_await drive(S, nargs))
    rt->commit(S, label);
  else
    DROVIK_ERROR(kRuntimeLog, "lua {}: {}", label, error_text(S));
  co_return Unit{};
}

}  // namespace

// luaL_ref pops the table, so it must be on top of the stack here. Whoever holds an EventTable
// must also hold its runtime, since the destructor needs the state open.
EventTable::EventTable(lua_State* state) : L(state), ref(luaL_ref(state, LUA_REGISTRYINDEX)) {}
EventTable::~EventTable() { luaL_unref(L, LUA_REGISTRYINDEX, ref); }

// A handler's error is logged inside the call and not passed on, so finish runs after a failed
// handler too.
Async<Unit> dispatch_event(Task task, std::string name, std::shared_ptr<EventTable> event, LuaRef handler) {
  co_await call_with_window_set(task.runtime, fmt::format("event handler '{}'", name), handler, std::move(event));
  task.finish();
  co_return Unit{};
}

Async<Unit> dispatch_bind(Task task, std::uint32_t id) {
  LuaRuntime& rt = *task.runtime;
  const Registry& registry = *rt.registry();
  lua_State* L = rt.state();
  // Ids count from 1: with three binds, ids 1 to 3 map to entries 0 to 2, while 0 and 4 give
  // LUA_TNONE and end in the warning below. The entry is pushed just to read its type, then
  // popped.
  const int type = id == 0 || id > registry.binds.size() ? LUA_TNONE : [&] {
    lua_rawgeti(L, LUA_REGISTRYINDEX, registry.binds[id - 1].ref);
    const int t = lua_type(L, -1);
    lua_pop(L, 1);
    return t;
  }();
  if (type == LUA_TFUNCTION) {
    co_await call_with_window_set(task.runtime, fmt::format("keybind handler {}", id), registry.binds[id - 1], nullptr);
  } else if (type == LUA_TSTRING) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, registry.binds[id - 1].ref);
    const std::string text = util::decode_utf8_lossy(runtime::string_at(L, -1).bytes);
    lua_pop(L, 1);
    std::vector<std::string> words;
    std::size_t at = 0;
    // Splits at runs of whitespace. " focus  left" gives "focus" (start 1, end 6) and then "left"
    // (start 8, to the end of the text). Blank text gives an empty list, which still goes to
    // parse_command.
    while (at < text.size()) {
      const std::size_t start = text.find_first_not_of(" \t\n\r\f\v", at);
      if (start == std::string::npos) break;
      const std::size_t end = text.find_first_of(" \t\n\r\f\v", start);
      words.emplace_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      at = end == std::string::npos ? text.size() : end;
    }
    if (auto command = config::parse_command(words))
      rt.outbox()->commands.push_back(std::move(*command));
    else
      DROVIK_ERROR(kRuntimeLog, "lua keybind {} command '{}': {}", id, text, command.error().display());
  } else {
    DROVIK_WARN(kRuntimeLog, "lua keybind {} has no handler", id);
  }
  task.finish();
  co_return Unit{};
}

namespace {

void handle_events(ThreadState& st, std::vector<convert::LuaEvent> events) {
  const std::shared_ptr<LuaRuntime> rt = *st.current;
  lua_State* L = rt->state();
  executor::Executor* const ex = executor::Executor::current();
  for (const convert::LuaEvent& event : events) {
    const auto found = rt->registry()->handlers.find(std::string(event.name()));
    if (found == rt->registry()->handlers.end()) continue;
    const std::vector<HandlerEntry> entries = found->second;
    if (!convert::to_lua(L, event)) continue;
    // One table serves all handlers of the event, so a change made by one is seen by those that
    // run later.
    auto table = std::make_shared<EventTable>(L);
    for (const HandlerEntry& entry : entries) {
      // The filter is called with the event table on the main state and runs to its end before its
      // handler is spawned. If it fails, just this handler is skipped and the loop goes on.
      if (entry.filter) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, entry.filter->ref);
        lua_rawgeti(L, LUA_REGISTRYINDEX, table->ref);
        auto passed = runtime::call(L, 1, 1);
        if (!passed) {
          DROVIK_ERROR(kWorkerLog, "lua event filter for '{}': {}", event.name(), passed.error().message());
          continue;
        }
        // Lua truth: nil and false reject, while 0 and the empty string pass.
        const bool yes = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        if (!yes) continue;
      }
      // Spawned and not awaited, so a handler waiting for the world does not hold up the others or
      // the message loop.
      ex->spawn(dispatch_event(make_task(st, rt), std::string(event.name()), table, entry.handler));
    }
  }
}

// Hands the chords, the configuration and what the top level queued to the world.
void publish_load(ThreadState& st, const LuaRuntime& rt, bool announce_config) {
  platform::input::set_lua_keybinds(rt.registry()->keys);
  // A script that built no configuration leaves the slot as it was, so after a reload the earlier
  // configuration stays there.
  if (rt.built_config()) {
    publish_config(*st.slot, *rt.built_config());
    if (announce_config) (void)st.to_world.send(FromLua{FromLua::ConfigPublished{}});
  }
}

void reload(ThreadState& st, const std::filesystem::path& path) {
  // The new runtime is loaded completely before the old one is replaced; on failure the current
  // runtime, its published chords and the event mask stay as they were.
  auto loaded = LuaRuntime::from_file(path, st.dispatch);
  if (loaded) {
    *st.current = std::move(*loaded);
    // The new script's events before anything tells the world of it: the world filters what it
    // sends by this mask, and an event after the reload must reach the new handlers.
    store_mask(st);
    publish_load(st, **st.current, true);
    DROVIK_INFO(kWorkerLog, "Reloaded Lua script {}", path.string());
    (void)st.to_world.send(FromLua{FromLua::Flash{1.5f, "Lua reloaded"}});
    send_outbox(*(*st.current)->outbox(), st.to_world);
  } else {
    DROVIK_ERROR(kWorkerLog, "Reloading Lua script '{}': {}", path.string(), loaded.error().display());
    (void)st.to_world.send(FromLua{FromLua::Flash{4.0f, fmt::format("Lua error: {}", loaded.error().display())}});
  }
}

Async<Unit> run(std::shared_ptr<ThreadState> st) {
  executor::Executor* const ex = executor::Executor::current();
  for (;;) {
    auto message = co_await executor::Receive<ToLua>(st->inbox, true);
    if (!message) co_return Unit{};
    if (auto* events = std::get_if<ToLua::Events>(&message->value)) {
      handle_events(*st, std::move(events->events));
    } else if (auto* binds = std::get_if<ToLua::Binds>(&message->value)) {
      // Each task takes the runtime that is current now, so a reload later in the queue does not
      // redirect it.
      for (const std::uint32_t id : binds->ids) ex->spawn(dispatch_bind(make_task(*st, *st->current), id));
    } else if (auto* request = std::get_if<ToLua::Reload>(&message->value)) {
      reload(*st, request->path);
    } else {
      co_return Unit{};
    }
  }
}

struct Startup {
  std::promise<void> ready;
  // Set by the main thread when it stopped waiting for the top level.
  std::atomic<bool> gave_up{false};
};

void thread_body(std::filesystem::path script, std::shared_ptr<ThreadState> st, world::WorldAccess access,
                 std::shared_ptr<std::atomic<std::uint64_t>> revision, std::shared_ptr<Startup> startup,
                 std::shared_ptr<util::Notifier> notifier, std::shared_ptr<std::atomic<bool>> ended) {
  {
    executor::Executor ex(std::move(notifier));
    st->dispatch = std::make_shared<world::DispatchWorld>(std::move(access), std::move(revision));
    auto loaded = LuaRuntime::from_file(script, st->dispatch);
    if (loaded) {
      DROVIK_INFO(kWorkerLog, "Loaded Lua script {}", script.string());
    } else {
      DROVIK_WARN(kWorkerLog, "Loading Lua script '{}': {}", script.string(), loaded.error().display());
      // The fallback keeps `current` non-null, which the code below relies on, and lets the worker
      // run on until a reload brings a working script.
      loaded = LuaRuntime::from_source("", st->dispatch);
      if (!loaded) std::abort();  // an empty script always builds
    }
    *st->current = std::move(*loaded);
    // With false nothing is sent to the world here, so the mask may be stored after it. Both must
    // be done before ready is set, because spawn may return at that moment.
    publish_load(*st, **st->current, false);
    store_mask(*st);
    startup->ready.set_value();
    // A start-up that stopped waiting took no configuration: announce it now.
    if (startup->gave_up.load() && (*st->current)->built_config())
      (void)st->to_world.send(FromLua{FromLua::ConfigPublished{}});
    startup.reset();
    send_outbox(*(*st->current)->outbox(), st->to_world);
    ex.run(run(st));
  }
  st.reset();
  // The release store pairs with the acquire load in the destructor: once that sees true, this
  // thread has nothing left but to exit, and join is short.
  ended->store(true, std::memory_order_release);
}

}  // namespace

void publish_config(ConfigSlot& slot, const config::Config& config) {
  // Takes the former configuration so that it is destroyed after the lock is released.
  std::optional<config::Config> old;
  {
    std::lock_guard lock(slot.mutex);
    old = std::exchange(slot.config, config);
  }
}

void send_outbox(Outbox& outbox, const util::Sender<FromLua>& to_world) {
  // Taken out before sending, and cleared below because a moved-from vector has no guaranteed
  // content. Commands go before flashes, whatever order the script queued them in.
  std::vector<types::commands::Command> commands = std::move(outbox.commands);
  std::vector<Flash> flashes = std::move(outbox.flashes);
  outbox.commands.clear();
  outbox.flashes.clear();
  for (auto& command : commands) (void)to_world.send(FromLua{FromLua::Command{std::move(command)}});
  for (auto& flash : flashes) (void)to_world.send(FromLua{FromLua::Flash{flash.seconds, std::move(flash.text)}});
}

void Task::finish() const {
  // The mask first: once the world has what the task sent (a flash, a command), an event it
  // passes on must reach the handlers the task added. The channel's lock orders the store
  // before the world's later load. A task of a runtime that a reload replaced must not put back
  // the old runtime's mask.
  if (*current == runtime)
    event_mask->store(LuaRuntime::subscribed_event_mask(*runtime->registry()), std::memory_order_relaxed);
  // Outside the test above: a task of a replaced runtime still sends what it queued.
  send_outbox(*runtime->outbox(), to_world);
}

Result<LuaWorker> LuaWorker::spawn(std::filesystem::path script, std::shared_ptr<std::atomic<std::uint64_t>> revision,
                                   SpawnOptions options) {
  // The layout's key names, built once before the script resolves chords with them.
  (void)config::process_keymap();
  auto notifier = std::make_shared<util::Notifier>();
  auto [to_lua, inbox] = util::channel<ToLua>(notifier);
  auto [to_world, from_lua] = util::channel<FromLua>();
  auto [world_tx, world_rx] = util::channel<world::WorldRequest>();
  auto [store_tx, store_rx] = util::channel<world::StoreRequest>();
  auto st = std::make_shared<ThreadState>(ThreadState{nullptr, std::make_shared<std::shared_ptr<LuaRuntime>>(),
                                                      std::move(inbox), std::move(to_world),
                                                      std::make_shared<std::atomic<std::uint64_t>>(0),
                                                      std::make_shared<ConfigSlot>()});
  LuaWorker worker(std::move(to_lua), std::move(from_lua), std::move(world_rx), std::move(store_rx));
  worker.event_mask = st->event_mask;
  worker.config_slot = st->slot;
  worker.ended = std::make_shared<std::atomic<bool>>(false);
  auto startup = std::make_shared<Startup>();
  std::future<void> ready = startup->ready.get_future();
  auto thread = util::spawn_named("drovik-lua", [script, st, access = world::WorldAccess{std::move(world_tx), std::move(store_tx)},
                                                 revision = std::move(revision), startup, notifier, ended = worker.ended]() mutable {
    thread_body(std::move(script), std::move(st), std::move(access), std::move(revision), std::move(startup),
                std::move(notifier), std::move(ended));
  });
  if (!thread) return std::unexpected(thread.error());
  worker.thread = std::move(*thread);
  // On a timeout the thread is left loading; gave_up tells it to announce its configuration itself
  // once it is done.
  if (ready.wait_for(options.startup_limit) != std::future_status::ready) {
    startup->gave_up.store(true);
    DROVIK_WARN(kWorkerLog, "Lua script {} still loading after {} s; starting without it", script.string(),
                std::chrono::duration<double>(options.startup_limit).count());
  }
  return worker;
}

LuaWorker::~LuaWorker() {
  if (!thread || !thread->joinable()) return;
  (void)to_lua.send(ToLua{ToLua::Stop{}});
  // Polls for at most 50 sleeps of 2 ms, about 100 ms, so a handler stuck in Lua cannot block
  // shutdown.
  for (int sleeps = 0; !ended->load(std::memory_order_acquire) && sleeps < 50; ++sleeps)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (ended->load(std::memory_order_acquire)) {
    thread->join();
  } else {
    DROVIK_WARN(kWorkerLog, "Lua worker did not stop in time; detaching it");
    // The detached thread keeps its own shared references, so it may outlive this object.
    thread->detach();
  }
}

std::optional<config::Config> LuaWorker::built_config() const {
  std::lock_guard lock(config_slot->mutex);
  return config_slot->config;
}

std::vector<world::WorldRequest> LuaWorker::pending_world_queries() {
  return world_requests.drain();
}

}  // namespace drovik::lua::worker
