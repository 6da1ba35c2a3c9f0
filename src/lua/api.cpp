/*
 * Puts functions into the drovik table of a Lua state: logging, flash texts, running programs,
 * event handlers and key bindings. Except for log, each is a closure whose first upvalue holds the
 * shared state it works on, so a call finds its outbox, pool or registry there. Bad arguments come
 * back as an unexpected LuaError from the body that runtime::cpp_function runs. Handlers and bound
 * values are kept as references in the Lua registry, while exec hands out an Operation that a
 * coroutine on the executor completes once the pool has answered.
 */
#include "lua/api.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/keys.h"
#include "log/log.h"
#include "lua/convert.h"
#include "lua/operation.h"
#include "lua/shared.h"
#include "lua_runtime/call.h"
#include "lua_runtime/value.h"
#include "util/utf8.h"

namespace drovik::lua::api {
namespace {

using runtime::LuaError;
using runtime::LuaResult;

constexpr log::Target kScriptLog{"drovik::lua"};

}  // namespace

LuaResult<std::string> string_arg(lua_State* L, int index, std::string_view function, std::string_view what) {
  const int type = lua_type(L, index);
  if (type == LUA_TNUMBER) {
    // lua_tolstring turns a number on the stack into a string in place, so it works on a copy and
    // the caller's value stays a number.
    lua_pushvalue(L, index);
    std::size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    // Copied before the pop, after which Lua may collect the text.
    std::string out(text, size);
    lua_pop(L, 1);
    return out;
  }
  if (type == LUA_TSTRING) {
    const runtime::LuaString text = runtime::string_at(L, index);
    if (!text.utf8) return std::unexpected(LuaError::runtime(fmt::format("{}: {} is not valid UTF-8", function, what)));
    return std::string(text.bytes);
  }
  return std::unexpected(LuaError::runtime(
      fmt::format("{}: expected a string as {}, got {}", function, what, runtime::type_name(runtime::type_of(L, index)))));
}

namespace {

template <class T>
std::shared_ptr<T> upvalue(lua_State* L, int n) {
  return Holder<T>::shared(L, lua_upvalueindex(n));
}

// Pushes `fn` as a closure over the holder of `state`, and sets it as drovik[name].
template <class T>
void set_closure(lua_State* L, int drovik, const char* name, lua_CFunction fn, std::shared_ptr<T> state) {
  // drovik must be an absolute index: with the closure pushed, a negative one would point
  // elsewhere.
  Holder<T>::push(L, std::move(state));
  lua_pushcclosure(L, fn, 1);
  lua_setfield(L, drovik, name);
}

int log_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto text = string_arg(S, 1, "drovik.log", "message");
    if (!text) return std::unexpected(text.error());
    DROVIK_INFO(kScriptLog, "{}", *text);
    return 0;
  });
}

int flash_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto text = string_arg(S, 1, "drovik.flash", "text");
    if (!text) return std::unexpected(text.error());
    double seconds = 2.0;
    const int type = lua_type(S, 2);
    // A string that reads as a number counts too, such as "1.5"; nil or nothing leaves the 2
    // seconds.
    if (type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(S, 2))) {
      seconds = lua_tonumber(S, 2);
    } else if (type != LUA_TNONE && type != LUA_TNIL) {
      return std::unexpected(LuaError::runtime(fmt::format("drovik.flash: expected a number of seconds, got {}",
                                                           runtime::type_name(runtime::type_of(S, 2)))));
    }
    upvalue<Outbox>(S, 1)->flashes.push_back(Flash{std::move(*text), static_cast<float>(seconds)});
    return 0;
  });
}

// Waits for the pool's answer to one job and ends the operation with it.
executor::Async<executor::Unit> await_exec(std::shared_ptr<Operation> op,
                                           util::Receiver<exec_pool::ExecResult> replies) {
  auto got = co_await executor::receive(replies);
  // No value means that the reply's sender went away unanswered; the operation is still completed,
  // with an error, so that it does not stay open.
  if (!got) {
    op->complete([](lua_State*) -> LuaResult<int> { return std::unexpected(LuaError::runtime("exec worker is gone")); });
    co_return executor::Unit{};
  }
  exec_pool::ExecResult result = std::move(*got);
  // The result moves into the callback because the coroutine has no Lua state to build the table
  // with; the callback is handed one.
  op->complete([result = std::move(result)](lua_State* L) -> LuaResult<int> {
    if (!result) return std::unexpected(LuaError::runtime(fmt::format("exec: {}", result.error())));
    const std::string out = util::decode_utf8_lossy(result->stdout_bytes);
    const std::string err = util::decode_utf8_lossy(result->stderr_bytes);
    lua_createtable(L, 0, 3);
    // Without an exit code the field is left out and the script reads nil.
    if (result->code) {
      lua_pushnumber(L, *result->code);
      lua_setfield(L, -2, "code");
    }
    lua_pushlstring(L, out.data(), out.size());
    lua_setfield(L, -2, "stdout");
    lua_pushlstring(L, err.data(), err.size());
    lua_setfield(L, -2, "stderr");
    return 1;
  });
  co_return executor::Unit{};
}

int exec_start(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto program = string_arg(S, 1, "drovik.exec", "program");
    if (!program) return std::unexpected(program.error());
    std::vector<std::string> args;
    if (lua_type(S, 2) == LUA_TTABLE) {
      const auto count = lua_objlen(S, 2);
      for (std::size_t i = 1; i <= count; ++i) {
        lua_rawgeti(S, 2, static_cast<int>(i));
        // Numbers pass as text and other types are refused with their place, counted from 1: {"a",
        // 5} gives "a" and "5", while {"a", true} fails at argument 2.
        auto arg = string_arg(S, -1, "drovik.exec", fmt::format("argument {}", i));
        // Popped before the check, so the stack is level on both paths; arg is a copy of its own.
        lua_pop(S, 1);
        if (!arg) return std::unexpected(arg.error());
        args.push_back(std::move(*arg));
      }
    } else if (!lua_isnoneornil(S, 2)) {
      return std::unexpected(LuaError::runtime(fmt::format("drovik.exec: expected a table of arguments, got {}",
                                                           runtime::type_name(runtime::type_of(S, 2)))));
    }
    executor::Executor* const ex = executor::Executor::current();
    // Checked before the pool is started and the job sent, since without an executor the reply
    // would have no one to await it.
    if (ex == nullptr) return std::unexpected(LuaError::runtime("exec worker is gone"));
    const std::shared_ptr<ExecPoolHandle> pool = upvalue<ExecPoolHandle>(S, 1);
    // The pool starts with the first call; the handle is shared through the closure, so later
    // calls reuse its jobs channel.
    if (!pool->jobs) pool->jobs = exec_pool::spawn_exec_pool().jobs;
    auto [reply, replies] = util::oneshot<exec_pool::ExecResult>(ex->notifier());
    if (!pool->jobs->send(exec_pool::ExecJob{std::move(*program), std::move(args), std::move(reply)}))
      return std::unexpected(LuaError::runtime("exec worker is gone"));
    // Made only once the job is accepted. The coroutine completes it, and the value pushed below
    // stands for it in the script.
    auto op = std::make_shared<Operation>();
    ex->spawn(await_exec(op, std::move(replies)));
    push_operation(S, std::move(op));
    return 1;
  });
}

std::string known_events() {
  std::string out;
  for (const std::string_view name : convert::kEventNames) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

LuaRef keep(lua_State* L, int index) {
  // luaL_ref pops what it stores, so a copy is pushed and the stack ends as it was. The reference
  // keeps the value from being collected until it is given back with luaL_unref.
  lua_pushvalue(L, index);
  return LuaRef{luaL_ref(L, LUA_REGISTRYINDEX)};
}

int on_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    const int nargs = lua_gettop(S);
    if (nargs < 2 || nargs > 3)
      return std::unexpected(LuaError::runtime("drovik.on requires 2 or 3 arguments: (event_name, [filter,] handler)"));
    if (lua_type(S, 1) != LUA_TSTRING)
      return std::unexpected(LuaError::runtime("drovik.on: expected event name string as 1st argument"));
    const runtime::LuaString name = runtime::string_at(S, 1);
    if (!name.utf8) return std::unexpected(LuaError::runtime("drovik.on: event name is not valid UTF-8"));
    if (!convert::event_index(name.bytes))
      return std::unexpected(LuaError::runtime(
          fmt::format("drovik.on: unknown event '{}'; known events are {}", name.bytes, known_events())));
    std::optional<int> filter;
    int handler = 2;
    if (nargs == 2) {
      if (lua_type(S, 2) != LUA_TFUNCTION)
        return std::unexpected(LuaError::runtime("drovik.on: expected handler function as 2nd argument"));
    } else {
      handler = 3;
      if (lua_type(S, 3) != LUA_TFUNCTION)
        return std::unexpected(LuaError::runtime("drovik.on: expected handler function as 3rd argument"));
      if (lua_type(S, 2) == LUA_TTABLE) {
        // The predicate the window-filter builder makes of the table is the filter.
        if (auto built = shared::matcher(S, 2); !built) return std::unexpected(built.error());
        // The predicate is on top, above the three arguments; the table at 2 is not kept.
        filter = lua_gettop(S);
      } else if (lua_type(S, 2) == LUA_TFUNCTION) {
        filter = 2;
      } else {
        return std::unexpected(LuaError::runtime("drovik.on: expected table or function as filter"));
      }
    }
    // Reached only when the arguments have passed their checks, so a refused call keeps no handler
    // or filter reference.
    HandlerEntry entry;
    if (filter) entry.filter = keep(S, *filter);
    entry.handler = keep(S, handler);
    upvalue<Registry>(S, 1)->handlers[std::string(name.bytes)].push_back(entry);
    return 0;
  });
}

int bind_fn(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    auto chord = string_arg(S, 1, "drovik.bind", "chord");
    if (!chord) return std::unexpected(chord.error());
    auto bound = register_bind(S, *upvalue<Registry>(S, 1), *chord, 2);
    if (!bound) return std::unexpected(bound.error());
    return 0;
  });
}

}  // namespace

void install_log(lua_State* L, int drovik) {
  lua_pushcfunction(L, log_fn);
  lua_setfield(L, drovik, "log");
}

void install_flash(lua_State* L, int drovik, std::shared_ptr<Outbox> outbox) {
  set_closure(L, drovik, "flash", flash_fn, std::move(outbox));
}

void install_exec(lua_State* L, int drovik, std::shared_ptr<ExecPoolHandle> pool) {
  Holder<ExecPoolHandle>::push(L, std::move(pool));
  lua_pushcclosure(L, exec_start, 1);
  // Works on the closure at the top before it is set, which is why set_closure, doing both at
  // once, is not used.
  make_async_function(L);
  lua_setfield(L, drovik, "exec");
}

void install_on(lua_State* L, int drovik, std::shared_ptr<Registry> registry) {
  set_closure(L, drovik, "on", on_fn, std::move(registry));
}

void install_bind(lua_State* L, int drovik, std::shared_ptr<Registry> registry) {
  set_closure(L, drovik, "bind", bind_fn, std::move(registry));
}

LuaResult<void> register_bind(lua_State* L, Registry& registry, std::string_view chord, int value) {
  value = runtime::absolute_index(L, value);
  const int type = lua_type(L, value);
  if (type != LUA_TFUNCTION && type != LUA_TSTRING)
    return std::unexpected(LuaError::runtime(fmt::format("drovik.bind: handler must be a function or command string, got {}",
                                                         runtime::type_name(runtime::type_of(L, value)))));
  // The built-in key names win; the layout is asked only for names they lack.
  auto resolved = config::resolve_keybinding_str(chord, config::KeyMap{});
  // Tried after any failure of the first attempt, so the error reported below is the one of this
  // second try.
  if (!resolved) resolved = config::resolve_keybinding_str(chord, config::process_keymap());
  if (!resolved) return std::unexpected(LuaError::runtime(fmt::format("drovik.bind: {}", resolved.error().display())));
  if (registry.binds.size() >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(LuaError::runtime("drovik.bind: too many binds"));
  // From here nothing is refused, so a bad chord leaves no reference behind.
  registry.binds.push_back(keep(L, value));
  // Taken after the push, so ids start at 1: the bind with id 1 is binds[0].
  const auto id = static_cast<std::uint32_t>(registry.binds.size());
  registry.keys.push_back(platform::input::LuaKeybind{resolved->first, resolved->second, id});
  return {};
}

}  // namespace drovik::lua::api
