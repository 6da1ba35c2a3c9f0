#pragma once
// Status codes shared by the frameworks.

#include <cstdint>

namespace drovik::macos {

// OSStatus: 0 for success, a negative code for failure.
using OSStatus = std::int32_t;

inline constexpr OSStatus no_err = 0;
inline constexpr OSStatus param_err = -50;

}  // namespace drovik::macos
