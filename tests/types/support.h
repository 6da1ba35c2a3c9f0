#pragma once
// Helpers of the data-type tests: byte strings written the way the message examples are, and
// tables of bytes with what reading them gives.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "types/msgpack/forms.h"
#include "util/debug.h"
#include "source_paths.h"

namespace drovik::types::testing {

// Hexadecimal bytes separated by spaces, and 'text' for the bytes of a text:
// "81 a6 'window' 81 a5 'focus' a4 'east'".
inline std::vector<std::uint8_t> bytes(std::string_view notation) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < notation.size()) {
    const char c = notation[i];
    if (c == ' ') {
      ++i;
    } else if (c == '\'') {
      const std::size_t end = notation.find('\'', i + 1);
      if (end == std::string_view::npos) throw std::invalid_argument("unterminated text in byte notation");
      for (char t : notation.substr(i + 1, end - i - 1)) out.push_back(static_cast<std::uint8_t>(t));
      i = end + 1;
    } else {
      out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(notation.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

inline std::string hex(const std::vector<std::uint8_t>& b) {
  std::string out;
  static constexpr char digits[] = "0123456789abcdef";
  for (std::uint8_t x : b) {
    if (!out.empty()) out += ' ';
    out += digits[x >> 4];
    out += digits[x & 15];
  }
  return out;
}

// The content of a golden file of this layer, tests/golden/types/<name>.
inline std::string golden(std::string_view name) {
  std::ifstream in(std::string(DROVIK_SOURCE_DIR) + "/tests/golden/types/" + std::string(name), std::ios::binary);
  if (!in) throw std::runtime_error("missing golden file " + std::string(name));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes in notation, and the diagnostic text of what they read as or the decode error's message.
struct ReadCase {
  const char* notation;
  const char* expected;
};

template <class T>
std::string outcome(const msgpack::DecodeResult<T>& result) {
  if (!result) return result.error().text();
  return fmt::format("{}", util::debug(*result));
}

// Checks what `read(reader)` gives, as a text, for the bytes of each case.
template <class Read>
void expect_reads(std::span<const ReadCase> cases, Read&& read) {
  for (const ReadCase& c : cases) {
    const std::vector<std::uint8_t> b = bytes(c.notation);
    msgpack::Reader r(b);
    EXPECT_EQ(read(r), c.expected) << c.notation;
  }
}

// Checks what each case's bytes decode to as a whole message body of type T.
template <class T>
void expect_decodes(std::span<const ReadCase> cases) {
  for (const ReadCase& c : cases) EXPECT_EQ(outcome(msgpack::decode<T>(bytes(c.notation))), c.expected) << c.notation;
}

}  // namespace drovik::types::testing
