/*
 * Decides whether a conditional write may change the store, carries it out, and gives the store's
 * messages their MessagePack, JSON and diagnostic forms. The key and the precondition are checked
 * first; a storing write then has its value checked and the resulting content measured. The map is
 * touched after these checks, so a refusal needs no rollback. The form functions forward to the
 * shared record and tagged templates, which take their names from the descriptions in the header.
 */
#include "types/script_state.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "types/json/json.h"
#include "types/record_json.h"
#include "util/debug.h"

namespace drovik::types::script_state {

namespace {

// Why a value cannot go into the store: the store file must read every stored value back, and
// its reader has no form for a non-finite float and limits how deeply values nest.
std::optional<std::string> unstorable(const ScriptValue& value) {
  if (value.holds_non_finite()) return "a float that is not finite cannot be written as JSON";
  if (value.nesting() > script_value::kMaxNesting) return script_value::too_deeply_nested();
  return std::nullopt;
}

// Bytes of the content's compact JSON text once `key` holds `value`, written without building
// either the candidate content or its text.
std::size_t candidate_size(const ScriptState::Map& entries, std::string_view key, const ScriptValue& value) {
  // Must make the same writer calls as json_write() makes for a whole state, or the limit would be
  // measured against a different text.
  json::TextWriter w = json::TextWriter::counter();
  const auto member = [&](std::string_view name, const ScriptValue& v) {
    w.key(name);
    v.serialize(w);
  };
  w.begin_object();
  bool placed = false;
  for (const auto& [name, stored] : entries) {
    // Entries come in ascending order, so the new member goes before the first name not less than
    // `key`. With a and c stored, b is counted between them; writing c counts the new value and
    // skips the stored one.
    if (!placed && name >= key) {
      member(key, value);
      placed = true;
      if (name == key) continue;
    }
    member(name, stored);
  }
  if (!placed) member(key, value);
  w.end_object();
  return w.size();
}

}  // namespace

// The pointer refers into the map, so it dies when the key is removed.
const ScriptValue* ScriptState::find(std::string_view key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

std::expected<WriteOutcome, std::string> ScriptState::apply(const ScriptStateWrite& write) {
  const std::string& key = write.key;
  if (key.empty()) return std::unexpected("key must not be empty");
  if (key.size() > kMaxKeyBytes) {
    return std::unexpected(fmt::format("key is {} bytes, over the {} byte limit", key.size(), kMaxKeyBytes));
  }

  const auto current = entries_.find(key);
  const ScriptValue* stored = current == entries_.end() ? nullptr : &current->second;
  if (const auto* exactly = std::get_if<Expected::Exactly>(&write.expected.value)) {
    const auto conflict = [&] {
      // Copies the stored value, so the outcome stays valid whatever later happens to the map.
      return WriteOutcome::Conflict{stored ? std::optional(*stored) : std::nullopt};
    };
    if (!exactly->value) {
      if (stored) return conflict();
    } else if (!stored || !(*stored == *exactly->value)) {
      return conflict();
    }
  }

  if (!write.value) {
    // Removal skips the value and size checks, so content already over the limit can still be
    // reduced.
    if (!stored) return WriteOutcome::Applied{false};
    entries_.erase(current);
    return WriteOutcome::Applied{true};
  }

  const ScriptValue& value = *write.value;
  if (auto reason = unstorable(value)) return std::unexpected(fmt::format("value could not be stored: {}", *reason));
  const std::size_t size = candidate_size(entries_, key, value);
  if (size > kMaxStoreBytes) {
    return std::unexpected(fmt::format("store would be {} bytes, over the {} byte limit", size, kMaxStoreBytes));
  }
  // Compared after the checks, so writing an equal value is still refused while the content is
  // over the size limit.
  if (stored && *stored == value) return WriteOutcome::Applied{false};
  entries_.insert_or_assign(key, value);
  return WriteOutcome::Applied{true};
}

void json_write(json::TextWriter& w, const ScriptState& state) {
  w.begin_object();
  for (const auto& [key, value] : state.entries()) {
    w.key(key);
    value.serialize(w);
  }
  w.end_object();
}

// tagged_record_json() gives {"applied": {"changed": true}}; flattening moves the variant's name
// into the "outcome" member beside the fields.
nlohmann::json WriteOutcome::to_json() const { return json::flatten_tag(tagged_record_json(value), "outcome"); }

void msgpack_write(msgpack::Writer& w, const Expected& expected) { write_tagged(w, expected.value); }
void msgpack_write(msgpack::Writer& w, const ScriptStateWrite& write) { msgpack_write_record(w, write); }
void msgpack_write(msgpack::Writer& w, const WriteOutcome& outcome) { write_tagged(w, outcome.value); }
void msgpack_write(msgpack::Writer& w, const ScriptStateRequest& request) { write_tagged(w, request.value); }
void msgpack_write(msgpack::Writer& w, const ScriptStateResponse& response) { write_tagged(w, response.value); }

msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Expected& out) { return read_tagged(r, out.value); }
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ScriptStateWrite& out) {
  // Decodes into a fresh record first, so `out` keeps its old content on failure.
  return msgpack_read_record(r, out);
}
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, WriteOutcome& out) { return read_tagged(r, out.value); }
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ScriptStateRequest& out) {
  return read_tagged(r, out.value);
}
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ScriptStateResponse& out) {
  return read_tagged(r, out.value);
}

void debug_fmt(util::DebugWriter& w, const Expected& expected) { debug_tagged(w, expected.value); }
void debug_fmt(util::DebugWriter& w, const ScriptStateWrite& write) { debug_record(w, write); }
void debug_fmt(util::DebugWriter& w, const WriteOutcome& outcome) { debug_tagged(w, outcome.value); }
void debug_fmt(util::DebugWriter& w, const ScriptStateRequest& request) { debug_tagged(w, request.value); }
void debug_fmt(util::DebugWriter& w, const ScriptStateResponse& response) { debug_tagged(w, response.value); }

}  // namespace drovik::types::script_state
