#pragma once
// Members of the `drovik` table that this module installs: log, flash, exec, on and bind, and the
// bind registration that drovik.bind shares with drovik.setup.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "lua/exec_pool.h"
#include "lua/loaded_script.h"
#include "lua_runtime/error.h"

namespace drovik::lua::api {

// The exec pool of one runtime: empty until its first drovik.exec.
struct ExecPoolHandle {
  std::optional<util::Sender<exec_pool::ExecJob>> jobs;
};

// A string argument; a number is taken in its text form. The text must be UTF-8. The errors
// name `function` and `what` the argument is.
runtime::LuaResult<std::string> string_arg(lua_State* L, int index, std::string_view function, std::string_view what);

// Each sets its member on the table at `drovik` (an absolute index). They run where a Lua error
// is caught.
void install_log(lua_State* L, int drovik);
void install_flash(lua_State* L, int drovik, std::shared_ptr<Outbox> outbox);
void install_exec(lua_State* L, int drovik, std::shared_ptr<ExecPoolHandle> pool);
void install_on(lua_State* L, int drovik, std::shared_ptr<Registry> registry);
void install_bind(lua_State* L, int drovik, std::shared_ptr<Registry> registry);

// Registers the value at `value` (a function or a string) as a bind for `chord`: the chord is
// resolved with the built-in key names first, then with the keyboard layout's. Fails with
// "drovik.bind: ..." texts and adds nothing then.
runtime::LuaResult<void> register_bind(lua_State* L, Registry& registry, std::string_view chord, int value);

}  // namespace drovik::lua::api
