/*
 * Gives scripts the world's state as JSON text or Lua tables, and lets them edit the window set.
 * Each script function is a small Lua chunk around C functions: a check that refuses bad calls at
 * once, and an async fetch that spawns a task, waits on dispatch and completes an Operation. The
 * reply becomes Lua values only when that operation is delivered, on the handler's own coroutine.
 * For drovik.windows a further finish step queues the edits in the outbox. The C functions of one
 * chunk share their captured state through an upvalue.
 */
#include "lua/query_api.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lua/api.h"
#include "lua/operation.h"
#include "lua_runtime/call.h"
#include "lua_runtime/value.h"
#include "types/json/json_text.h"
#include "types/windowset_lua/windowset_lua.h"

namespace drovik::lua::api {
namespace {

using runtime::LuaError;
using runtime::LuaResult;
using types::state::QueryState;
using types::state::StateQueryKind;

// What one query function captured.
struct QueryFunction {
  std::shared_ptr<world::DispatchWorld> dispatch;
  // When set, this kind wins over the script's argument; when empty, the argument chooses, and a
  // missing one means the full state.
  std::optional<StateQueryKind> fixed;
  // Text delivers one JSON string; Table delivers nested Lua values.
  QueryForm form = QueryForm::Text;
};

// What drovik.windows captured.
struct WindowsFunction {
  // Used by the finish step alone, to queue the layout command.
  std::shared_ptr<Outbox> outbox;
  std::shared_ptr<world::DispatchWorld> dispatch;
};

// The Lua half of each query function: the refusals that need no answer come first, so that a
// bad kind or a call outside a handler fails at once, before the wait that only a handler can do.
constexpr std::string_view kQueryChunk = R"(
local check, fetch = ...
return function(kind)
  return fetch(check(kind))
end
)";

// drovik.windows calls its function as a plain Lua call on the caller's coroutine: the function
// may wait for the world itself, and its errors reach the caller as they were raised.
constexpr std::string_view kWindowsChunk = R"(
local check, fetch, finish = ...
return function(fn)
  check(fn)
  return finish((fn(fetch())))
end
)";

// The prefix is the same for the whole query family, so an error from drovik.query_active also
// begins with "drovik.query: ".
LuaError query_error(std::string_view text) { return LuaError::runtime(fmt::format("drovik.query: {}", text)); }

std::string kind_list() {
  std::string out;
  for (const std::string_view name : types::state::kQueryKindNames) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// The position in kQueryKindNames is cast straight to the enum, so the names must stay in the
// enum's order. The match is exact, including case.
std::optional<StateQueryKind> parse_kind(std::string_view text) {
  for (std::size_t i = 0; i < types::state::kQueryKindNames.size(); ++i)
    if (types::state::kQueryKindNames[i] == text) return static_cast<StateQueryKind>(i);
  return std::nullopt;
}

// Starts the task `wait(op)` gives on the running executor and pushes the token of `op`; fails
// with `gone` when no executor runs.
template <class Wait>
LuaResult<int> start_operation(lua_State* L, LuaError gone, Wait wait) {
  executor::Executor* const ex = executor::Executor::current();
  if (ex == nullptr) return std::unexpected(std::move(gone));
  // Shared by the task, which completes it, and the token, which delivers it. Either may go first:
  // the task can still complete an operation whose token was collected.
  auto op = std::make_shared<Operation>();
  // spawn only queues the task, so the token is on the stack before the operation can complete.
  ex->spawn(wait(op));
  push_operation(L, std::move(op));
  return 1;
}

// check(kind) -> the kind's index.
int query_check(lua_State* L) {
  // Checks run from the argument to the world: a kind that is no string, then an unknown kind,
  // then the refusal by dispatch. A misspelt kind is therefore reported even where the query would
  // be refused anyway.
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    const QueryFunction& fn = *Holder<QueryFunction>::get(S, lua_upvalueindex(1));
    std::optional<std::string> text;
    if (!lua_isnoneornil(S, 1)) {
      auto converted = string_arg(S, 1, "drovik.query", "kind");
      if (!converted) return std::unexpected(converted.error());
      text = std::move(*converted);
    }
    StateQueryKind kind = StateQueryKind::State;
    // The argument has been converted by now even if it goes unused: drovik.query_active("state")
    // still answers with the active document, while an argument that cannot be converted fails.
    if (fn.fixed) {
      kind = *fn.fixed;
    } else if (text) {
      const auto parsed = parse_kind(*text);
      if (!parsed)
        return std::unexpected(query_error(fmt::format("unknown kind '{}'; expected one of {}", *text, kind_list())));
      kind = *parsed;
    }
    if (auto refused = fn.dispatch->refuse("drovik.query")) return std::unexpected(query_error(*refused));
    // Travels through the Lua chunk as a plain integer, which query_fetch casts back to the enum.
    lua_pushinteger(S, static_cast<lua_Integer>(kind));
    return 1;
  });
}

// The parameters are taken by value because this frame outlives the C call that spawned it.
executor::Async<executor::Unit> await_query(std::shared_ptr<Operation> op, std::shared_ptr<world::DispatchWorld> dispatch,
                                            StateQueryKind kind, QueryForm form) {
  world::StateReply reply = co_await dispatch->query_state();
  // A failed reply completes the operation too; otherwise the handler would wait for good. The
  // error is raised later, when the wrapper calls finish.
  op->complete([reply = std::move(reply), kind, form](lua_State* L) -> LuaResult<int> {
    if (!reply) return std::unexpected(query_error(reply.error()));
    // Made from the snapshot on each call: the snapshot is shared, the document is not.
    LuaResult<void> pushed;
    if (form == QueryForm::Text) {
      const std::string text = document_text(**reply, kind);
      // The push can raise, for instance when memory runs out. Catching that here turns it into a
      // result, so that `text` is destroyed in the normal way.
      pushed = runtime::push_protected(L, [&](lua_State* S) { lua_pushlstring(S, text.data(), text.size()); });
    } else {
      const nlohmann::json value = document_value(**reply, kind);
      pushed = runtime::push_protected(L, [&](lua_State* S) { push_json(S, value); });
    }
    if (!pushed) return std::unexpected(pushed.error());
    return 1;
  });
  co_return executor::Unit{};
}

// fetch(kind index) -> the token of the wait for the snapshot.
int query_fetch(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    const QueryFunction& fn = *Holder<QueryFunction>::get(S, lua_upvalueindex(1));
    // There is no range check: the chunk passes on exactly what query_check returned.
    const auto kind = static_cast<StateQueryKind>(lua_tointeger(S, 1));
    // The lambda's references are used only while start_operation runs; await_query copies what it
    // needs into its own frame.
    return start_operation(S, query_error(world::kShuttingDown), [&](std::shared_ptr<Operation> op) {
      return await_query(std::move(op), fn.dispatch, kind, fn.form);
    });
  });
}

// check(fn): the argument, then the refusal outside a handler, which names the window set.
int windows_check(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    // The type comes first, so a wrong argument is reported as such even outside a handler.
    // Success returns no values, as the chunk ignores them.
    if (lua_type(S, 1) != LUA_TFUNCTION)
      return std::unexpected(LuaError::runtime(
          fmt::format("drovik.windows: expected a function, got {}", runtime::type_name(runtime::type_of(S, 1)))));
    const WindowsFunction& fn = *Holder<WindowsFunction>::get(S, lua_upvalueindex(1));
    if (auto refused = fn.dispatch->refuse("the window set")) return std::unexpected(LuaError::runtime(*refused));
    return 0;
  });
}

executor::Async<executor::Unit> await_window_set(std::shared_ptr<Operation> op,
                                                 std::shared_ptr<world::DispatchWorld> dispatch) {
  world::WindowSetReply reply = co_await dispatch->layout();
  // The snapshot is held in the closure, and the userdata is created on the thread that calls
  // finish.
  op->complete([reply = std::move(reply)](lua_State* L) -> LuaResult<int> {
    if (!reply) return std::unexpected(LuaError::runtime(reply.error()));
    // A copy of its own, starting from whatever edits the snapshot records.
    auto made = types::windowset_lua::create(L, **reply);
    if (!made) return std::unexpected(made.error());
    return 1;
  });
  co_return executor::Unit{};
}

// fetch() -> the token of the wait for the window set.
int windows_fetch(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    const WindowsFunction& fn = *Holder<WindowsFunction>::get(S, lua_upvalueindex(1));
    return start_operation(S, LuaError::runtime(std::string(world::kShuttingDown)),
                           [&](std::shared_ptr<Operation> op) { return await_window_set(std::move(op), fn.dispatch); });
  });
}

// finish(result) -> whether a layout command was queued.
int windows_finish(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> LuaResult<int> {
    const runtime::Type type = runtime::type_of(S, 1);
    // The chunk's extra parentheses cut the function's results to one, so a function that returns
    // nothing arrives here as nil and queues nothing.
    if (type == runtime::Type::Nil) {
      lua_pushboolean(S, 0);
      return 1;
    }
    if (type != runtime::Type::UserData)
      return std::unexpected(LuaError::runtime(
          fmt::format("drovik.windows: expected a window set back, got {}", runtime::type_name(type))));
    const types::windowset::WindowSet* set = types::windowset_lua::borrow(S, 1);
    if (set == nullptr)
      return std::unexpected(
          LuaError::runtime("drovik.windows: expected a window set back, got a userdata that is not a window set"));
    std::vector<types::windowset::LayoutOp> ops = set->ops();
    // An unchanged set gives false and no command, so a script can tell whether its edits had an
    // effect.
    if (ops.empty()) {
      lua_pushboolean(S, 0);
      return 1;
    }
    // The edits travel as one command: a set with three recorded ops adds a single Layout holding
    // those three, in order.
    Holder<WindowsFunction>::get(S, lua_upvalueindex(1))
        ->outbox->commands.push_back(types::commands::Command::Layout{std::move(ops)});
    lua_pushboolean(S, 1);
    return 1;
  });
}

template <class T>
void push_closure(lua_State* L, lua_CFunction fn, std::shared_ptr<T> captured) {
  // Each closure gets its own holder userdata as upvalue 1, while the captured object is shared.
  // It lives as long as a closure or a running call still refers to it.
  Holder<T>::push(L, std::move(captured));
  lua_pushcclosure(L, fn, 1);
}

void load_chunk(lua_State* L, std::string_view chunk, const char* name) {
  // Success leaves the compiled chunk on the stack, beneath the arguments its caller pushes next.
  // A compile error is raised with the message luaL_loadbuffer left there.
  if (luaL_loadbuffer(L, chunk.data(), chunk.size(), name) != 0) lua_error(L);
}

}  // namespace

std::string document_text(const QueryState& state, StateQueryKind kind) {
  switch (kind) {
    case StateQueryKind::VirtualWorkspaces: return types::json::compact_text(state.virtual_workspaces);
    case StateQueryKind::Active: return types::json::compact_text(state.active);
    // Written element by element because on_screen() yields pointers to windows; each is
    // dereferenced into the array. With no windows the result is "[]".
    case StateQueryKind::OnScreen: {
      std::string out;
      types::json::TextWriter w(out);
      w.begin_array();
      for (const types::state::WindowState* window : state.on_screen()) json_write(w, *window);
      w.end_array();
      return out;
    }
    // Leaves the switch for the shared return, which also answers for a value outside the enum
    // with the full state.
    case StateQueryKind::State: break;
  }
  return types::json::compact_text(state);
}

// Must choose the same part of the state for each kind as document_text does, so that the text and
// table forms of a query agree.
nlohmann::json document_value(const QueryState& state, StateQueryKind kind) {
  switch (kind) {
    case StateQueryKind::VirtualWorkspaces: return nlohmann::json(state.virtual_workspaces);
    case StateQueryKind::Active: return nlohmann::json(state.active);
    case StateQueryKind::OnScreen: {
      nlohmann::json out = nlohmann::json::array();
      for (const types::state::WindowState* window : state.on_screen()) out.push_back(nlohmann::json(*window));
      return out;
    }
    case StateQueryKind::State: break;
  }
  return nlohmann::json(state);
}

// Leaves exactly one value on the stack whatever the type, and the recursion relies on it: the
// table being filled must lie at a known depth below each pushed child.
void push_json(lua_State* L, const nlohmann::json& value) {
  // Only references and trivially destructible iterators live across the Lua calls here, which
  // may raise.
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      const auto& members = value.get_ref<const nlohmann::json::object_t&>();
      // The member count is only a size hint that spares rehashing while the table fills.
      lua_createtable(L, 0, static_cast<int>(members.size()));
      for (const auto& member : members) {
        lua_pushlstring(L, member.first.data(), member.first.size());
        push_json(L, member.second);
        // The stack is table, key, value here, so -3 is the table; rawset pops the other two.
        lua_rawset(L, -3);
      }
      return;
    }
    case nlohmann::json::value_t::array: {
      const auto& items = value.get_ref<const nlohmann::json::array_t&>();
      lua_createtable(L, static_cast<int>(items.size()), 0);
      // An empty Lua table does not show whether it was a list or an object, so arrays are marked
      // even when they have no items.
      runtime::mark_array(L, -1);
      int position = 0;
      for (const auto& item : items) {
        push_json(L, item);
        // Incremented before use because Lua lists start at 1: the first item goes to index 1.
        lua_rawseti(L, -2, ++position);
      }
      return;
    }
    case nlohmann::json::value_t::string: {
      const auto& text = value.get_ref<const nlohmann::json::string_t&>();
      lua_pushlstring(L, text.data(), text.size());
      return;
    }
    case nlohmann::json::value_t::boolean: lua_pushboolean(L, value.get<bool>() ? 1 : 0); return;
    // Lua numbers are normally doubles, so integers beyond 2^53 lose precision: 9007199254740993
    // arrives as 9007199254740992. The unsigned case below behaves alike.
    case nlohmann::json::value_t::number_integer:
      lua_pushnumber(L, static_cast<lua_Number>(value.get<std::int64_t>()));
      return;
    case nlohmann::json::value_t::number_unsigned:
      lua_pushnumber(L, static_cast<lua_Number>(value.get<std::uint64_t>()));
      return;
    case nlohmann::json::value_t::number_float: lua_pushnumber(L, value.get<double>()); return;
    // Uses push_null instead of a Lua nil, since storing nil in a table would make the member
    // disappear.
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded: runtime::push_null(L); return;
  }
  runtime::push_null(L);
}

void query_function(lua_State* L, std::shared_ptr<world::DispatchWorld> dispatch, std::optional<StateQueryKind> fixed,
                    QueryForm form) {
  auto captured = std::make_shared<QueryFunction>(QueryFunction{std::move(dispatch), fixed, form});
  // The chunk is loaded first, so that the two functions pushed after it become its arguments
  // `check` and `fetch`.
  load_chunk(L, kQueryChunk, "=drovik.query");
  push_closure(L, query_check, captured);
  push_closure(L, query_fetch, captured);
  // Replaces the fetch closure on top of the stack with its waiting wrapper; the check beneath it
  // stays a plain C function. The call then consumes the chunk and both, leaving the finished
  // function.
  make_async_function(L);
  lua_call(L, 2, 1);
}

void install_query(lua_State* L, int drovik, std::shared_ptr<world::DispatchWorld> dispatch) {
  struct Member {
    const char* name;
    std::optional<StateQueryKind> fixed;
    QueryForm form;
  };
  // An empty kind leaves the choice to the script's argument. "query" and "query_json" differ only
  // in form, and the other entries fix both kind and form.
  static constexpr Member kMembers[] = {
      {"query", std::nullopt, QueryForm::Text},
      {"query_json", std::nullopt, QueryForm::Table},
      {"query_state", StateQueryKind::State, QueryForm::Table},
      {"query_workspaces", StateQueryKind::VirtualWorkspaces, QueryForm::Table},
      {"query_active", StateQueryKind::Active, QueryForm::Table},
      {"query_on_screen", StateQueryKind::OnScreen, QueryForm::Table},
  };
  for (const Member& member : kMembers) {
    query_function(L, dispatch, member.fixed, member.form);
    // `drovik` must be an absolute index, because the new function lies on top of the stack at
    // this point.
    lua_setfield(L, drovik, member.name);
  }
}

void install_windows(lua_State* L, int drovik, std::shared_ptr<Outbox> outbox,
                     std::shared_ptr<world::DispatchWorld> dispatch) {
  auto captured = std::make_shared<WindowsFunction>(WindowsFunction{std::move(outbox), std::move(dispatch)});
  load_chunk(L, kWindowsChunk, "=drovik.windows");
  push_closure(L, windows_check, captured);
  push_closure(L, windows_fetch, captured);
  // Only fetch waits, so it alone is wrapped. The script's function runs between fetch and finish
  // as ordinary Lua, and no command is queued if it raises an error.
  make_async_function(L);
  push_closure(L, windows_finish, captured);
  lua_call(L, 3, 1);
  lua_setfield(L, drovik, "windows");
}

}  // namespace drovik::lua::api
