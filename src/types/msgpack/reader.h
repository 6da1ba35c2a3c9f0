#pragma once
// Our MessagePack pull decoder. It reads one value at a time from a byte span, telling every
// encoding apart by its exact marker (a uint 8 is not an int 8, a float 32 is not a float 64),
// and limits the nesting of arrays and maps with a depth budget. Readers of typed values are
// built on it (see forms.h). A failed read ends the whole decode: the reader is not used again
// after an error, so its bookkeeping is kept on the success paths only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/msgpack/error.h"

namespace drovik::types::msgpack {

using Bytes = std::span<const std::uint8_t>;

// The kinds of MessagePack value; every marker byte belongs to exactly one.
enum class Family : std::uint8_t {
  Nil,
  Boolean,
  Unsigned,   // positive fixint, uint 8 to uint 64
  Signed,     // negative fixint, int 8 to int 64 (whatever the value's sign)
  Float32,
  Float64,
  String,
  Binary,
  Array,
  Map,
  Extension,
  Reserved,  // 0xc1, never used
};

Family family_of(std::uint8_t marker);

// The marker's encoding name: "positive fixint", "uint 8", "fixmap", "reserved", ...
std::string_view marker_name(std::uint8_t marker);

// One value as the reader met it. Scalars carry their value; strings, bins and extensions their
// bytes; arrays and maps their element or entry count (the elements follow in the input).
struct Head {
  Family family = Family::Nil;
  std::uint8_t marker = 0xc0;
  std::uint64_t uint = 0;   // Unsigned
  std::int64_t sint = 0;    // Signed
  double real = 0;          // Float32 (widened), Float64
  bool boolean = false;     // Boolean
  std::uint32_t count = 0;  // Array elements, Map entries, byte length of String, Binary, Extension
  Bytes data;               // String, Binary, Extension
  std::int8_t ext_type = 0;

  std::string_view text() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

// How a value is named in "invalid type" and "invalid value" messages: "integer `5`",
// "floating point `1.5`", "boolean `true`", "unit value", "string \"x\"", "byte array",
// "sequence", "map", "newtype struct".
std::string describe(const Head& head);

class Reader {
 public:
  // Levels of nested arrays and maps a message body may open.
  static constexpr std::size_t kDepthBudget = 1024;

  explicit Reader(Bytes bytes, std::size_t depth_budget = kDepthBudget)
      : bytes_(bytes), budget_(depth_budget) {}

  // A reader of the array that bytes_as_array made of a byte string's bytes.
  static Reader of_byte_string(Bytes array, std::size_t depth_budget) {
    Reader r(array, depth_budget);
    r.byte_string_ = true;
    return r;
  }
  // Whether the values read are the bytes of a byte string: bare integers, which fill an integer
  // field but are no enumeration value, not even by position.
  bool reads_byte_string() const { return byte_string_; }

  bool at_end() const { return pos_ >= bytes_.size(); }
  // Levels of nesting still available below the current one.
  std::size_t depth_left() const { return budget_ - depth_; }

  // The next marker, without consuming it.
  DecodeResult<std::uint8_t> peek() const;

  // Reads the next value's head. A scalar, string, bin or extension is consumed whole. An array or
  // map consumes only its header and opens a nesting level; once its elements (or key-value
  // pairs) are read, leave() closes the level. The reserved marker is a type mismatch.
  DecodeResult<Head> next();
  void leave() { --depth_; }

  // Steps over the next value whole, nested values included, within the depth budget.
  DecodeResult<void> skip();
  // The bytes of the next value, stepped over as by skip().
  DecodeResult<Bytes> raw();

  // Typed reads of one value. Integers take every integer encoding whose value fits the range;
  // `expected` names the wanted type in the error ("u32", "i32").
  DecodeResult<std::uint64_t> read_uint(std::uint64_t max, std::string_view expected);
  DecodeResult<std::int64_t> read_int(std::int64_t min, std::int64_t max, std::string_view expected);
  DecodeResult<std::uint32_t> read_u32();
  DecodeResult<std::uint64_t> read_u64();
  DecodeResult<std::int32_t> read_i32();
  // Only true and false.
  DecodeResult<bool> read_bool();
  // Any integer or float, as a 64-bit float.
  DecodeResult<double> read_f64();
  // A string, or a bin, holding valid UTF-8; a view into the input.
  DecodeResult<std::string_view> read_text();

 private:
  DecodeResult<Bytes> take(std::size_t n);
  DecodeResult<std::uint64_t> take_be(std::size_t n);
  DecodeResult<void> skip_nested();

  Bytes bytes_;
  std::size_t pos_ = 0;
  std::size_t budget_;
  std::size_t depth_ = 0;
  bool byte_string_ = false;
};

// A bin read as a sequence: the encoding of an array holding one unsigned integer per byte.
std::vector<std::uint8_t> bytes_as_array(Bytes bin);

}  // namespace drovik::types::msgpack
