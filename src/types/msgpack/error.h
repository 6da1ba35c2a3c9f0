#pragma once
// The one failure of every MessagePack reader: what went wrong, in the decoding layer's words, and
// for the failures that compare with an expectation, the expected-text naming the wanted shape
// ("variant index 0 <= i < 8", "struct WindowSet with 2 elements", "u32").

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace drovik::util {
class DebugWriter;
}

namespace drovik::types::msgpack {

class DecodeError {
 public:
  enum class Kind : std::uint8_t {
    EndOfData,       // the value runs past the end of the bytes
    TypeMismatch,    // a marker no reader takes (the reserved byte 0xc1)
    LengthMismatch,  // a container of the wrong size; carries a count
    DepthLimit,      // more nested arrays and maps than the budget allows
    InvalidType,     // "invalid type: {}, expected {}"
    InvalidValue,    // "invalid value: {}, expected {}"
    InvalidLength,   // "invalid length {}, expected {}"
    UnknownVariant,  // "unknown variant `{}`, expected {}"
    MissingField,    // "missing field `{}`"
    DuplicateField,  // "duplicate field `{}`"
    Custom,          // any other reason, as text
  };

  static DecodeError end_of_data();
  static DecodeError type_mismatch(std::uint8_t marker);
  static DecodeError length_mismatch(std::uint64_t count);
  static DecodeError depth_limit();
  // `unexpected` describes the value met ("integer `5`", "map", ...).
  static DecodeError invalid_type(std::string_view unexpected, std::string_view expected);
  static DecodeError invalid_value(std::string_view unexpected, std::string_view expected);
  static DecodeError invalid_length(std::uint64_t length, std::string_view expected);
  // `names` are the known names, listed in the message.
  static DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> names);
  static DecodeError missing_field(std::string_view field);
  static DecodeError duplicate_field(std::string_view field);
  static DecodeError custom(std::string text);

  Kind kind() const { return kind_; }
  // The whole message.
  const std::string& text() const { return text_; }
  // The expected-text of InvalidType, InvalidValue, InvalidLength and UnknownVariant; empty otherwise.
  const std::string& expected() const { return expected_; }

  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  DecodeError(Kind kind, std::string text, std::string expected = {})
      : kind_(kind), text_(std::move(text)), expected_(std::move(expected)) {}

  Kind kind_;
  std::string text_;
  std::string expected_;
};

template <class T>
using DecodeResult = std::expected<T, DecodeError>;

// Diagnostic form: InvalidType("invalid type: map, expected u32").
void debug_fmt(util::DebugWriter& w, const DecodeError& e);

}  // namespace drovik::types::msgpack

template <>
struct fmt::formatter<drovik::types::msgpack::DecodeError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const drovik::types::msgpack::DecodeError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
