#pragma once
// Unicode character classes of text from outside (application names, titles), by the Unicode
// character database rather than by ASCII ranges.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace drovik::util {

// The scalar values of UTF-8 text; each ill-formed sequence gives one U+FFFD.
std::u32string code_points(std::string_view utf8);

// Alphabetic (the Unicode property, combining marks such as U+0345 included) or numeric (the
// general categories Nd, Nl and No). Whitespace is neither.
bool is_alphanumeric(char32_t c);

// Length in bytes of the Unicode white-space character (the White_Space property) at the start of
// UTF-8 text, or 0.
std::size_t leading_white_space(std::string_view utf8);

// The words of UTF-8 text between runs of Unicode white space; white space at either end gives
// no word.
std::vector<std::string> split_white_space(std::string_view utf8);

}  // namespace drovik::util
