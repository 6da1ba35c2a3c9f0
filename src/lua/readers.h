#pragma once
// Commands, their arguments, layout operations and frames read from script values, on the
// reading engine's Lua source (config/lua_source.h), so that they take the same kinds and give
// the same messages as every other script table the system reads.
//
// Enumerations are written by name: a variant without data as its name alone, one with data as a
// table with the single entry {name = data}; data of several values as a list of exactly that
// many, named fields as a table with every field. A `Direction` is a name or a window number
// counted from 1. Numbers are whole where the type is whole (12.0 is 12; 12.5 and -0.0 are not).

#include <optional>

#include <lua.hpp>

#include "config/lua_source.h"
#include "config/source.h"
#include "lua_runtime/call.h"
#include "lua_runtime/error.h"
#include "lua_runtime/value.h"
#include "types/commands.h"
#include "types/windowset/layout_op.h"

namespace drovik::lua::readers {

using config::ReadResult;
using config::SourceValue;

ReadResult<types::commands::Command> read_command(const SourceValue& value);
ReadResult<types::commands::Operation> read_operation(const SourceValue& value);
// A name ("east"), or a whole number N of 1 or more as Nth(N - 1): 0 and below fail with
// "window numbers start at 1", other values with
// "data did not match any variant of untagged enum Repr".
ReadResult<types::commands::Direction> read_direction(const SourceValue& value);
ReadResult<types::commands::ResizeDirection> read_resize_direction(const SourceValue& value);
ReadResult<types::commands::MoveFocus> read_move_focus(const SourceValue& value);
ReadResult<types::commands::MouseMove> read_mouse_move(const SourceValue& value);
ReadResult<types::windowset::LayoutOp> read_layout_op(const SourceValue& value);
ReadResult<types::windowset::Frame> read_frame(const SourceValue& value);

// Reads the Lua value at `index` with `read`; a failure becomes a deserialize error carrying the
// reader's message. Lua errors met on the way (no room on the stack) are returned as they are.
template <class T>
runtime::LuaResult<T> from_lua(lua_State* L, int index, ReadResult<T> (*read)(const SourceValue&)) {
  lua_pushvalue(L, runtime::absolute_index(L, index));
  std::optional<ReadResult<T>> got;
  auto ran = runtime::protect(L, 1, [&](lua_State* S) { got = config::read_lua_value(S, 1, read); });
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (!*got) return std::unexpected(runtime::LuaError::deserialize(std::move(got->error().message)));
  return std::move(**got);
}

}  // namespace drovik::lua::readers
