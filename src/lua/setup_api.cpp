/*
 * Builds `drovik.setup` from a short Lua chunk that fixes the order of the steps and a set of C
 * functions that do the work. A call registers the binds, reads the remaining table into a
 * configuration, shows it as a table overlaid by the script's values, and finally stores it. The
 * configuration travels between the C functions as a userdata that the chunk only passes along.
 * The functions and their shared state are handed over once, at installation, and stay in the
 * closure.
 */
#include "lua/setup_api.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "config/lua_config.h"
#include "lua/api.h"
#include "lua/config_table.h"
#include "lua/operation.h"
#include "lua_runtime/call.h"
#include "lua_runtime/value.h"

namespace drovik::lua::api {
namespace {

using runtime::LuaError;
using runtime::LuaResult;

// The order of the steps decides what a failure leaves behind: binds registered before a bad
// binding stay, the caller's table loses its bindings before the reading, and drovik.config and
// the slot change only once everything succeeded.
constexpr std::string_view kSetupChunk = R"(
local drovik, refuse, bind, read, to_table, merge, store = ...
return function(cfg)
  if type(cfg) ~= "table" then refuse() end
  local bindings = cfg.bindings
  if bindings ~= nil then
    if type(bindings) ~= "table" then refuse(bindings) end
    for command, chord in next, bindings do bind(command, chord) end
    cfg.bindings = nil
  end
  local config = read(cfg)
  local shown = to_table(config)
  merge(shown, cfg)
  drovik.config = shown
  store(config)
end
)";

// The number of arguments selects the message, not their value: `refuse()` is about the setup
// table itself, `refuse(bindings)` about its bindings. Bindings set to false are not nil, so they
// arrive here and are reported with their type name.
int refuse_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    if (lua_gettop(S) == 0) return std::unexpected(LuaError::runtime("drovik.setup: expected a table"));
    return std::unexpected(LuaError::runtime(fmt::format("drovik.setup: expected a table as bindings, got {}",
                                                         runtime::type_name(runtime::type_of(S, 1)))));
  });
}

int bind_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto command = string_arg(S, 1, "drovik.setup", "binding name");
    if (!command) return std::unexpected(command.error());
    auto chord = string_arg(S, 2, "drovik.setup", "chord of a binding");
    if (!chord) return std::unexpected(chord.error());
    // The converted command text goes on top of the stack, where `register_bind` takes it as the
    // action through index -1. It must stay the last value pushed before that call.
    lua_pushlstring(S, command->data(), command->size());
    auto bound = register_bind(S, *Holder<Registry>::get(S, lua_upvalueindex(1)), *chord, -1);
    if (!bound) return std::unexpected(bound.error());
    return 0;
  });
}

// Wraps the configuration in a userdata so that one reading serves both the table that is shown
// and the value that is stored.
int read_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto config = config::config_from_lua(S, 1);
    if (!config) return std::unexpected(config.error());
    // Creating the userdata can raise a Lua error. Under protection it comes back as a result, and
    // this function returns normally, so `config` is destroyed.
    auto pushed = runtime::push_protected(
        S, [&](lua_State* T) { Holder<config::Config>::push(T, std::make_shared<config::Config>(std::move(*config))); });
    if (!pushed) return std::unexpected(pushed.error());
    return 1;
  });
}

// Only looks at the configuration, since the chunk passes the same userdata to `store` afterwards.
int to_table_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    const config::Config* config = Holder<config::Config>::get(S, 1);
    if (config == nullptr) return std::unexpected(LuaError::runtime("drovik.setup: no configuration"));
    auto pushed = runtime::push_protected(S, [&](lua_State* T) { config_to_lua_table(T, *config); });
    if (!pushed) return std::unexpected(pushed.error());
    return 1;
  });
}

// Called with the shown table first and the script's table second. It goes without the
// `cpp_function` wrapper of its neighbours, so C++ objects with destructors must not be added
// here: an error raised by Lua could jump past them.
int merge_fn(lua_State* L) {
  // Metamethods of the destination may run and raise: nothing here needs a destructor.
  merge_lua_tables(L, 1, 2);
  return 0;
}

int store_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    const config::Config* config = Holder<config::Config>::get(S, 1);
    if (config == nullptr) return std::unexpected(LuaError::runtime("drovik.setup: no configuration"));
    // Copied, not moved, because the userdata still owns its configuration until Lua collects it.
    Holder<BuiltConfigSlot>::get(S, lua_upvalueindex(1))->config = *config;
    return 0;
  });
}

}  // namespace

void install_setup(lua_State* L, int drovik, std::shared_ptr<Registry> registry,
                   std::shared_ptr<BuiltConfigSlot> slot) {
  // The leading "=" makes Lua use the rest as the chunk name as it stands in messages. A failed
  // load leaves its message on the stack, which `lua_error` then raises.
  if (luaL_loadbuffer(L, kSetupChunk.data(), kSetupChunk.size(), "=drovik.setup") != 0) lua_error(L);
  // The pushes from here on must match the chunk's first line in order and number: drovik, refuse,
  // bind, read, to_table, merge, store. Each holder is consumed as an upvalue by the closure made
  // right after it, so exactly 7 arguments remain for the call, which returns the setup function.
  lua_pushvalue(L, drovik);
  lua_pushcfunction(L, refuse_fn);
  Holder<Registry>::push(L, std::move(registry));
  lua_pushcclosure(L, bind_fn, 1);
  lua_pushcfunction(L, read_fn);
  lua_pushcfunction(L, to_table_fn);
  lua_pushcfunction(L, merge_fn);
  Holder<BuiltConfigSlot>::push(L, std::move(slot));
  lua_pushcclosure(L, store_fn, 1);
  lua_call(L, 7, 1);
  lua_setfield(L, drovik, "setup");
}

}  // namespace drovik::lua::api
