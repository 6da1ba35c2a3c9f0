/*
 * Turns the session record into JSON text and back. The overloads hand plain records to the
 * field-by-field helpers and the variant holders to the tagged ones; to_text and from_text start
 * at the root, and the nested types are handled by their own overloads or record descriptions.
 */
#include "ecs/state/record.h"

namespace drovik::platform::process {

namespace {
// The record form that reads and writes a process serial number.
struct PsnFields {
  // The member names given in record_fields are the keys in the file, so changing them changes the
  // format.
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  static constexpr std::string_view record_name = "ProcessSerialNumber";
  static constexpr auto record_fields =
      std::tuple{types::field("high", &PsnFields::high), types::field("low", &PsnFields::low)};
};
}  // namespace

void json_write(types::json::TextWriter& w, const ProcessSerialNumber& psn) {
  types::json_write_record(w, PsnFields{psn.high, psn.low});
}

types::json::DecodeResult<void> json_read(types::json::TextReader& r, ProcessSerialNumber& out) {
  // Read into a temporary first, so `out` keeps its old value when decoding fails.
  PsnFields fields;
  if (auto v = types::json_read_record(r, fields); !v) return v;
  out = ProcessSerialNumber{fields.high, fields.low};
  return {};
}

}  // namespace drovik::platform::process

namespace drovik::ecs::state {

// Passes the variant inside, so the wrapping struct adds no level of its own to the JSON.
void json_write(types::json::TextWriter& w, const SavedColumn& column) { types::json_write_tagged(w, column.value); }
void json_write(types::json::TextWriter& w, const SavedStackItem& item) { types::json_write_tagged(w, item.value); }
void json_write(types::json::TextWriter& w, const SavedWindow& window) { types::json_write_record(w, window); }
void json_write(types::json::TextWriter& w, const SavedRect& rect) { types::json_write_record(w, rect); }
void json_write(types::json::TextWriter& w, const SavedStrip& strip) { types::json_write_record(w, strip); }
void json_write(types::json::TextWriter& w, const SavedWorkspace& workspace) {
  types::json_write_record(w, workspace);
}
void json_write(types::json::TextWriter& w, const SavedDisplay& display) { types::json_write_record(w, display); }

// Counterpart of the tagged writer: the variant's name in the text selects which alternative is
// filled.
types::json::DecodeResult<void> json_read(types::json::TextReader& r, SavedColumn& out) {
  return types::json_read_tagged(r, out.value);
}
types::json::DecodeResult<void> json_read(types::json::TextReader& r, SavedStackItem& out) {
  return types::json_read_tagged(r, out.value);
}

std::string DrovikState::to_text() const {
  std::string out;
  types::json::TextWriter w(out, 2);
  types::json_write_record(w, *this);
  return out;
}

types::json::DecodeResult<DrovikState> DrovikState::from_text(std::string_view text) {
  // The record's own nesting, down to a window in a tabbed stack row, stays well below this limit.
  return types::read_json_text<DrovikState>(text, kStateDepth);
}

}  // namespace drovik::ecs::state
