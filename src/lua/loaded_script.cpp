/*
 * Turns script text into a running Lua state and moves data between that state and the worker.
 * Loading opens the state, creates the shared outbox and registry, installs the `drovik` table,
 * runs the script's top level and then takes the configuration it built. Later, window_set_arg
 * pushes the current window set for a handler, and commit turns the handler's return value into a
 * queued layout command. The installed functions share the outbox, registry and dispatch with the
 * runtime, so these must exist before the table is built.
 */
#include "lua/loaded_script.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "errors/errors.h"
#include "log/log.h"
#include "lua/api.h"
#include "lua/config_table.h"
#include "lua/convert.h"
#include "lua/query_api.h"
#include "lua/setup_api.h"
#include "lua/shared.h"
#include "lua/state_api.h"
#include "lua_runtime/call.h"
#include "lua_runtime/value.h"
#include "types/windowset_lua/windowset_lua.h"
#include "util/utf8.h"

namespace drovik::lua {
namespace {

using runtime::LuaError;
using runtime::LuaResult;

constexpr log::Target kLuaRuntimeLog{"drovik::lua::runtime"};

// The configuration drovik.config shows before any drovik.setup.
const config::Config& default_config() {
  // Built on the first call and kept for the life of the process; if the defaults cannot be made,
  // a default-constructed Config takes their place.
  static const config::Config config = [] {
    auto defaults = config::Config::defaults();
    return defaults ? *defaults : config::Config();
  }();
  return config;
}

// Builds the `drovik` table. Runs where a Lua error is caught.
void build(lua_State* L, LuaRuntime& rt, std::shared_ptr<api::ExecPoolHandle> pool, std::shared_ptr<BuiltConfigSlot> slot) {
  // prepend_env_path expects the package table on top of the stack, so it stays there for both
  // calls and is popped afterwards.
  lua_getglobal(L, "package");
  prepend_env_path(L, "path", "DROVIK_LUA_PATH");
  prepend_env_path(L, "cpath", "DROVIK_LUA_CPATH");
  lua_pop(L, 1);

  lua_newtable(L);
  // An absolute index: the installers push values of their own, which would shift a relative one.
  const int drovik = lua_gettop(L);
  lua_pushvalue(L, drovik);
  lua_setglobal(L, "drovik");
  // In the order of installation; a later member could overwrite an earlier one of the same name.
  shared::install(L, drovik, shared::CommandSink(rt.outbox()));
  // drovik.cmd is the very function drovik.run holds, read back as a script would read it.
  lua_getfield(L, drovik, "run");
  lua_setfield(L, drovik, "cmd");
  api::install_query(L, drovik, rt.dispatch());
  api::install_script_state(L, drovik, rt.dispatch());
  api::install_log(L, drovik);
  api::install_flash(L, drovik, rt.outbox());
  api::install_exec(L, drovik, std::move(pool));
  api::install_on(L, drovik, rt.registry());
  api::install_bind(L, drovik, rt.registry());
  api::config_to_lua_table(L, default_config());
  lua_setfield(L, drovik, "config");
  api::install_setup(L, drovik, rt.registry(), std::move(slot));
  api::install_windows(L, drovik, rt.outbox(), rt.dispatch());

  // Entering the table in the loaded modules makes require("drovik") return this same table
  // instead of searching package.path.
  lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
  lua_pushvalue(L, drovik);
  lua_setfield(L, -2, "drovik");
  lua_pop(L, 2);
}

}  // namespace

// With ";;/a/?.lua;" in the variable and "./?.lua" in package.path, the result is
// "/a/?.lua;./?.lua". The new entries come first, so Lua searches them before the old ones.
void prepend_env_path(lua_State* L, const char* key, const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return;
  std::string_view trimmed(value);
  if (!util::is_valid_utf8(trimmed)) return;
  while (!trimmed.empty() && trimmed.front() == ';') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == ';') trimmed.remove_suffix(1);
  if (trimmed.empty()) return;
  lua_getfield(L, -1, key);
  if (lua_type(L, -1) != LUA_TSTRING) {
    lua_pushfstring(L, "package.%s: expected a string, got %s", key, luaL_typename(L, -1));
    lua_error(L);
  }
  const runtime::LuaString old = runtime::string_at(L, -1);
  const std::string joined = fmt::format("{};{}", trimmed, old.bytes);
  // Popping the old string puts the package table back on top, so that index -2 is the table once
  // the joined string is pushed.
  lua_pop(L, 1);
  lua_pushlstring(L, joined.data(), joined.size());
  lua_setfield(L, -2, key);
}

LuaResult<std::shared_ptr<LuaRuntime>> LuaRuntime::from_source(std::string_view source,
                                                               std::shared_ptr<world::DispatchWorld> dispatch,
                                                               const std::string& chunk) {
  auto opened = runtime::State::open();
  if (!opened) return std::unexpected(opened.error());
  // Each early return below drops the last reference to the runtime, so a script that fails to
  // load or run leaves no half-built runtime behind.
  std::shared_ptr<LuaRuntime> rt(new LuaRuntime(std::move(*opened)));
  rt->outbox_ = std::make_shared<Outbox>();
  rt->registry_ = std::make_shared<Registry>();
  rt->dispatch_ = std::move(dispatch);
  auto pool = std::make_shared<api::ExecPoolHandle>();
  auto slot = std::make_shared<BuiltConfigSlot>();
  lua_State* L = rt->state();
  // Protected because the installers may raise Lua errors, which come back here as a failed
  // result.
  auto built = runtime::protect(L, 0, [&](lua_State* S) { build(S, *rt, pool, slot); });
  if (!built) return std::unexpected(built.error());
  // The top level runs here, on the main Lua thread: nothing in it can wait.
  if (auto loaded = runtime::load(L, source, chunk); !loaded) return std::unexpected(loaded.error());
  if (auto ran = runtime::call(L, 0, 0); !ran) return std::unexpected(ran.error());
  // Copied once, after the top level has ended; later changes to the slot do not reach
  // built_config_.
  rt->built_config_ = slot->config;
  return rt;
}

LuaResult<std::shared_ptr<LuaRuntime>> LuaRuntime::from_file(const std::filesystem::path& path,
                                                             std::shared_ptr<world::DispatchWorld> dispatch) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(LuaError::runtime(Error::from_errno(errno).text()));
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Reaching the end of the file is normal and does not set badbit, so this singles out a real
  // read failure.
  if (file.bad()) return std::unexpected(LuaError::runtime(Error::from_errno(errno).text()));
  if (!util::is_valid_utf8(text)) return std::unexpected(LuaError::runtime("stream did not contain valid UTF-8"));
  // Named after the file, so that an error of the top level reads "init.lua:4: ...".
  return from_source(text, std::move(dispatch), fmt::format("@{}", path.string()));
}

LuaRuntime::~LuaRuntime() = default;

std::uint64_t LuaRuntime::subscribed_event_mask(const Registry& registry) {
  std::uint64_t mask = 0;
  for (const auto& [name, entries] : registry.handlers) {
    // A name whose handler list is empty sets no bit. Handlers for the events with index 0 and 3
    // give 1 | 8 = 9; a name without an index is skipped too.
    if (entries.empty()) continue;
    if (const auto index = convert::event_index(name)) mask |= std::uint64_t{1} << *index;
  }
  return mask;
}

// The label is taken by value because the coroutine may outlive the caller's string. `L` is used
// again after the wait, so its thread must stay alive until this task ends.
executor::Async<bool> LuaRuntime::window_set_arg(std::string label, lua_State* L) {
  world::WindowSetReply set = co_await dispatch_->layout();
  if (!set) {
    DROVIK_ERROR(kLuaRuntimeLog, "lua {}: {}", label, set.error());
    co_return false;
  }
  // A copy of its own: the edits a handler records are its alone.
  auto made = types::windowset_lua::create(L, **set);
  if (!made) {
    DROVIK_ERROR(kLuaRuntimeLog, "lua {}: {}", label, made.error().display());
    co_return false;
  }
  co_return true;
}

// Each path pops exactly one value. Nil and a set without edits queue nothing; a value of the
// wrong kind is logged and dropped, so a bad return does not fail the handler.
void LuaRuntime::commit(lua_State* L, std::string_view label) {
  const runtime::Type type = runtime::type_of(L, -1);
  if (type == runtime::Type::Nil) {
    lua_pop(L, 1);
    return;
  }
  if (type == runtime::Type::UserData) {
    // The userdata stays on the stack until its ops have been taken, which keeps the collector
    // from freeing the set under this pointer.
    const types::windowset::WindowSet* set = types::windowset_lua::borrow(L, -1);
    if (set == nullptr) {
      DROVIK_WARN(kLuaRuntimeLog, "lua {} returned userdata that is not a window set", label);
    } else if (std::vector<types::windowset::LayoutOp> ops = set->ops(); !ops.empty()) {
      outbox_->commands.push_back(types::commands::Command::Layout{std::move(ops)});
    }
    lua_pop(L, 1);
    return;
  }
  DROVIK_WARN(kLuaRuntimeLog, "lua {} returned {}; a handler returns a window set, or nothing", label, runtime::type_name(type));
  lua_pop(L, 1);
}

}  // namespace drovik::lua
