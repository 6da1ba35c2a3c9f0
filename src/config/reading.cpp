/*
 * Checks the kind of a source value first, then its content, and returns either the converted
 * value or a ReadError. In general a wrong kind gives an "invalid type" message and unfit content
 * of the right kind an "invalid value" one, both worded by the message builders at the top. Scalar
 * readers stand alone, while read_variant() and read_tuple() let the source walk its data and pass
 * the pieces to a callback. Failures travel back as results, and through_key() builds up their
 * path on the way out.
 */
#include "config/reading.h"

#include <cmath>

#include "util/float_text.h"
#include "util/utf8.h"

namespace drovik::config {

ReadError SourceValue::invalid_type(std::string_view expected) const {
  return error(invalid_type_message(found(), expected));
}

ReadResult<void> SourceValue::variant_entry(VariantVisitor) const {
  return std::unexpected(invalid_type("map with a single key"));
}

// Both arguments are plain text views, so a swap would compile unnoticed: what was found comes
// first, here and in invalid_value_message().
std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field_message(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string duplicate_field_message(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

// The wording depends on the count: two words are joined with "or", three or more become a
// comma-separated list after "one of". The unknown-variant and unknown-field messages both end
// with it.
std::string words_text(WordList words) {
  switch (words.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return fmt::format("`{}`", words[0]);
    case 2:
      return fmt::format("`{}` or `{}`", words[0], words[1]);
    default: {
      std::string text = "one of ";
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("`{}`", words[i]);
      }
      return text;
    }
  }
}

std::string unknown_variant_message(std::string_view word, WordList words) {
  return fmt::format("unknown variant `{}`, expected {}", word, words_text(words));
}

namespace reading {

ReadError untagged_error(const SourceValue& value, std::string_view name) {
  return value.error(fmt::format("data did not match any variant of untagged enum {}", name));
}

// A failure unwinds from the innermost reader outwards, so an outer key goes in front: top is
// added first, then padding, giving the path padding, top.
ReadResult<void> through_key(ReadResult<void> result, std::string_view key) {
  if (!result) result.error().path.insert(result.error().path.begin(), std::string(key));
  return result;
}

ReadResult<bool> read_flag(const SourceValue& value) {
  if (value.kind() != Kind::Boolean) return std::unexpected(value.invalid_type("a boolean"));
  return value.boolean();
}

namespace {

ReadResult<double> read_number(const SourceValue& value, std::string_view expected) {
  switch (value.kind()) {
    case Kind::Float:
      return value.floating();
    case Kind::Integer:
      return static_cast<double>(value.integer());
    default:
      return std::unexpected(value.invalid_type(expected));
  }
}

// The nearest float, rounding to nearest-even like the hardware does; a double beyond the
// float range is not representable, and converting it directly would be undefined.
float narrow_to_float(double d) {
  // The largest float is 2^128 - 2^104 and its ulp is 2^104; both bounds below are exact in a
  // double.
  constexpr double max = std::numeric_limits<float>::max();
  // Half an ulp above the largest float: from here on the nearest-even rounding gives infinity.
  constexpr double overflow = max + 0x1p103;
  // NaN, the infinities and values within the float range skip this branch, since a direct cast is
  // defined for them.
  if (std::isfinite(d) && std::fabs(d) > max) {
    // 3.4028235e38 lies between the two bounds and becomes the largest float, while 1e39 becomes
    // infinity; copysign then restores the sign.
    const double magnitude = std::fabs(d) >= overflow ? std::numeric_limits<double>::infinity() : max;
    return static_cast<float>(std::copysign(magnitude, d));
  }
  return static_cast<float>(d);
}

// Number of code points of a valid UTF-8 text, stopping at two.
std::size_t code_points_up_to_two(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so the three bytes of U+2609 count
  // once. Stopping at two is enough to tell one character from more.
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++count == 2) break;
  return count;
}

// Needs a non-empty, valid text: it reads byte 0 without a check and takes the length from the
// lead byte. E2 98 89 gives 2 << 12, 0x18 << 6 and 9, together U+2609.
char32_t first_code_point(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  const char32_t lead = byte(0);
  if (lead < 0x80) return lead;
  if (lead < 0xE0) return ((lead & 0x1F) << 6) | (byte(1) & 0x3F);
  if (lead < 0xF0) return ((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  return ((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
}

}  // namespace

ReadResult<double> read_f64(const SourceValue& value) { return read_number(value, "f64"); }

ReadResult<double> read_size_ratio(const SourceValue& value) {
  auto number = read_number(value, "f64");
  if (!number) return std::unexpected(std::move(number.error()));
  // An integer passes too, so 1 reads as 1.0; 0 fails as a wrong value, whereas a text has already
  // failed above as a wrong kind.
  if (!std::isfinite(*number) || !(*number > 0))
    return std::unexpected(value.error(invalid_value_message(value.found(), "a finite ratio above 0")));
  return *number;
}

ReadResult<float> read_f32(const SourceValue& value) {
  auto number = read_number(value, "f32");
  if (!number) return std::unexpected(std::move(number.error()));
  return narrow_to_float(*number);
}

ReadResult<std::string> read_text(const SourceValue& value) {
  switch (value.kind()) {
    case Kind::String:
      return std::string(value.text());
    case Kind::Bytes:
      return std::unexpected(value.error(invalid_value_message(value.found(), "a string")));
    default:
      return std::unexpected(value.invalid_type("a string"));
  }
}

ReadResult<char32_t> read_character(const SourceValue& value) {
  if (value.kind() != Kind::String) return std::unexpected(value.invalid_type("a character"));
  const std::string_view text = value.text();
  // Empty text counts 0 and a letter with a separate combining mark counts 2; both fail. The check
  // also keeps first_code_point() from reading an empty text.
  if (code_points_up_to_two(text) != 1)
    return std::unexpected(value.error(invalid_value_message(value.found(), "a character")));
  return first_code_point(text);
}

ReadResult<std::int64_t> read_integer(const SourceValue& value, std::int64_t min, std::int64_t max,
                                      std::string_view expected) {
  if (value.kind() != Kind::Integer) return std::unexpected(value.invalid_type(expected));
  const std::int64_t n = value.integer();
  if (n < min || n > max) return std::unexpected(value.error(invalid_value_message(value.found(), expected)));
  return n;
}

// read_enum() casts the returned index straight to the enumeration, so the order of the words must
// match the enumerator values.
ReadResult<std::size_t> read_word(const SourceValue& value, WordList words) {
  if (value.kind() != Kind::String) return value.word_from_other(words);
  const std::string_view text = value.text();
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == text) return i;
  return std::unexpected(value.error(unknown_variant_message(text, words)));
}

std::string unknown_field_message(std::string_view key, WordList names) {
  return fmt::format("unknown field `{}`, expected {}", key, words_text(names));
}

namespace {

std::string_view shape_text(VariantShape shape) {
  switch (shape) {
    case VariantShape::Unit: return "unit variant";
    case VariantShape::Newtype: return "newtype variant";
    case VariantShape::Tuple: return "tuple variant";
    case VariantShape::Struct: return "struct variant";
  }
  return "variant";
}

}  // namespace

// The names and shapes run in parallel: the index found in one is used in the other, so shapes
// must be at least as long.
ReadResult<void> read_variant(const SourceValue& value, WordList names, std::span<const VariantShape> shapes,
                              VariantReader read) {
  const auto lookup = [&](std::string_view name) -> ReadResult<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::unexpected(value.error(unknown_variant_message(name, names)));
  };
  switch (value.kind()) {
    case Kind::String: {
      auto index = lookup(value.text());
      if (!index) return std::unexpected(std::move(index.error()));
      // A bare text carries no data, so only a unit variant may be named this way; naming a struct
      // variant reports a unit variant found where a struct variant was expected.
      if (shapes[*index] != VariantShape::Unit)
        return std::unexpected(value.error(invalid_type_message("unit variant", shape_text(shapes[*index]))));
      return read(*index, nullptr);
    }
    case Kind::Bytes:
      return std::unexpected(value.error(invalid_value_message(value.found(), "a string")));
    case Kind::Table:
    case Kind::Array:
      return value.variant_entry([&](std::string_view name, const SourceValue& data) -> ReadResult<void> {
        auto index = lookup(name);
        if (!index) return std::unexpected(std::move(index.error()));
        if (shapes[*index] == VariantShape::Unit)
          return std::unexpected(value.error(invalid_type_message("newtype variant", "unit variant")));
        return read(*index, &data);
      });
    default:
      return std::unexpected(value.error("bad enum value"));
  }
}

ReadResult<void> read_tuple(const SourceValue& value, std::size_t size, std::string_view expected, ElementVisitor visit) {
  std::size_t count = 0;
  // Elements past size are counted but not visited, so four elements for size 2 report length 4. A
  // failure inside an element wins over a wrong length.
  auto walked = value.elements(expected, [&](std::size_t index, const SourceValue& element) -> ReadResult<void> {
    count = index + 1;
    return index < size ? visit(index, element) : ReadResult<void>{};
  });
  if (!walked) return walked;
  if (count < size) return std::unexpected(value.error(invalid_length_message(count, expected)));
  if (count > size) return std::unexpected(value.error(invalid_length_message(count, "fewer elements in the table")));
  return {};
}

void debug_fmt(util::DebugWriter& w, CharacterDebug c) {
  std::string text = "'";
  switch (c.value) {
    case U'\'': text += "\\'"; break;
    case U'\\': text += "\\\\"; break;
    case U'\n': text += "\\n"; break;
    case U'\r': text += "\\r"; break;
    case U'\t': text += "\\t"; break;
    case U'\0': text += "\\0"; break;
    default:
      if (c.value < 0x20 || c.value == 0x7F) {
        text += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c.value));
      } else {
        util::append_utf8(text, static_cast<std::uint32_t>(c.value));
      }
  }
  text += '\'';
  w.raw(text);
}

}  // namespace reading
}  // namespace drovik::config
