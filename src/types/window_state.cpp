/*
 * Gives Frame and WindowState their MessagePack, JSON and diagnostic forms through the generic
 * record helpers, driven by each type's record_fields.
 */
#include "types/window_state.h"

#include <nlohmann/json.hpp>

#include "types/record_json.h"
#include "util/debug.h"

namespace drovik::types::state {

void msgpack_write(msgpack::Writer& w, const Frame& frame) { msgpack_write_record(w, frame); }
void msgpack_write(msgpack::Writer& w, const WindowState& window) { msgpack_write_record(w, window); }

// The bytes 0, 25, 80, 60, 7 give x 0, y 25, width 80, height 60.
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Frame& out) {
  // A frame given as bytes takes its fields from the first four; the rest are ignored.
  return msgpack_read_record(r, out, msgpack::BinForm::Prefix);
}

// No byte-string form is requested here: a window has text fields, which single bytes cannot fill.
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, WindowState& out) { return msgpack_read_record(r, out); }

void to_json(nlohmann::json& j, const Frame& frame) { record_to_json(j, frame); }
void to_json(nlohmann::json& j, const WindowState& window) { record_to_json(j, window); }

// Text keeps field order, so a window starts with window_id, while its JSON value starts with
// app_name.
void json_write(json::TextWriter& w, const Frame& frame) { json_write_record(w, frame); }
void json_write(json::TextWriter& w, const WindowState& window) { json_write_record(w, window); }

void debug_fmt(util::DebugWriter& w, const Frame& frame) { debug_record(w, frame); }
void debug_fmt(util::DebugWriter& w, const WindowState& window) { debug_record(w, window); }

}  // namespace drovik::types::state
