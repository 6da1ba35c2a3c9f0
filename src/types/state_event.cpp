/*
 * Hands each form of a state event to the generic tagged-variant helpers, which act on the
 * alternative that `value` holds.
 */
#include "types/state_event.h"

#include <nlohmann/json.hpp>

#include "types/record_json.h"
#include "util/debug.h"

namespace drovik::types::state {

void msgpack_write(msgpack::Writer& w, const StateEvent& event) { write_tagged(w, event.value); }

// A failed read leaves `out` unchanged, since read_tagged emplaces only a fully read alternative.
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, StateEvent& out) { return read_tagged(r, out.value); }

void to_json(nlohmann::json& j, const StateEvent& event) { j = tagged_record_json(event.value); }

void debug_fmt(util::DebugWriter& w, const StateEvent& event) { debug_tagged(w, event.value); }

}  // namespace drovik::types::state
