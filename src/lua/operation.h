#pragma once
// How a script function waits. An async function of the `drovik` table is a small Lua function:
// its C part starts the operation and gives back a token, `coroutine.yield` hands the token to
// the task driving the handler, which resumes the handler once the operation has ended, and a
// second C part turns the outcome into results or raises it. Nothing yields from C.
//
// The operation runs as a task of the executor, not of the handler: it always ends, and wakes
// whoever waits for it, whatever became of the handler that started it.

#include <coroutine>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "lua/executor.h"
#include "lua_runtime/error.h"

namespace drovik::lua {

// A shared_ptr kept in a Lua userdata, released by its finaliser. Each T gets its own
// metatable, so a holder of one type is never read as another.
template <class T>
struct Holder {
  static const char* key() {
    static const char k = 0;
    return &k;
  }
  static int finalize(lua_State* L) {
    auto* held = static_cast<std::shared_ptr<T>*>(lua_touserdata(L, 1));
    if (held != nullptr) std::exchange(*held, nullptr);
    return 0;
  }
  // Pushes the holder. Runs where a Lua error is caught.
  static void push(lua_State* L, std::shared_ptr<T> value) {
    void* memory = lua_newuserdata(L, sizeof(std::shared_ptr<T>));
    new (memory) std::shared_ptr<T>();
    lua_pushlightuserdata(L, const_cast<char*>(key()));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      lua_createtable(L, 0, 1);
      lua_pushcfunction(L, finalize);
      lua_setfield(L, -2, "__gc");
      lua_pushlightuserdata(L, const_cast<char*>(key()));
      lua_pushvalue(L, -2);
      lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_setmetatable(L, -2);
    *static_cast<std::shared_ptr<T>*>(memory) = std::move(value);
  }
  // The value held at `index`, or null when it is no holder of T.
  static T* get(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA || lua_getmetatable(L, index) == 0) return nullptr;
    lua_pushlightuserdata(L, const_cast<char*>(key()));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool ours = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    if (!ours) return nullptr;
    return static_cast<std::shared_ptr<T>*>(lua_touserdata(L, index))->get();
  }
  static std::shared_ptr<T> shared(lua_State* L, int index) {
    if (get(L, index) == nullptr) return nullptr;
    return *static_cast<std::shared_ptr<T>*>(lua_touserdata(L, index));
  }
};

// One operation a script function started.
class Operation {
 public:
  // Pushes the results onto the calling thread and gives their count, or the error to raise.
  using Deliver = std::move_only_function<runtime::LuaResult<int>(lua_State*)>;

  bool done() const { return deliver_ != nullptr; }

  // Ends the operation and makes every waiter runnable.
  void complete(Deliver deliver);

  // Hands the outcome over, once.
  runtime::LuaResult<int> deliver(lua_State* L);

  struct Awaiter {
    Operation& op;
    bool await_ready() const noexcept { return op.done(); }
    void await_suspend(std::coroutine_handle<> handle) { op.waiters_.push_back(handle); }
    void await_resume() const noexcept {}
  };
  Awaiter wait() { return Awaiter{*this}; }

 private:
  Deliver deliver_;
  bool delivered_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
};

// Pushes the token of `op` (what the C part of an async function returns). Runs where a Lua
// error is caught.
void push_operation(lua_State* L, std::shared_ptr<Operation> op);
std::shared_ptr<Operation> operation_at(lua_State* L, int index);

// Pops the C function `start` (which returns a token) and pushes the async Lua function around
// it. Outside a coroutine that can yield it fails at once with "attempt to yield across C-call
// boundary", before `start` runs. Runs where a Lua error is caught.
void make_async_function(lua_State* L);

// Resumes the handler coroutine `co` (its function and `nargs` arguments on its stack) until it
// returns or fails, waiting for each operation it yields. Success leaves its first result (or
// nil) on `co`; failure leaves the error value there.
executor::Async<bool> drive(lua_State* co, int nargs);

}  // namespace drovik::lua
