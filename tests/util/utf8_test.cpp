/*
 * Checks UTF-8 validation and lossy decoding on hand-written byte sequences. utf8_error_offset and
 * is_valid_utf8 must agree on every input, and whatever decode_utf8_lossy returns must itself pass
 * is_valid_utf8.
 */
#include "util/utf8.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace drovik::util::utf8_test {
namespace {

// The replacement character U+FFFD as its three UTF-8 bytes.
const std::string fffd = "\xEF\xBF\xBD";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Joins by appending: chains of string operator+ with a literal first trip a false -Wrestrict of
// GCC 12 once optimised.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

TEST(Utf8, ValidationFindsTheFirstInvalidByte) {
  const struct {
    std::string in;
    // Position where the bad sequence begins, not where the fault shows: three letters followed by
    // a cut-off three-byte character give 3, although only the end of the input reveals the cut.
    // Empty means the whole input is valid.
    std::optional<std::size_t> offset;
    const char* what;
  } cases[] = {
      {"", std::nullopt, "empty"},
      {"plain ascii", std::nullopt, "ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt, "two, three and four bytes"},
      {"\xED\x9F\xBF\xEE\x80\x80", std::nullopt, "around the surrogates: U+D7FF, U+E000"},
      {"\xF4\x8F\xBF\xBF", std::nullopt, "U+10FFFF"},
      {std::string("a\0b", 3), std::nullopt, "NUL is a character"},
      {"ab\xC0\xAF", 2, "overlong two bytes"},
      {"\xE0\x80\xAF", 0, "overlong three bytes"},
      {"\xF0\x80\x80\xAF", 0, "overlong four bytes"},
      {"x\xED\xA0\x80", 1, "high surrogate"},
      {"\xED\xBF\xBF", 0, "low surrogate"},
      {"\xF4\x90\x80\x80", 0, "above U+10FFFF"},
      {"\xF5\x80\x80\x80", 0, "lead byte F5"},
      {"abc\xE2\x82", 3, "cut off by the end"},
      {"\x80", 0, "lone continuation byte"},
      {"\xC3\xA9\xFF", 2, "FF after a valid character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_error_offset(c.in), c.offset) << c.what;
    EXPECT_EQ(is_valid_utf8(c.in), !c.offset.has_value()) << c.what;
  }
}

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  // In the mixed row F1 80 80, E1 80 and C2 are each cut short by the byte after them, which gives
  // three replacements in a row. The literal is split before "b", "c" and "d" because a hex escape
  // would otherwise take those letters as further digits.
  const struct {
    std::string in;
    std::string out;
    const char* what;
  } cases[] = {
      {"valid \xE2\x82\xAC", "valid \xE2\x82\xAC", "valid text is unchanged"},
      // A truncated sequence is one subpart; a lead byte that cannot start one is its own.
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
       join({"a", repeat(fffd, 3), "b", fffd, "c", repeat(fffd, 2), "d"}), "mixed truncations"},
      // The second byte is outside the lead's range, so each byte is a subpart.
      {"\xC0\xAF", repeat(fffd, 2), "overlong"},
      {"\xE0\x80\xAF", repeat(fffd, 3), "overlong three bytes"},
      {"\xED\xA0\x80", repeat(fffd, 3), "surrogate"},
      {"\xF4\x90\x80\x80", repeat(fffd, 4), "above U+10FFFF"},
      {"\xF0\x9F\x98", fffd, "four-byte sequence cut at the end"},
      {"\xF0\x9F\x98" "x", join({fffd, "x"}), "four-byte sequence cut by ascii"},
      {"\xFF\xFE", repeat(fffd, 2), "bytes that never occur"},
  };
  for (const auto& c : cases) {
    // The number of replacements matters, not just their presence: F0 9F 98 is a good start of one
    // character and becomes one U+FFFD, while ED A0 80 becomes three.
    const std::string got = decode_utf8_lossy(c.in);
    EXPECT_EQ(got, c.out) << c.what;
    EXPECT_TRUE(is_valid_utf8(got)) << c.what;
  }
}

}  // namespace
}  // namespace drovik::util::utf8_test
