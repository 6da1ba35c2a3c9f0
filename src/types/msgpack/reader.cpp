/*
 * Decodes MessagePack one value head at a time and builds the typed reads on top of that. next()
 * consumes a marker and the length, value or data bytes that belong to it; the typed reads, skip()
 * and raw() go through it and so share its bounds and depth checks. Strings, bins and raw values
 * come back as views into the input span, which must outlive them. An array or map head leaves its
 * elements unread and its level open, so whoever called next() must read them all and then call
 * leave(), as skip_nested() does.
 */
#include "types/msgpack/reader.h"

#include <bit>
#include <cstring>
#include <limits>

#include "types/msgpack/writer.h"
#include "util/result.h"
#include "util/utf8.h"
#include "util/debug.h"
#include "util/float_text.h"

namespace drovik::types::msgpack {

// Each range test relies on the ones before it: 0x85 is a map because 0x7f was already ruled out.
// Past the 0xe0 test only 0xc0 to 0xdf remain, which is why the default can stand for the two map
// markers.
Family family_of(std::uint8_t m) {
  if (m <= 0x7f) return Family::Unsigned;
  if (m <= 0x8f) return Family::Map;
  if (m <= 0x9f) return Family::Array;
  if (m <= 0xbf) return Family::String;
  if (m >= 0xe0) return Family::Signed;
  switch (m) {
    case 0xc0: return Family::Nil;
    case 0xc1: return Family::Reserved;
    case 0xc2:
    case 0xc3: return Family::Boolean;
    case 0xc4:
    case 0xc5:
    case 0xc6: return Family::Binary;
    case 0xc7:
    case 0xc8:
    case 0xc9: return Family::Extension;
    case 0xca: return Family::Float32;
    case 0xcb: return Family::Float64;
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf: return Family::Unsigned;
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3: return Family::Signed;
    case 0xd4:
    case 0xd5:
    case 0xd6:
    case 0xd7:
    case 0xd8: return Family::Extension;
    case 0xd9:
    case 0xda:
    case 0xdb: return Family::String;
    case 0xdc:
    case 0xdd: return Family::Array;
    default: return Family::Map;  // 0xde, 0xdf
  }
}

std::string_view marker_name(std::uint8_t m) {
  if (m <= 0x7f) return "positive fixint";
  if (m <= 0x8f) return "fixmap";
  if (m <= 0x9f) return "fixarray";
  if (m <= 0xbf) return "fixstr";
  if (m >= 0xe0) return "negative fixint";
  // One entry per marker from 0xc0 to 0xdf, in marker order, as the lookup subtracts 0xc0: 0xcc
  // gives index 12, "uint 8". The range tests above keep the index within the 32 entries.
  static constexpr std::string_view names[] = {
      "nil",      "reserved", "false",    "true",     "bin 8",    "bin 16",   "bin 32",   "ext 8",
      "ext 16",   "ext 32",   "float 32", "float 64", "uint 8",   "uint 16",  "uint 32",  "uint 64",
      "int 8",    "int 16",   "int 32",   "int 64",   "fixext 1", "fixext 2", "fixext 4", "fixext 8",
      "fixext 16", "str 8",   "str 16",   "str 32",   "array 16", "array 32", "map 16",   "map 32"};
  return names[m - 0xc0];
}

std::string describe(const Head& h) {
  switch (h.family) {
    case Family::Unsigned: return fmt::format("integer `{}`", h.uint);
    case Family::Signed: return fmt::format("integer `{}`", h.sint);
    case Family::Float32:
    case Family::Float64: return fmt::format("floating point `{}`", util::float_with_point(h.real));
    case Family::Boolean: return fmt::format("boolean `{}`", h.boolean);
    case Family::Nil: return "unit value";
    case Family::String:
      // Only valid UTF-8 is quoted into the message; a str with other bytes is described like a
      // bin.
      if (util::is_valid_utf8(h.text())) return "string " + util::quote_debug(h.text());
      return "byte array";
    case Family::Binary: return "byte array";
    case Family::Array: return "sequence";
    case Family::Map: return "map";
    case Family::Extension: return "newtype struct";
    // next() fails on 0xc1 instead of returning a head, so this case serves only heads built
    // elsewhere.
    case Family::Reserved: break;
  }
  return "reserved marker";
}

DecodeResult<std::uint8_t> Reader::peek() const {
  if (at_end()) return std::unexpected(DecodeError::end_of_data());
  return bytes_[pos_];
}

DecodeResult<Bytes> Reader::take(std::size_t n) {
  // Compares with what remains instead of adding to pos_, since a huge n could wrap the sum. pos_
  // never passes the end, so the subtraction cannot wrap either.
  if (bytes_.size() - pos_ < n) return std::unexpected(DecodeError::end_of_data());
  Bytes out = bytes_.subspan(pos_, n);
  pos_ += n;
  return out;
}

// Big-endian, first byte most significant: 0x01 0x2c gives (1 << 8) | 0x2c = 300. n must be at
// most 8, or the leading bytes are shifted out of the result.
DecodeResult<std::uint64_t> Reader::take_be(std::size_t n) {
  auto b = take(n);
  if (!b) return std::unexpected(b.error());
  std::uint64_t v = 0;
  for (std::uint8_t byte : *b) v = (v << 8) | byte;
  return v;
}

DecodeResult<Head> Reader::next() {
  auto m = peek();
  if (!m) return std::unexpected(m.error());
  const std::uint8_t marker = *m;
  ++pos_;
  Head h;
  h.marker = marker;
  h.family = family_of(marker);

  // Byte counts of the length or value field that follows the marker.
  const auto field = [&](std::size_t n) { return take_be(n); };
  // Lengths come from at most four bytes, so the narrowing to count loses nothing. A length beyond
  // the remaining input fails in take() before anything is allocated for it.
  const auto with_data = [&](std::uint64_t len) -> DecodeResult<Head> {
    h.count = static_cast<std::uint32_t>(len);
    auto data = take(static_cast<std::size_t>(len));
    if (!data) return std::unexpected(data.error());
    h.data = *data;
    return h;
  };
  // Testing before the increment keeps depth_ from rising above budget_, which depth_left() needs
  // for its subtraction. With a budget of 1024 the 1025th nested level fails. An empty array or
  // map opens a level too and needs its leave().
  const auto open = [&](std::uint64_t count) -> DecodeResult<Head> {
    if (depth_ >= budget_) return std::unexpected(DecodeError::depth_limit());
    ++depth_;
    h.count = static_cast<std::uint32_t>(count);
    return h;
  };
  // The type byte sits between the length and the data and is not part of the length, so count
  // covers the data alone.
  const auto extension = [&](std::uint64_t len) -> DecodeResult<Head> {
    auto type = take(1);
    if (!type) return std::unexpected(type.error());
    h.ext_type = static_cast<std::int8_t>((*type)[0]);
    return with_data(len);
  };

  if (marker <= 0x7f) {
    h.uint = marker;
    return h;
  }
  // The marker is itself the two's complement value: 0xff is -1 and 0xe0 is -32.
  if (marker >= 0xe0) {
    h.sint = static_cast<std::int8_t>(marker);
    return h;
  }
  if (marker <= 0x8f) return open(marker & 0x0fu);
  if (marker <= 0x9f) return open(marker & 0x0fu);
  // The low five bits are the length, so 0xa3 is followed by three bytes.
  if (marker <= 0xbf) return with_data(marker & 0x1fu);

  switch (marker) {
    case 0xc0: return h;
    case 0xc1: return std::unexpected(DecodeError::type_mismatch(marker));
    case 0xc2:
    case 0xc3: h.boolean = marker == 0xc3; return h;
    case 0xc4:
    case 0xc5:
    case 0xc6:
    case 0xd9:
    case 0xda:
    case 0xdb: {
      // bin 8/16/32 and str 8/16/32 share their length widths.
      const std::size_t width = marker <= 0xc6 ? std::size_t{1} << (marker - 0xc4) : std::size_t{1} << (marker - 0xd9);
      // The marker's offset in its group is the power of two: 0xc5 and 0xda both give 1 << 1, a
      // two-byte length.
      auto len = field(width);
      if (!len) return std::unexpected(len.error());
      return with_data(*len);
    }
    case 0xc7:
    case 0xc8:
    case 0xc9: {
      auto len = field(std::size_t{1} << (marker - 0xc7));
      if (!len) return std::unexpected(len.error());
      return extension(*len);
    }
    case 0xca: {
      auto bits = field(4);
      if (!bits) return std::unexpected(bits.error());
      h.real = static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*bits)));
      return h;
    }
    case 0xcb: {
      auto bits = field(8);
      if (!bits) return std::unexpected(bits.error());
      h.real = std::bit_cast<double>(*bits);
      return h;
    }
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf: {
      // 0xcc to 0xcf give widths of 1, 2, 4 and 8 bytes.
      auto v = field(std::size_t{1} << (marker - 0xcc));
      if (!v) return std::unexpected(v.error());
      h.uint = *v;
      return h;
    }
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3: {
      const std::size_t width = std::size_t{1} << (marker - 0xd0);
      auto v = field(width);
      if (!v) return std::unexpected(v.error());
      // Sign-extend from the field's width.
      const unsigned shift = static_cast<unsigned>(64 - 8 * width);
      // Moves the field's sign bit to bit 63, then shifts back arithmetically. An int 8 of 0xfe
      // has shift 56 and yields -2, where the plain bits would read as 254.
      h.sint = static_cast<std::int64_t>(*v << shift) >> shift;
      return h;
    }
    case 0xd4:
    case 0xd5:
    case 0xd6:
    case 0xd7:
    // The length is in the marker: 0xd4 means 1 data byte, 0xd8 means 16.
    case 0xd8: return extension(std::uint64_t{1} << (marker - 0xd4));
    case 0xdc:
    case 0xdd: {
      auto count = field(marker == 0xdc ? 2 : 4);
      if (!count) return std::unexpected(count.error());
      return open(*count);
    }
    default: {  // 0xde, 0xdf
      auto count = field(marker == 0xde ? 2 : 4);
      if (!count) return std::unexpected(count.error());
      return open(*count);
    }
  }
}

DecodeResult<void> Reader::skip() { return skip_nested(); }

DecodeResult<void> Reader::skip_nested() {
  auto h = next();
  if (!h) return std::unexpected(h.error());
  if (h->family != Family::Array && h->family != Family::Map) return {};
  // Recursion is bounded by the depth budget that next() enforces.
  const std::uint64_t items = h->family == Family::Map ? std::uint64_t{h->count} * 2 : h->count;
  // The total is 64-bit because a map may claim 0xffffffff entries, which is 8589934590 values. A
  // false claim ends at the first missing value with an end-of-data error.
  for (std::uint64_t i = 0; i < items; ++i) {
    if (auto r = skip_nested(); !r) return r;
  }
  leave();
  return {};
}

// The start is taken before the marker is consumed, so the result is a complete encoding: 0x92
// 0x01 0x02 comes back as all three bytes.
DecodeResult<Bytes> Reader::raw() {
  const std::size_t start = pos_;
  if (auto r = skip(); !r) return std::unexpected(r.error());
  return bytes_.subspan(start, pos_ - start);
}

// A value of another family is an invalid type; an integer outside the range falls through to the
// invalid value at the end.
DecodeResult<std::uint64_t> Reader::read_uint(std::uint64_t max, std::string_view expected) {
  auto h = next();
  if (!h) return std::unexpected(h.error());
  if (h->family == Family::Unsigned) {
    if (h->uint <= max) return h->uint;
  } else if (h->family == Family::Signed) {
    // The sign is tested before the cast, as -1 would otherwise become the largest 64-bit value
    // and pass under read_u64()'s maximum.
    if (h->sint >= 0 && static_cast<std::uint64_t>(h->sint) <= max) return static_cast<std::uint64_t>(h->sint);
  } else {
    return std::unexpected(DecodeError::invalid_type(describe(*h), expected));
  }
  return std::unexpected(DecodeError::invalid_value(describe(*h), expected));
}

// Expects min <= 0 <= max: the unsigned branch casts max to unsigned and does not compare with
// min.
DecodeResult<std::int64_t> Reader::read_int(std::int64_t min, std::int64_t max, std::string_view expected) {
  auto h = next();
  if (!h) return std::unexpected(h.error());
  if (h->family == Family::Unsigned) {
    if (h->uint <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(h->uint);
  } else if (h->family == Family::Signed) {
    if (h->sint >= min && h->sint <= max) return h->sint;
  } else {
    return std::unexpected(DecodeError::invalid_type(describe(*h), expected));
  }
  return std::unexpected(DecodeError::invalid_value(describe(*h), expected));
}

DecodeResult<std::uint32_t> Reader::read_u32() {
  return util::map_value(read_uint(std::numeric_limits<std::uint32_t>::max(), "u32"),
                   [](std::uint64_t v) { return static_cast<std::uint32_t>(v); });
}

DecodeResult<std::uint64_t> Reader::read_u64() { return read_uint(std::numeric_limits<std::uint64_t>::max(), "u64"); }

DecodeResult<std::int32_t> Reader::read_i32() {
  return util::map_value(
      read_int(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32"),
      [](std::int64_t v) { return static_cast<std::int32_t>(v); });
}

DecodeResult<bool> Reader::read_bool() {
  auto h = next();
  if (!h) return std::unexpected(h.error());
  if (h->family != Family::Boolean) return std::unexpected(DecodeError::invalid_type(describe(*h), "a boolean"));
  return h->boolean;
}

DecodeResult<double> Reader::read_f64() {
  auto h = next();
  if (!h) return std::unexpected(h.error());
  switch (h->family) {
    case Family::Float32:
    case Family::Float64: return h->real;
    // Integers beyond 2^53 may be rounded: 9007199254740993 has no exact double.
    case Family::Unsigned: return static_cast<double>(h->uint);
    case Family::Signed: return static_cast<double>(h->sint);
    default: return std::unexpected(DecodeError::invalid_type(describe(*h), "f64"));
  }
}

DecodeResult<std::string_view> Reader::read_text() {
  auto h = next();
  if (!h) return std::unexpected(h.error());
  // Extensions also fill data, so without this check their payload would be taken for text.
  if (h->family != Family::String && h->family != Family::Binary) {
    return std::unexpected(DecodeError::invalid_type(describe(*h), "a string"));
  }
  if (!util::is_valid_utf8(h->text())) return std::unexpected(DecodeError::custom("invalid UTF-8 in a string"));
  return h->text();
}

// Bytes up to 0x7f stay single and higher ones gain a 0xcc marker: 05 ff becomes 92 05 cc ff. The
// result owns its storage, so a Reader over it must not outlive the vector; with_sequence() keeps
// both in one scope.
std::vector<std::uint8_t> bytes_as_array(Bytes bin) {
  Writer w;
  w.array(bin.size());
  for (std::uint8_t b : bin) w.uint(b);
  return w.take();
}

}  // namespace drovik::types::msgpack
