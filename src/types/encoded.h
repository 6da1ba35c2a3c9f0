#pragma once
// The payloads of commands and wire messages whose models live in other modules, each bringing
// its own msgpack_read, msgpack_write and debug_fmt.

#include "types/script_state.h"
#include "types/state.h"
#include "types/windowset/layout_op.h"
#include "types/windowset/window_set_msgpack.h"

namespace drovik::types {

// One layout edit of a window set (an element of the `layout` and `WindowSetApply` lists).
using LayoutOp = windowset::LayoutOp;

// The window set of the `WindowSet` answer.
using WindowSetPayload = windowset::WindowSet;

// The kind of a state query, and its answer.
using StateQueryKind = state::StateQueryKind;
using QueryPayload = state::QueryPayload;

// A read or write of the script-state store, and its answer.
using ScriptStateRequest = script_state::ScriptStateRequest;
using ScriptStateResponse = script_state::ScriptStateResponse;

}  // namespace drovik::types
