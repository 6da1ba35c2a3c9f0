#pragma once
// The command functions of the drovik table: drovik.run (also drovik.command), the tables
// drovik.window, drovik.workspace and drovik.mouse, and the plain verbs showmenu, hidemenu, quit,
// restart and print_state. Each builds one command, queues it through the command sink and
// returns the sink's answer; a bad argument raises an error and queues nothing.

#include <optional>

#include <lua.hpp>

#include "lua/shared.h"
#include "lua_runtime/error.h"
#include "types/commands.h"

namespace drovik::lua::shared {

// The options of the functions that take a target: { direction = ..., number = ..., follow = ... }.
// A value that is not a table stands for { direction = value }.
struct Opts {
  // Both read as a direction name or a window number counted from 1.
  std::optional<types::commands::Direction> direction;
  std::optional<types::commands::Direction> number;
  std::optional<bool> follow;

  // The options at `index`: nothing when nil or absent.
  static runtime::LuaResult<Opts> read(lua_State* L, int index);
};

// The options of the resize functions: { direction = 'grow' | 'shrink' }, or the word alone.
struct ResizeOpts {
  std::optional<types::commands::ResizeDirection> direction;

  static runtime::LuaResult<ResizeOpts> read(lua_State* L, int index);
};

// The command a script value stands for: a string of command words, a list of words (numbers
// become their decimal text), or a command table read by the script reader of commands.
runtime::LuaResult<types::commands::Command> to_command(lua_State* L, int index);

// Pushes a function that queues a copy of `command` on every call, whatever its arguments.
// Runs where a Lua error is caught.
void verb(lua_State* L, const CommandSink& sink, types::commands::Command command);

// Pushes the drovik.workspace table. Runs where a Lua error is caught.
void workspace_table(lua_State* L, const CommandSink& sink);

// Sets run, command, window, workspace, mouse, showmenu, hidemenu, quit, restart and print_state
// on the table at `drovik` (an absolute index), in that order. Runs where a Lua error is caught.
void install_commands(lua_State* L, int drovik, const CommandSink& sink);

}  // namespace drovik::lua::shared
