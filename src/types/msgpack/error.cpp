/*
 * Builds the DecodeError values that the MessagePack and JSON readers return, one factory per kind
 * of failure, and prints them for diagnostics. A factory sets the kind and the whole message at
 * once; those that compare with an expectation also keep the expected text by itself, so a caller
 * need not parse the message for it. Text passed as a view is copied into owned strings, so an
 * error may outlive the input it describes.
 */
#include "types/msgpack/error.h"

#include "types/msgpack/reader.h"
#include "util/debug.h"

namespace drovik::types::msgpack {

DecodeError DecodeError::end_of_data() { return {Kind::EndOfData, "unexpected end of data"}; }

DecodeError DecodeError::type_mismatch(std::uint8_t marker) {
  return {Kind::TypeMismatch, fmt::format("unexpected MessagePack type: {}", marker_name(marker))};
}

// Which number is reported depends on the caller: read_enum_head passes the size it met,
// close_tuple the size it wanted.
DecodeError DecodeError::length_mismatch(std::uint64_t count) {
  return {Kind::LengthMismatch, fmt::format("array or map length mismatch: {}", count)};
}

DecodeError DecodeError::depth_limit() { return {Kind::DepthLimit, "nesting depth limit exceeded"}; }

DecodeError DecodeError::invalid_type(std::string_view unexpected, std::string_view expected) {
  return {Kind::InvalidType, fmt::format("invalid type: {}, expected {}", unexpected, expected),
          std::string(expected)};
}

DecodeError DecodeError::invalid_value(std::string_view unexpected, std::string_view expected) {
  return {Kind::InvalidValue, fmt::format("invalid value: {}, expected {}", unexpected, expected),
          std::string(expected)};
}

// The length can be a lower bound: json_read_tagged passes 2 as soon as it meets a second key,
// without counting the rest.
DecodeError DecodeError::invalid_length(std::uint64_t length, std::string_view expected) {
  return {Kind::InvalidLength, fmt::format("invalid length {}, expected {}", length, expected),
          std::string(expected)};
}

DecodeError DecodeError::unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string expected;
  if (names.empty()) {
    expected = "no variants";
  } else if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    // Three names a, b and c give "one of `a`, `b`, `c`".
    expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", names[i]);
    }
  }
  // Braced initialisers are evaluated left to right, so the message is formatted while `expected`
  // still holds its text; in a parenthesised call that order would not be guaranteed.
  return {Kind::UnknownVariant, fmt::format("unknown variant `{}`, expected {}", name, expected),
          std::move(expected)};
}

DecodeError DecodeError::missing_field(std::string_view field) {
  return {Kind::MissingField, fmt::format("missing field `{}`", field)};
}

DecodeError DecodeError::duplicate_field(std::string_view field) {
  return {Kind::DuplicateField, fmt::format("duplicate field `{}`", field)};
}

DecodeError DecodeError::custom(std::string text) { return {Kind::Custom, std::move(text)}; }

namespace {

std::string_view kind_name(DecodeError::Kind kind) {
  switch (kind) {
    case DecodeError::Kind::EndOfData: return "EndOfData";
    case DecodeError::Kind::TypeMismatch: return "TypeMismatch";
    case DecodeError::Kind::LengthMismatch: return "LengthMismatch";
    case DecodeError::Kind::DepthLimit: return "DepthLimit";
    case DecodeError::Kind::InvalidType: return "InvalidType";
    case DecodeError::Kind::InvalidValue: return "InvalidValue";
    case DecodeError::Kind::InvalidLength: return "InvalidLength";
    case DecodeError::Kind::UnknownVariant: return "UnknownVariant";
    case DecodeError::Kind::MissingField: return "MissingField";
    case DecodeError::Kind::DuplicateField: return "DuplicateField";
    case DecodeError::Kind::Custom: return "Custom";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new kind is not handled.
  return "Custom";
}

}  // namespace

void debug_fmt(util::DebugWriter& w, const DecodeError& e) {
  w.debug_tuple(kind_name(e.kind())).field(e.text()).finish();
}

}  // namespace drovik::types::msgpack
