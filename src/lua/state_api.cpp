/*
 * Gives scripts a shared key-value store, with a small Lua chunk ordering the steps and C++
 * functions carrying them out. A call first runs check, which can fail at once, then read or
 * write, whose start function spawns a coroutine on the executor and hands Lua an Operation. When
 * the world replies, the coroutine completes that operation with a callback that pushes the
 * results. mutate feeds the current value from each conflict straight into its next write, so it
 * reads only once.
 */
#include "lua/state_api.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "lua/api.h"
#include "lua/operation.h"
#include "lua_runtime/call.h"
#include "lua_runtime/value.h"

namespace drovik::lua {
namespace {

using runtime::LuaError;
using runtime::LuaResult;
using types::script_value::ScriptValue;

// The value a read found (or a conflict reported), kept exactly for the compare-and-set of the
// next write: its Lua form would lose what Lua cannot hold (a hole in a list, an integer above
// 2^53).
struct StoredValue {
  // Empty means the key was absent when read. That is still a firm expectation for the next write,
  // unlike passing no StoredValue at all, which expects nothing in particular.
  std::optional<ScriptValue> value;
};

// The three functions, over the C parts below. mutate calls its function as a plain Lua call on
// the caller's coroutine, so the function may wait for the world too, and its errors reach the
// caller as they were raised.
constexpr std::string_view kStateChunk = R"(
local check, read, write, give_up, attempts = ...
local state = {}
function state.get(key)
  check("get", key)
  return (read("get", key))
end
function state.set(key, value)
  check("set", key)
  write("set", key, value)
end
function state.mutate(key, fn)
  check("mutate", key, fn)
  local current, stored = read("mutate", key)
  for _ = 1, attempts do
    local applied, value, found = write("mutate", key, (fn(current)), stored)
    if applied then return value end
    current, stored = value, found
  end
  give_up(key)
end
return state
)";

std::shared_ptr<world::DispatchWorld> dispatch_of(lua_State* L) {
  return Holder<world::DispatchWorld>::shared(L, lua_upvalueindex(1));
}

LuaError state_error(std::string_view function, std::string_view text) {
  return LuaError::runtime(fmt::format("drovik.state.{}: {}", function, text));
}

// Argument 1 is a literal passed by the chunk, not by the script, so this has no failing path and
// callers dereference the result untested.
LuaResult<std::string> name_arg(lua_State* L) {
  const runtime::LuaString name = runtime::string_at(L, 1);
  return std::string(name.bytes);
}

LuaResult<std::string> key_arg(lua_State* L, int index, std::string_view function) {
  return api::string_arg(L, index, fmt::format("drovik.state.{}", function), "key");
}

// Pushes `value` (nil for none) and, with `keep`, the StoredValue that holds it exactly.
LuaResult<int> push_value(lua_State* L, std::optional<ScriptValue> value, bool keep) {
  auto pushed = runtime::push_protected(L, [&](lua_State* S) {
    if (value)
      value->into_lua(S);
    else
      lua_pushnil(S);
  });
  if (!pushed) return std::unexpected(pushed.error());
  if (!keep) return 1;
  // `value` is moved only here, after the push above has read it. The StoredValue becomes the
  // second result of read and the third of a conflicting write.
  auto kept = runtime::push_protected(L, [&](lua_State* S) {
    Holder<StoredValue>::push(S, std::make_shared<StoredValue>(StoredValue{std::move(value)}));
  });
  if (!kept) return std::unexpected(kept.error());
  return 2;
}

// check(function, key[, fn]): the refusals that need no answer from the world.
int check_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto function = name_arg(S);
    if (auto refused = dispatch_of(S)->refuse("drovik.state")) return std::unexpected(state_error(*function, *refused));
    if (auto key = key_arg(S, 2, *function); !key) return std::unexpected(key.error());
    // Tested before the read starts, so a bad mutate never reaches the world. Only a true function
    // passes: a table with a __call metamethod is refused.
    if (*function == "mutate" && lua_type(S, 3) != LUA_TFUNCTION)
      return std::unexpected(LuaError::runtime(fmt::format("drovik.state.mutate: expected a function, got {}",
                                                           runtime::type_name(runtime::type_of(S, 3)))));
    return 0;
  });
}

// The parameters are taken by value because the coroutine outlives the call that spawned it. The
// reply becomes Lua values only inside the callback, on the state passed to it.
executor::Async<executor::Unit> await_read(std::shared_ptr<Operation> op, std::shared_ptr<world::DispatchWorld> dispatch,
                                           std::string function, std::string key) {
  world::ScriptStateReply reply = co_await dispatch->script_state();
  op->complete([reply = std::move(reply), function = std::move(function),
                key = std::move(key)](lua_State* L) mutable -> LuaResult<int> {
    if (!reply) return std::unexpected(state_error(function, reply.error()));
    // `found` points into `reply`, so the value is copied out. A missing key gives nil plus an
    // empty StoredValue; get drops the second result with the parentheses around its read.
    const ScriptValue* found = reply->find(key);
    return push_value(L, found != nullptr ? std::optional<ScriptValue>(*found) : std::nullopt, true);
  });
  co_return executor::Unit{};
}

// read(function, key) -> value, stored
int read_start(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto function = name_arg(S);
    auto key = key_arg(S, 2, *function);
    if (!key) return std::unexpected(key.error());
    executor::Executor* const ex = executor::Executor::current();
    if (ex == nullptr) return std::unexpected(state_error(*function, world::kShuttingDown));
    auto op = std::make_shared<Operation>();
    ex->spawn(await_read(op, dispatch_of(S), std::move(*function), std::move(*key)));
    push_operation(S, std::move(op));
    return 1;
  });
}

executor::Async<executor::Unit> await_write(std::shared_ptr<Operation> op,
                                            std::shared_ptr<world::DispatchWorld> dispatch, std::string function,
                                            types::script_state::ScriptStateWrite write) {
  // Copied before `write` is moved away, since a successful write returns to Lua the value that
  // was sent.
  std::optional<ScriptValue> written = write.value;
  world::WriteReply reply = co_await dispatch->write_script_state(std::move(write));
  op->complete([reply = std::move(reply), function = std::move(function),
                written = std::move(written)](lua_State* L) mutable -> LuaResult<int> {
    if (!reply) return std::unexpected(state_error(function, reply.error()));
    // A conflict is a normal result, not an error: false, the current value and its StoredValue,
    // three in all, which is what mutate needs to try again without a new read.
    if (const auto* conflict = std::get_if<types::script_state::WriteOutcome::Conflict>(&reply->value)) {
      lua_pushboolean(L, 0);
      auto pushed = push_value(L, conflict->current, true);
      if (!pushed) return pushed;
      return 3;
    }
    lua_pushboolean(L, 1);
    auto pushed = push_value(L, std::move(written), false);
    if (!pushed) return pushed;
    return 2;
  });
  co_return executor::Unit{};
}

// write(function, key, value[, stored]) -> applied, value[, stored]: with `stored` the write
// expects exactly that value, without it anything.
int write_start(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto function = name_arg(S);
    auto key = key_arg(S, 2, *function);
    if (!key) return std::unexpected(key.error());
    types::script_state::ScriptStateWrite write;
    write.key = std::move(*key);
    // nil skips the conversion and leaves write.value empty, so state.set(key, nil) sends a write
    // without a value.
    if (!lua_isnil(S, 3)) {
      auto value = runtime::from_lua_value(S, 3, *function);
      if (!value) return std::unexpected(value.error());
      write.value = std::move(*value);
    }
    // set passes three arguments and so sends no expectation; mutate passes the fourth on every
    // attempt.
    if (const StoredValue* stored = Holder<StoredValue>::get(S, 4))
      write.expected = types::script_state::Expected::Exactly{stored->value};
    executor::Executor* const ex = executor::Executor::current();
    if (ex == nullptr) return std::unexpected(state_error(*function, world::kShuttingDown));
    auto op = std::make_shared<Operation>();
    ex->spawn(await_write(op, dispatch_of(S), std::move(*function), std::move(write)));
    push_operation(S, std::move(op));
    return 1;
  });
}

// Called once every attempt has met a conflict. For the key 'count' the error reads
// "drovik.state.mutate: 'count' kept changing under it after 8 attempts".
int give_up_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    const runtime::LuaString key = runtime::string_at(S, 1);
    return std::unexpected(state_error(
        "mutate", fmt::format("'{}' kept changing under it after {} attempts", key.bytes, api::kMutateAttempts)));
  });
}

void push_with_dispatch(lua_State* L, lua_CFunction fn, const std::shared_ptr<world::DispatchWorld>& dispatch) {
  Holder<world::DispatchWorld>::push(L, dispatch);
  lua_pushcclosure(L, fn, 1);
}

}  // namespace

namespace runtime {

LuaResult<ScriptValue> from_lua_value(lua_State* L, int index, std::string_view function) {
  auto value = ScriptValue::from_lua(L, index);
  if (!value) return std::unexpected(state_error(function, fmt::format("value cannot be stored: {}", value.error())));
  return std::move(*value);
}

}  // namespace runtime

namespace api {

// The pushes must follow the order in which the chunk unpacks its arguments: check, read, write,
// give_up, attempts. These are the 5 of lua_call, as each make_async_function replaces the
// function on top and leaves the count unchanged. check and give_up stay plain because they never
// wait.
void install_script_state(lua_State* L, int drovik, std::shared_ptr<world::DispatchWorld> dispatch) {
  if (luaL_loadbuffer(L, kStateChunk.data(), kStateChunk.size(), "=drovik.state") != 0) lua_error(L);
  push_with_dispatch(L, check_fn, dispatch);
  push_with_dispatch(L, read_start, dispatch);
  make_async_function(L);
  push_with_dispatch(L, write_start, dispatch);
  make_async_function(L);
  lua_pushcfunction(L, give_up_fn);
  lua_pushinteger(L, kMutateAttempts);
  lua_call(L, 5, 1);
  lua_setfield(L, drovik, "state");
}

}  // namespace api
}  // namespace drovik::lua
