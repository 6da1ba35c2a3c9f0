/*
 * Pins the text that float_debug, float_plain and float_with_point give for the same value, for
 * double and for float. The debug form switches to an exponent at very large and very small
 * magnitudes, while the other two stay positional and differ only in whether a whole number ends
 * in ".0". Tables hold the exact strings, and a separate loop parses the text back with strtod and
 * expects the identical value.
 */
#include "util/float_text.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "util/debug.h"

namespace drovik::util::float_text_test {
namespace {

struct FloatCase {
  double value;
  const char* debug;
  const char* plain;
  const char* with_point;
};

TEST(FloatText, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  // Neighbouring rows sit on both sides of a switch: in the debug form 1e15 is still positional
  // and 1e16 is not, 0.0001 is and 0.00001 is not. Comparing text also checks the sign of -0.0,
  // which == on doubles would miss.
  const FloatCase cases[] = {
      {2.0, "2.0", "2", "2.0"},
      {0.1, "0.1", "0.1", "0.1"},
      {-0.0, "-0.0", "-0", "-0.0"},
      {0.0, "0.0", "0", "0.0"},
      {1.5, "1.5", "1.5", "1.5"},
      {-2147483648.0, "-2147483648.0", "-2147483648", "-2147483648.0"},
      {2147483648.0, "2147483648.0", "2147483648", "2147483648.0"},
      {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
      {1e16, "1e16", "10000000000000000", "10000000000000000.0"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {0.00001, "1e-5", "0.00001", "0.00001"},
      {1.25e-7, "1.25e-7", "0.000000125", "0.000000125"},
      {std::nan(""), "NaN", "NaN", "NaN"},
      {inf, "inf", "inf", "inf"},
      {-inf, "-inf", "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_debug(c.value), c.debug) << c.debug;
    EXPECT_EQ(float_plain(c.value), c.plain) << c.debug;
    EXPECT_EQ(float_with_point(c.value), c.with_point) << c.debug;
  }
}

TEST(FloatText, LargeValuesArePositionalAndRoundTrip) {
  const std::string text = float_plain(1e300);
  EXPECT_EQ(text, "1" + std::string(300, '0'));
  EXPECT_EQ(float_debug(1e300), "1e300");
  // The last two are the smallest subnormal and the largest finite double. Exact equality is
  // wanted, since the digits must restore the same double and not a near one.
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 123456.789, 5e-324, 1.7976931348623157e308}) {
    EXPECT_EQ(std::strtod(float_plain(v).c_str(), nullptr), v);
    EXPECT_EQ(std::strtod(float_debug(v).c_str(), nullptr), v);
  }
}

TEST(FloatText, FloatsGetTheirOwnShortestDigits) {
  // Widened to double, 0.1f would need the digits 0.10000000149011612, so these rows hold only if
  // the digits are chosen at float precision.
  const struct {
    float value;
    const char* debug;
    const char* plain;
    const char* with_point;
  } cases[] = {
      {0.1f, "0.1", "0.1", "0.1"},
      {16777216.0f, "16777216.0", "16777216", "16777216.0"},
      {1e-5f, "1e-5", "0.00001", "0.00001"},
      {3.4028235e38f, "3.4028235e38", "340282350000000000000000000000000000000",
       "340282350000000000000000000000000000000.0"},
      {-0.0f, "-0.0", "-0", "-0.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_debug(c.value), c.debug) << c.debug;
    EXPECT_EQ(float_plain(c.value), c.plain) << c.debug;
    EXPECT_EQ(float_with_point(c.value), c.with_point) << c.debug;
  }
  // The diagnostic form of a float field goes through the same text.
  EXPECT_EQ(fmt::format("{}", debug(std::optional<float>(0.1f))), "Some(0.1)");
}

}  // namespace
}  // namespace drovik::util::float_text_test
