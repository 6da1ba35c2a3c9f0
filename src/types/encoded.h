#pragma once
// The payloads of commands and wire messages whose models live in other modules. The window-set
// model's payloads are not built yet: until they are, commands and wire messages carry each of
// them as the one encoded MessagePack value it arrived as (read whole within the message's depth
// budget, written back byte for byte); its model's type then replaces the alias, bringing its own
// msgpack_read, msgpack_write and debug_fmt.

#include "types/msgpack/forms.h"
#include "types/script_state.h"
#include "types/state.h"

namespace drovik::types {

// One layout edit of a window set (an element of the `layout` and `WindowSetApply` lists).
using LayoutOp = msgpack::RawValue;

// The window set of the `WindowSet` answer.
using WindowSetPayload = msgpack::RawValue;

// The kind of a state query, and its answer.
using StateQueryKind = state::StateQueryKind;
using QueryPayload = state::QueryPayload;

// A read or write of the script-state store, and its answer.
using ScriptStateRequest = script_state::ScriptStateRequest;
using ScriptStateResponse = script_state::ScriptStateResponse;

}  // namespace drovik::types
