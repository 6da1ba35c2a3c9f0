/*
 * Turns UTF-8 text into code points, character classes and words. Decoding and classification rely
 * on ICU, while the white-space functions compare raw bytes, so splitting never decodes and
 * ill-formed bytes simply stay in their word.
 */
#include "util/unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>

namespace drovik::util {

std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    // Moves i past the whole sequence and leaves c negative if it is ill-formed.
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

bool is_alphanumeric(char32_t c) {
  const auto value = static_cast<UChar32>(c);
  if (u_isUAlphabetic(value)) return true;
  switch (u_charType(value)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

std::size_t leading_white_space(std::string_view utf8) {
  if (utf8.empty()) return 0;
  const auto c = static_cast<unsigned char>(utf8[0]);
  // The range '\t'..'\r' is 0x09..0x0D, which also takes in line feed, vertical tab and form feed.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // The non-ASCII white space: U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
  // U+205F and U+3000, in UTF-8.
  static constexpr std::array<std::string_view, 19> kSpaces{
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
      "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
      "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (const std::string_view space : kSpaces)
    if (utf8.starts_with(space)) return space.size();
  return 0;
}

std::vector<std::string> split_white_space(std::string_view utf8) {
  std::vector<std::string> words;
  std::string word;
  while (!utf8.empty()) {
    if (const std::size_t space = leading_white_space(utf8)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word
      // starts.
      word.clear();
      utf8.remove_prefix(space);
    } else {
      // Stepping by single bytes is enough: no white-space encoding starts with a continuation
      // byte, so none can match inside a well-formed character.
      word += utf8.front();
      utf8.remove_prefix(1);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace drovik::util
