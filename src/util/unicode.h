#pragma once
// Unicode character classes of text from outside (application names, titles), by the Unicode
// character database rather than by ASCII ranges.

#include <string>
#include <string_view>

namespace drovik::util {

// The scalar values of UTF-8 text; each ill-formed sequence gives one U+FFFD.
std::u32string code_points(std::string_view utf8);

// Alphabetic (the Unicode property, combining marks such as U+0345 included) or numeric (the
// general categories Nd, Nl and No). Whitespace is neither.
bool is_alphanumeric(char32_t c);

}  // namespace drovik::util
