// Feeds arbitrary bodies to the request and response readers. Whatever reads must write again,
// and what is written must read back to the same bytes.
#include <cstdint>
#include <span>

#include "round_trip.h"
#include "types/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  drovik::types::fuzzing::message_round_trip<drovik::types::wire::Request>(body);
  drovik::types::fuzzing::message_round_trip<drovik::types::wire::Response>(body);
  return 0;
}
