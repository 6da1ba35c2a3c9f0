#pragma once
// Crossing between C++ and Lua. Two rules hold at every crossing: a Lua error never unwinds
// through C++ objects that need destructors, and a C++ exception never unwinds through Lua
// frames.
//
// - load() and call() run Lua code and return its error instead of raising it.
// - protect() runs C++ work that may meet a Lua error (an allocation, a metamethod, a finalizer)
//   and returns that error.
// - cpp_function() is the body of every C function we give to Lua: its C++ work runs in an inner
//   scope that catches every C++ exception, and the Lua error is raised only after that scope
//   has ended.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <lua.hpp>

#include "lua_runtime/error.h"

namespace drovik::lua::runtime {

// Compiles `chunk` into a function and pushes it; `name` names the chunk in Lua's messages.
// Nothing is pushed on failure.
LuaResult<void> load(lua_State* L, std::string_view chunk, const std::string& name);

// Calls the function that lies below the `nargs` values on top of the stack, with those values as
// arguments, leaving `nresults` results (LUA_MULTRET: all of them). On failure nothing is left
// and the error value becomes the error: a text is taken as it is, a number in Lua's own form,
// any other value as "(error object is a {type} value)".
LuaResult<void> call(lua_State* L, int nargs, int nresults);

// The same call, but a failure leaves the error value itself on top of the stack, so that it can
// be raised again as it was, and returns false.
bool call_keeping_error(lua_State* L, int nargs, int nresults);

namespace detail {

LuaResult<void> protect(lua_State* L, int nargs, void (*invoke)(void*, lua_State*), void* body);

// The error a C function raises, kept outside the frames that made it until it is raised.
void keep_error(const LuaError& error);
// The same for the C++ exception being handled; a Lua error in flight is thrown on.
void keep_current_exception();
// Raises the kept error in Lua; does not return.
int raise_kept_error(lua_State* L);

}  // namespace detail

// Runs body(L) where a Lua error is caught: the `nargs` values on top of the stack are popped and
// become the first values of the body's own frame (indexes 1 to nargs). A Lua error ends the body
// and is returned; a C++ exception thrown by the body is thrown on once the Lua frames are left.
// The body must not hold objects that need destructors across a Lua call that may raise.
template <class Body>
LuaResult<void> protect(lua_State* L, int nargs, Body&& body) {
  using Callable = std::remove_reference_t<Body>;
  return detail::protect(
      L, nargs, [](void* callable, lua_State* state) { (*static_cast<Callable*>(callable))(state); },
      const_cast<void*>(static_cast<const void*>(std::addressof(body))));
}

// Runs body(L), which pushes exactly one value, where a Lua error is caught, and pushes that
// value onto `L`; on failure nothing is pushed. The value leaves the body's frame through the
// registry, since that frame's stack goes when the body ends.
template <class Body>
LuaResult<void> push_protected(lua_State* L, Body&& body) {
  int ref = LUA_NOREF;
  auto made = protect(L, 0, [&](lua_State* S) {
    body(S);
    ref = luaL_ref(S, LUA_REGISTRYINDEX);
  });
  if (!made) return made;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  return {};
}

// The body of a C function: `body` (LuaResult<int>(lua_State*)) does the C++ work and gives the
// number of results it left on the stack, or the error to raise, which the script sees as its
// display text. A C++ exception becomes a raised error too ("memory error: not enough memory"
// for an allocation failure, else "runtime error: {what}"). Use it as
//   int f(lua_State* L) { return cpp_function(L, [](lua_State* L) -> LuaResult<int> { ... }); }
// The body reads the stack freely; whatever may raise while it holds objects that need
// destructors goes through protect() or call().
template <class Body>
int cpp_function(lua_State* L, Body&& body) {
  bool failed = false;
  int results = 0;
  {
    try {
      LuaResult<int> outcome = body(L);
      if (outcome) {
        results = *outcome;
      } else {
        failed = true;
        detail::keep_error(outcome.error());
      }
    } catch (...) {
      failed = true;
      detail::keep_current_exception();
    }
  }
  // Nothing of the body is left on this frame: raising here unwinds no C++ object.
  if (failed) return detail::raise_kept_error(L);
  return results;
}

}  // namespace drovik::lua::runtime
