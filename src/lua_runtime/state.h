#pragma once
// An owned Lua state.

#include <lua.hpp>

#include "lua_runtime/error.h"

namespace drovik::lua::runtime {

class State {
 public:
  // A new state with every standard library open, in this order: base (with coroutine), table,
  // io, os, string, bit, math, debug, package, jit, ffi. Each is a global and can be required.
  static LuaResult<State> open();

  State(State&& other) noexcept;
  State& operator=(State&& other) noexcept;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Closes the state, which runs the finalizers of what it holds.
  ~State();

  lua_State* get() const { return state_; }

 private:
  explicit State(lua_State* state) : state_(state) {}

  lua_State* state_ = nullptr;
};

}  // namespace drovik::lua::runtime
