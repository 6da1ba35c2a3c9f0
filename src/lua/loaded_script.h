#pragma once
// One loaded script: its Lua state with the global table `drovik`, the handlers, binds and key
// chords it registered, the commands and flash messages it queued, and the configuration its
// drovik.setup built. Lives on the worker thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <lua.hpp>

#include "config/config.h"
#include "lua/executor.h"
#include "lua/world.h"
#include "lua_runtime/error.h"
#include "lua_runtime/state.h"
#include "platform/input/key_lists.h"
#include "types/commands.h"

namespace drovik::lua {

// A Lua value kept in the registry of a state.
struct LuaRef {
  int ref = LUA_NOREF;
};

struct HandlerEntry {
  std::optional<LuaRef> filter;
  LuaRef handler;
};

struct Registry {
  std::unordered_map<std::string, std::vector<HandlerEntry>> handlers;
  // A function or a command string each; bind id n is entry n - 1.
  std::vector<LuaRef> binds;
  platform::input::LuaKeybindList keys;
};

struct Flash {
  std::string text;
  float seconds = 0;
};

// What drovik.setup built while the script ran; the runtime takes it once the top level ended.
struct BuiltConfigSlot {
  std::optional<config::Config> config;
};

struct Outbox {
  std::vector<types::commands::Command> commands;
  std::vector<Flash> flashes;
};

class LuaRuntime {
 public:
  // `chunk` names the text in Lua's messages ("=name" as it is, "@path" as a file).
  static runtime::LuaResult<std::shared_ptr<LuaRuntime>> from_source(std::string_view source,
                                                                     std::shared_ptr<world::DispatchWorld> dispatch,
                                                                     const std::string& chunk = "=script");
  // The file's whole text, which must be UTF-8; a read failure is the error. Lua's messages name
  // the file ("/home/me/.drovik.lua:4: ...").
  static runtime::LuaResult<std::shared_ptr<LuaRuntime>> from_file(const std::filesystem::path& path,
                                                                   std::shared_ptr<world::DispatchWorld> dispatch);

  // Bit i set when some handler is registered for event name i.
  static std::uint64_t subscribed_event_mask(const Registry& registry);

  LuaRuntime(const LuaRuntime&) = delete;
  LuaRuntime& operator=(const LuaRuntime&) = delete;
  ~LuaRuntime();

  lua_State* state() const { return lua_.get(); }
  const std::shared_ptr<Outbox>& outbox() const { return outbox_; }
  const std::shared_ptr<Registry>& registry() const { return registry_; }
  const std::shared_ptr<world::DispatchWorld>& dispatch() const { return dispatch_; }
  const std::optional<config::Config>& built_config() const { return built_config_; }

  // Pushes a new window-set userdata holding the world's current set onto `L` (a thread of this
  // runtime) and gives true; gives false after logging "lua {label}: {error}" when there is none.
  executor::Async<bool> window_set_arg(std::string label, lua_State* L);

  // Queues what a handler returned, the value on top of `L`, which it pops.
  void commit(lua_State* L, std::string_view label);

 private:
  explicit LuaRuntime(runtime::State lua) : lua_(std::move(lua)) {}

  runtime::State lua_;
  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<Registry> registry_;
  std::shared_ptr<world::DispatchWorld> dispatch_;
  std::optional<config::Config> built_config_;
};

// Puts the value of `variable` in front of package[key] with one ";" between them, after
// trimming ";" from both ends of it; an unset, non-UTF-8 or empty value changes nothing. The
// package table is on top of the stack. Runs where a Lua error is caught.
void prepend_env_path(lua_State* L, const char* key, const char* variable);

}  // namespace drovik::lua
