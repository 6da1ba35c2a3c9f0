#pragma once
// The major version of the running macOS.

#include <cstdint>

namespace drovik::platform {

// Read from the process information once per process and kept.
std::uint32_t macos_major_version();

namespace detail {
// A reported major version as kept: one that does not fit 32 unsigned bits counts as 16.
std::uint32_t major_version_from(std::int64_t reported);
}  // namespace detail

}  // namespace drovik::platform
