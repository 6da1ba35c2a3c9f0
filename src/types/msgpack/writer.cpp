/*
 * Appends MessagePack encodings to out_, choosing the shortest form for integers and lengths.
 * array() and map() write only a header, so the caller must follow with exactly that many elements
 * or key-value pairs. A length over 32 bits clears ok_, and nothing here sets it again.
 */
#include "types/msgpack/writer.h"

#include <bit>

namespace drovik::types::msgpack {

void Writer::be(std::uint64_t v, std::size_t width) {
  for (std::size_t i = width; i > 0; --i) byte(static_cast<std::uint8_t>(v >> (8 * (i - 1))));
}

// `fix` must have its low bits clear below fix_limit: 0x90 | 3 is 0x93. An m8 of 0 means there is
// no 8-bit form, so an array of 20 becomes dc 00 14.
void Writer::header(std::size_t n, std::uint8_t fix, std::size_t fix_limit, std::uint8_t m8, std::uint8_t m16,
                    std::uint8_t m32) {
  if (n < fix_limit) {
    byte(static_cast<std::uint8_t>(fix | n));
  } else if (m8 != 0 && n <= 0xff) {
    byte(m8);
    be(n, 1);
  } else if (n <= 0xffff) {
    byte(m16);
    be(n, 2);
  } else if (n <= 0xffffffffu) {
    byte(m32);
    be(n, 4);
  } else {
    ok_ = false;
  }
}

void Writer::nil() { byte(0xc0); }

void Writer::boolean(bool v) { byte(v ? 0xc3 : 0xc2); }

void Writer::uint(std::uint64_t v) {
  if (v <= 0x7f) {
    byte(static_cast<std::uint8_t>(v));
  } else if (v <= 0xff) {
    byte(0xcc);
    be(v, 1);
  } else if (v <= 0xffff) {
    byte(0xcd);
    be(v, 2);
  } else if (v <= 0xffffffffu) {
    byte(0xce);
    be(v, 4);
  } else {
    byte(0xcf);
    be(v, 8);
  }
}

void Writer::sint(std::int64_t v) {
  if (v >= 0) {
    uint(static_cast<std::uint64_t>(v));
    return;
  }
  // The low bytes of the two's complement suffice at each width: -5 is the single byte 0xfb, -200
  // is d1 ff 38.
  const auto bits = static_cast<std::uint64_t>(v);
  if (v >= -32) {
    byte(static_cast<std::uint8_t>(bits));
  } else if (v >= -128) {
    byte(0xd0);
    be(bits, 1);
  } else if (v >= -32768) {
    byte(0xd1);
    be(bits, 2);
  } else if (v >= -2147483648LL) {
    byte(0xd2);
    be(bits, 4);
  } else {
    byte(0xd3);
    be(bits, 8);
  }
}

void Writer::float64(double v) {
  byte(0xcb);
  be(std::bit_cast<std::uint64_t>(v), 8);
}

void Writer::str(std::string_view v) {
  header(v.size(), 0xa0, 32, 0xd9, 0xda, 0xdb);
  // Byte pointers, so that the copy is one memmove rather than a loop converting each char.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(v.data());
  if (ok_) out_.insert(out_.end(), bytes, bytes + v.size());
}

void Writer::bin(std::span<const std::uint8_t> v) {
  // A fix_limit of 0 rules out the short form, so even an empty bin gets a length byte.
  header(v.size(), 0, 0, 0xc4, 0xc5, 0xc6);
  if (ok_) out_.insert(out_.end(), v.begin(), v.end());
}

void Writer::array(std::size_t count) { header(count, 0x90, 16, 0, 0xdc, 0xdd); }

void Writer::map(std::size_t count) { header(count, 0x80, 16, 0, 0xde, 0xdf); }

// Adds no header and checks nothing: the caller must pass complete encoded values.
void Writer::raw(std::span<const std::uint8_t> encoded) { out_.insert(out_.end(), encoded.begin(), encoded.end()); }

}  // namespace drovik::types::msgpack
