/*
 * Checks saturating_round, which turns a double into an integer type by rounding halves away from
 * zero, clamping to the range of the type and mapping NaN to 0. A table covers int32_t closely,
 * and a second test probes the edges of other widths and of unsigned types.
 */
#include "util/numbers.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace drovik::util::numbers_test {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(SaturatingRound, Int32Table) {
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  // Near the upper limit, 2147483646.5 rounds to 2147483647, which is max itself, while
  // 2147483648.0 is one past it and has to be clamped.
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {
      {0.5, 1},          {-0.5, -1},        {1.49999, 1},      {2.5, 3},
      {-2.5, -3},        {-0.0, 0},         {std::nan(""), 0}, {inf, max},
      {-inf, min},       {2147483647.0, max}, {2147483647.4, max}, {2147483648.0, max},
      {2147483646.5, max}, {-2147483648.0, min}, {-2147483648.6, min}, {-2147483647.5, min},
      {1e300, max},      {-1e300, min},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_round<std::int32_t>(c.in), c.out) << c.in;
}

TEST(SaturatingRound, OtherWidthsClampToTheirOwnRange) {
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  // 2^63 is the first double above the int64 range; the largest double below it converts exactly.
  EXPECT_EQ(saturating_round<std::int64_t>(9223372036854775808.0), i64max);
  // Doubles just below 2^63 are 1024 apart, so this value is 2^63 - 1024.
  EXPECT_EQ(saturating_round<std::int64_t>(9223372036854774784.0), 9223372036854774784LL);
  EXPECT_EQ(saturating_round<std::int64_t>(-9223372036854775808.0), i64min);
  EXPECT_EQ(saturating_round<std::int64_t>(-1e19), i64min);

  EXPECT_EQ(saturating_round<std::uint32_t>(-0.4), 0u);
  // -0.5 rounds away from zero to -1 and is then clamped to 0, while -0.4 rounds to 0 directly.
  EXPECT_EQ(saturating_round<std::uint32_t>(-0.5), 0u);
  EXPECT_EQ(saturating_round<std::uint32_t>(4294967295.4), 4294967295u);
  EXPECT_EQ(saturating_round<std::uint32_t>(4294967296.0), 4294967295u);
  // The literal is 2^64, one more than the largest uint64_t.
  EXPECT_EQ(saturating_round<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_round<std::uint8_t>(255.5), 255);
  EXPECT_EQ(saturating_round<std::int16_t>(-32768.5), -32768);
  EXPECT_EQ(saturating_round<std::int16_t>(std::nan("")), 0);
}

}  // namespace
}  // namespace drovik::util::numbers_test
