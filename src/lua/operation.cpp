/*
 * Lets a script function wait for C++ work without yielding from C. The Lua wrapper calls the
 * start function, yields the token it returns, and drive() awaits the operation behind that token.
 * complete() stores the outcome and schedules the waiters; drive() then resumes the coroutine, and
 * finish delivers the stored outcome as results or an error.
 */
#include "lua/operation.h"

#include <string>

#include "lua_runtime/call.h"

namespace drovik::lua {
namespace {


// The Lua half of every async function; its upvalues come as arguments of this chunk.
constexpr std::string_view kWrapper = R"(
local start, finish, isyieldable, yield, err = ...
return function(...)
  if not isyieldable() then err("attempt to yield across C-call boundary", 0) end
  local token = start(...)
  yield(token)
  return finish(token)
end
)";

// Its address is the registry key under which the compiled wrapper is cached; the value is not
// read.
const char kWrapperKey = 0;

int finish(lua_State* L) {
  return runtime::cpp_function(L, [](lua_State* S) -> runtime::LuaResult<int> {
    std::shared_ptr<Operation> op = operation_at(S, 1);
    if (!op) return std::unexpected(runtime::LuaError::runtime("not an operation token"));
    if (!op->done())
      return std::unexpected(runtime::LuaError::runtime("an async drovik function was resumed before its answer"));
    return op->deliver(S);
  });
}

}  // namespace

void Operation::complete(Deliver deliver) {
  if (done()) return;
  // Stored before the waiters are scheduled, since done() tests deliver_. Waiters are queued
  // rather than resumed here, so complete() returns before they run.
  deliver_ = std::move(deliver);
  std::vector<std::coroutine_handle<>> waiters = std::move(waiters_);
  waiters_.clear();
  executor::Executor* const ex = executor::Executor::current();
  if (ex == nullptr) return;
  for (const std::coroutine_handle<> waiter : waiters) ex->schedule(waiter);
}

runtime::LuaResult<int> Operation::deliver(lua_State* L) {
  if (delivered_) return std::unexpected(runtime::LuaError::runtime("operation already finished"));
  // Set before the call, so an outcome that fails is used up as well.
  delivered_ = true;
  return deliver_(L);
}

void push_operation(lua_State* L, std::shared_ptr<Operation> op) { Holder<Operation>::push(L, std::move(op)); }

std::shared_ptr<Operation> operation_at(lua_State* L, int index) { return Holder<Operation>::shared(L, index); }

void make_async_function(lua_State* L) {
  const int start = lua_gettop(L);
  lua_pushlightuserdata(L, const_cast<char*>(&kWrapperKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    if (luaL_loadbuffer(L, kWrapper.data(), kWrapper.size(), "=drovik async") != 0) lua_error(L);
    lua_pushlightuserdata(L, const_cast<char*>(&kWrapperKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  lua_pushvalue(L, start);
  lua_pushcfunction(L, finish);
  lua_getglobal(L, "coroutine");
  lua_getfield(L, -1, "isyieldable");
  lua_getfield(L, -2, "yield");
  // Removes the coroutine table from beneath its two functions, leaving the five arguments in the
  // order the chunk unpacks them.
  lua_remove(L, -3);
  lua_getglobal(L, "error");
  lua_call(L, 5, 1);
  lua_remove(L, start);
}

executor::Async<bool> drive(lua_State* co, int nargs) {
  for (;;) {
    const int status = lua_resume(co, nargs);
    if (status == 0) {
      // The first result, or nil.
      const int results = lua_gettop(co);
      if (results == 0) lua_pushnil(co);
      else if (results > 1) lua_settop(co, 1);
      co_return true;
    }
    if (status != LUA_YIELD) co_return false;
    std::shared_ptr<Operation> op = lua_gettop(co) >= 1 ? operation_at(co, -1) : nullptr;
    // Clears the token before the next resume; `op` keeps the operation alive meanwhile.
    lua_settop(co, 0);
    if (!op) {
      // A bare coroutine.yield in a handler: there is nobody to yield to.
      lua_pushliteral(co, "attempt to yield from outside a coroutine");
      co_return false;
    }
    co_await op->wait();
    // The wrapper ignores what yield returns and passes its own token to finish, so nothing is
    // handed back.
    nargs = 0;
  }
}

}  // namespace drovik::lua
