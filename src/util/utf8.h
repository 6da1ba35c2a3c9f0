#pragma once
// UTF-8 checks and lossy decoding of byte strings that come from outside (environment, files,
// OS texts, scripts).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace drovik::util {

// The offset of the first byte that does not start a well-formed UTF-8 sequence, or none when
// the whole text is valid. Overlong forms, surrogates (U+D800..U+DFFF) and values above U+10FFFF
// are invalid, as is a sequence cut off by the end of the text.
std::optional<std::size_t> utf8_error_offset(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return !utf8_error_offset(bytes); }

// The text with each maximal ill-formed subpart replaced by one U+FFFD: a lead byte followed by
// the continuation bytes that could still have completed it counts as one subpart, any other
// invalid byte as one of its own.
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of one scalar value (the caller keeps it at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t code_point);

}  // namespace drovik::util
