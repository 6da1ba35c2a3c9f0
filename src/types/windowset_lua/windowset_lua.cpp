#include "types/windowset_lua/windowset_lua.h"

#include <new>
#include <utility>

#include "lua_runtime/call.h"
#include "types/windowset_lua/methods.h"

namespace drovik::types::windowset_lua {
namespace {

// The registry key of the metatable: this object's address.
const char kMetatableKey = 0;

struct Box {
  windowset::WindowSet set;
  // Cleared by the finaliser; a userdata brought back to life afterwards holds nothing.
  bool alive = true;
};

int finalize(lua_State* L) {
  auto* box = static_cast<Box*>(lua_touserdata(L, 1));
  if (box != nullptr && box->alive) {
    box->alive = false;
    box->set.~WindowSet();
  }
  return 0;
}

Box* box_at(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || lua_getmetatable(L, index) == 0) return nullptr;
  lua_pushlightuserdata(L, const_cast<char*>(&kMetatableKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  const bool ours = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return ours ? static_cast<Box*>(lua_touserdata(L, index)) : nullptr;
}

}  // namespace

void push_metatable(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&kMetatableKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_isnil(L, -1)) return;
  lua_pop(L, 1);
  lua_createtable(L, 0, 3);
  lua_pushcfunction(L, finalize);
  lua_setfield(L, -2, "__gc");
  lua_pushliteral(L, "WindowSet");
  lua_setfield(L, -2, "__name");
  // The methods live in a table of their own, so that a script reaches them and not __gc.
  push_methods(L);
  lua_setfield(L, -2, "__index");
  lua_pushlightuserdata(L, const_cast<char*>(&kMetatableKey));
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

void push(lua_State* L, windowset::WindowSet set) {
  push_metatable(L);
  void* memory = lua_newuserdata(L, sizeof(Box));
  // Nothing below raises: the box is built and its metatable set before any allocation.
  new (memory) Box{std::move(set), true};
  lua_pushvalue(L, -2);
  lua_setmetatable(L, -2);
  lua_remove(L, -2);
}

lua::runtime::LuaResult<void> create(lua_State* L, windowset::WindowSet set) {
  int ref = LUA_NOREF;
  auto made = lua::runtime::protect(L, 0, [&](lua_State* S) {
    push(S, std::move(set));
    ref = luaL_ref(S, LUA_REGISTRYINDEX);
  });
  if (!made) return made;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  return {};
}

bool is_window_set(lua_State* L, int index) { return box_at(L, index) != nullptr; }

const windowset::WindowSet* borrow(lua_State* L, int index) {
  Box* box = box_at(L, index);
  return box != nullptr && box->alive ? &box->set : nullptr;
}

}  // namespace drovik::types::windowset_lua
