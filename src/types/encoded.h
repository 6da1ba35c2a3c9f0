#pragma once
// Payloads whose models belong to the window-set model and to the state and script-state
// documents. Until those modules provide their types, commands and wire messages carry each
// such payload as the one encoded MessagePack value it arrived as: read whole within the message's
// depth budget, written back byte for byte. Each alias is replaced by its model's type, which then
// brings its own msgpack_read, msgpack_write and debug_fmt.

#include "types/msgpack/forms.h"

namespace drovik::types {

// One layout edit of a window set (an element of the `layout` and `WindowSetApply` lists).
using LayoutOp = msgpack::RawValue;

// The window set of the `WindowSet` answer.
using WindowSetPayload = msgpack::RawValue;

// The kind of a state query.
using StateQueryKind = msgpack::RawValue;

// The answer to a state query.
using QueryPayload = msgpack::RawValue;

// A read or write of the script-state store, and its answer.
using ScriptStateRequest = msgpack::RawValue;
using ScriptStateResponse = msgpack::RawValue;

}  // namespace drovik::types
