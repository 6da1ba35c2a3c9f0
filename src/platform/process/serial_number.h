#pragma once
// The OS's process serial number: how Carbon process events, front-process switching and the
// session file name a process.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace drovik::util {
class DebugWriter;
}

namespace drovik::platform::process {

struct ProcessSerialNumber {
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  friend bool operator==(const ProcessSerialNumber&, const ProcessSerialNumber&) = default;
};

// ProcessSerialNumber { high: 0, low: 4242 }
void debug_fmt(util::DebugWriter& w, const ProcessSerialNumber& psn);

}  // namespace drovik::platform::process

template <>
struct std::hash<drovik::platform::process::ProcessSerialNumber> {
  std::size_t operator()(const drovik::platform::process::ProcessSerialNumber& psn) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{psn.high} << 32) | psn.low);
  }
};
