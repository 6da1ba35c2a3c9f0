#include "lua_runtime/state.h"

#include <utility>

#include "lua_runtime/call.h"

namespace drovik::lua::runtime {
namespace {

struct Library {
  const char* name;
  lua_CFunction open;
};

constexpr Library kLibraries[] = {
    {"_G", luaopen_base},   {LUA_TABLIBNAME, luaopen_table}, {LUA_IOLIBNAME, luaopen_io},
    {LUA_OSLIBNAME, luaopen_os}, {LUA_STRLIBNAME, luaopen_string}, {LUA_BITLIBNAME, luaopen_bit},
    {LUA_MATHLIBNAME, luaopen_math}, {LUA_DBLIBNAME, luaopen_debug}, {LUA_LOADLIBNAME, luaopen_package},
    {LUA_JITLIBNAME, luaopen_jit}, {LUA_FFILIBNAME, luaopen_ffi},
};

// Keeps the value on top of the stack in `table` under `name`, unless something is there already.
void keep_unless_set(lua_State* L, int table, const char* name) {
  lua_getfield(L, table, name);
  const bool set = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (set) return;
  lua_pushvalue(L, -1);
  lua_setfield(L, table, name);
}

// Opens each library and keeps it as a global and in package.loaded, as most openers do for
// themselves (ffi's does not). Runs protected: it allocates.
void open_libraries(lua_State* L) {
  for (const Library& library : kLibraries) {
    lua_pushcfunction(L, library.open);
    lua_pushstring(L, library.name);
    lua_call(L, 1, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_insert(L, -2);
    keep_unless_set(L, -2, library.name);
    keep_unless_set(L, LUA_GLOBALSINDEX, library.name);
    lua_pop(L, 2);
  }
}

}  // namespace

LuaResult<State> State::open() {
  lua_State* L = luaL_newstate();
  if (L == nullptr) return std::unexpected(LuaError::memory("not enough memory"));
  State state(L);
  if (auto opened = protect(L, 0, [](lua_State* s) { open_libraries(s); }); !opened) return std::unexpected(std::move(opened.error()));
  return state;
}

State::State(State&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

State& State::operator=(State&& other) noexcept {
  if (this != &other) {
    if (state_ != nullptr) lua_close(state_);
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}

State::~State() {
  if (state_ != nullptr) lua_close(state_);
}

}  // namespace drovik::lua::runtime
