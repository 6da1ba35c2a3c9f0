#pragma once
// The property every message reader's fuzz target checks: whatever a body reads as must write
// again, and what is written must read back and write the same bytes.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "types/wire.h"

namespace drovik::types::fuzzing {

template <class T>
void message_round_trip(std::span<const std::uint8_t> body) {
  using wire::MessagePack;
  auto value = MessagePack::decode<T>(body);
  if (!value) return;
  auto written = MessagePack::encode(*value);
  if (!written) std::abort();
  auto again = MessagePack::decode<T>(*written);
  if (!again) std::abort();
  auto rewritten = MessagePack::encode(*again);
  if (!rewritten || *rewritten != *written) std::abort();
}

}  // namespace drovik::types::fuzzing
