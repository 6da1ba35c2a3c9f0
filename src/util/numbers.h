#pragma once
// Float-to-integer conversion for geometry and every other value computed in floating point.

#include <cmath>
#include <concepts>
#include <limits>

namespace drovik::util {

// The nearest integer of type I, halves away from zero, saturated to the range of I; NaN gives 0.
// The only sanctioned way from a float to an integer: a plain cast is undefined out of range.
template <std::integral I>
  requires(!std::same_as<I, bool>)
inline I saturating_round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The first value above the maximum (2^31 for int32_t), exact in a double; the maximum itself
  // may not be (2^63 - 1 becomes 2^63).
  constexpr double above_max = 2.0 * static_cast<double>(std::numeric_limits<I>::max() / 2 + 1);
  constexpr double min = static_cast<double>(std::numeric_limits<I>::min());
  if (r >= above_max) return std::numeric_limits<I>::max();
  if (r <= min) return std::numeric_limits<I>::min();
  return static_cast<I>(r);
}

}  // namespace drovik::util
