// Feeds arbitrary bytes to the readers of state events and script values: as MessagePack bodies
// of both, and as the JSON texts a script value is read from (the tagged form of the store file
// and the plain form users type). Whatever reads must write again, and what is written must read
// back to the same bytes or value; a plain value must pass through the tagged text and the plain
// JSON value unchanged.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "round_trip.h"
#include "types/json/json_text.h"
#include "types/script_value.h"
#include "types/state_event.h"
#include "types/wire.h"

namespace {

using drovik::types::script_value::ScriptValue;
using drovik::types::fuzzing::message_round_trip;
namespace json = drovik::types::json;

// Reads one tagged value from the whole text, as the store file's reader would.
bool read_tagged(std::string_view text, ScriptValue& out) {
  json::TextReader r(text, 128);
  return ScriptValue::deserialize(r, out) && r.finish();
}

void text_round_trip(std::string_view text) {
  ScriptValue tagged;
  if (read_tagged(text, tagged)) {
    // JSON text holds no non-finite float, so the value equals its own reading.
    ScriptValue back;
    if (!read_tagged(json::compact_text(tagged), back) || !(back == tagged)) std::abort();
  }
  auto plain = ScriptValue::from_json_text(text);
  if (plain) {
    if (plain->nesting() > drovik::types::script_value::kMaxNesting) std::abort();
    ScriptValue back;
    if (!read_tagged(json::compact_text(*plain), back) || !(back == *plain)) std::abort();
    // The plain JSON value form converts back to the same value.
    if (!(ScriptValue::from(drovik::types::script_value::script_value_to_json(*plain)) == *plain)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  message_round_trip<drovik::types::state::StateEvent>(body);
  message_round_trip<ScriptValue>(body);
  text_round_trip(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
