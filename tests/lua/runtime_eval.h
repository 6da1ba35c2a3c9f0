#pragma once
// A runtime built from a script text, and the text a Lua expression gives in it.

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lua/loaded_script.h"
#include "lua_runtime/call.h"

namespace drovik::lua {

// A world access whose requests nobody answers.
inline std::shared_ptr<world::DispatchWorld> no_world() {
  return std::make_shared<world::DispatchWorld>(world::WorldAccess{util::channel<world::WorldRequest>().first,
                                                                   util::channel<world::StoreRequest>().first},
                                                std::make_shared<std::atomic<std::uint64_t>>(0));
}

// The text (tostring) `expr` gives in a runtime built from `source`.
inline std::string eval(const std::string& source, const char* expr) {
  auto rt = LuaRuntime::from_source(source, no_world());
  EXPECT_TRUE(rt) << (rt ? "" : rt.error().display());
  if (!rt) return "";
  lua_State* L = (*rt)->state();
  EXPECT_TRUE(runtime::load(L, std::string("return tostring(") + expr + ")", "=eval"));
  EXPECT_TRUE(runtime::call(L, 0, 1));
  std::string out = lua_tostring(L, -1);
  lua_pop(L, 1);
  return out;
}

}  // namespace drovik::lua
