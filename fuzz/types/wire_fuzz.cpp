// Feeds arbitrary bodies to the request and response readers. Whatever reads must write again,
// and what is written must read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "types/wire.h"

namespace {

using drovik::types::wire::MessagePack;

template <class T>
void round_trip(std::span<const std::uint8_t> body) {
  auto value = MessagePack::decode<T>(body);
  if (!value) return;
  auto written = MessagePack::encode(*value);
  if (!written) std::abort();
  auto again = MessagePack::decode<T>(*written);
  if (!again) std::abort();
  auto rewritten = MessagePack::encode(*again);
  if (!rewritten || *rewritten != *written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  round_trip<drovik::types::wire::Request>(body);
  round_trip<drovik::types::wire::Response>(body);
  return 0;
}
