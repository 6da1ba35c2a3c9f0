/*
 * Reads the plain values that JSON records are built from: booleans, strings and integers. Each
 * overload pulls one head from the TextReader through expect_kind, which refuses a value of
 * another kind, and then stores the payload. The integer overloads share one template that works
 * from the number as written, not from its double, so 64-bit values stay exact. A failed read
 * leaves the target unchanged.
 */
#include "types/json/record_json_read.h"

#include <limits>

namespace drovik::types::json {

namespace {

// An integer of the target's range; a fraction or an exponent is the wrong kind even when its
// value is whole.
template <class Int>
DecodeResult<void> read_integer(TextReader& r, Int& out, std::string_view expected) {
  auto head = expect_kind(r, TextReader::Kind::Number, expected);
  if (!head) return std::unexpected(head.error());
  const Number& n = head->number;
  if (!n.integral) return std::unexpected(DecodeError::invalid_type(describe(*head), expected));
  if constexpr (std::is_signed_v<Int>) {
    const auto v = n.as_i64();
    // as_i64 is empty outside the signed 64-bit range, so it is tested before the dereference. For
    // i32, 2147483648 gets past that test and is refused by the upper bound.
    if (!v || *v < std::numeric_limits<Int>::min() || *v > std::numeric_limits<Int>::max()) {
      return std::unexpected(DecodeError::invalid_value(describe(*head), expected));
    }
    out = static_cast<Int>(*v);
  } else {
    // A minus sign before zero is harmless: "-0" reads as 0, while "-1" is refused.
    const bool zero = n.magnitude && *n.magnitude == 0;
    if ((n.negative && !zero) || !n.magnitude || *n.magnitude > std::numeric_limits<Int>::max()) {
      return std::unexpected(DecodeError::invalid_value(describe(*head), expected));
    }
    out = static_cast<Int>(*n.magnitude);
  }
  return {};
}

}  // namespace

DecodeResult<TextReader::Head> expect_kind(TextReader& r, TextReader::Kind kind, std::string_view expected) {
  auto head = r.next();
  if (!head) return head;
  // For a refused array or object only the opening bracket has been consumed, so the reader stands
  // inside it.
  if (head->kind != kind) return std::unexpected(DecodeError::invalid_type(describe(*head), expected));
  return head;
}

DecodeResult<void> json_read(TextReader& r, bool& out) {
  auto head = expect_kind(r, TextReader::Kind::Boolean, "a boolean");
  if (!head) return std::unexpected(head.error());
  out = head->boolean;
  return {};
}

DecodeResult<void> json_read(TextReader& r, std::int32_t& out) { return read_integer(r, out, "i32"); }
DecodeResult<void> json_read(TextReader& r, std::uint32_t& out) { return read_integer(r, out, "u32"); }
DecodeResult<void> json_read(TextReader& r, std::int64_t& out) { return read_integer(r, out, "i64"); }
DecodeResult<void> json_read(TextReader& r, std::uint64_t& out) { return read_integer(r, out, "u64"); }

DecodeResult<void> json_read(TextReader& r, std::string& out) {
  auto head = expect_kind(r, TextReader::Kind::String, "a string");
  if (!head) return std::unexpected(head.error());
  out = std::move(head->text);
  return {};
}

}  // namespace drovik::types::json
