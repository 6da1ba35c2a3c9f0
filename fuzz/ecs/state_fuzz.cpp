// Feeds arbitrary text to the readers of the session file and of the script-state file. Whatever
// reads must write again, and what is written must read back to an equal record that writes the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ecs/script_state/script_state.h"
#include "ecs/state/record.h"

namespace {

using drovik::ecs::script_state::SavedScriptState;
using drovik::ecs::state::DrovikState;

template <class Record>
void round_trip(std::string_view text) {
  auto read = Record::from_text(text);
  if (!read) return;
  const std::string written = read->to_text();
  auto again = Record::from_text(written);
  if (!again) std::abort();
  if (again->to_text() != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<DrovikState>(text);
  round_trip<SavedScriptState>(text);
  return 0;
}
