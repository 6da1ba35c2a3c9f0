#pragma once
// Our MessagePack writer: every value in its smallest encoding, non-negative signed values in the
// unsigned forms, and every 64-bit float as a float 64 (0xcb and eight bytes, never narrowed to a
// float 32 or an integer). The whole body grows in one buffer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace drovik::types::msgpack {

class Writer {
 public:
  // Room for a typical message, so that small bodies grow without reallocating.
  Writer() { out_.reserve(64); }

  void nil();
  void boolean(bool v);
  // Positive fixint, uint 8, 16, 32 or 64.
  void uint(std::uint64_t v);
  // A non-negative value as uint(); a negative one as a negative fixint or int 8 to int 64.
  void sint(std::int64_t v);
  void float64(double v);
  void str(std::string_view v);
  void bin(std::span<const std::uint8_t> v);
  // Headers; the caller writes exactly `count` elements (arrays) or key-value pairs (maps).
  void array(std::size_t count);
  void map(std::size_t count);
  // Appends bytes that already hold one encoded value.
  void raw(std::span<const std::uint8_t> encoded);

  // False once something could not be encoded (a length beyond 32 bits); the bytes are then unusable.
  bool ok() const { return ok_; }
  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  void byte(std::uint8_t b) { out_.push_back(b); }
  void be(std::uint64_t v, std::size_t width);
  // A length-prefixed header: the fix form below `fix_limit`, else the 8-bit form when `m8` is
  // nonzero, then the 16- and 32-bit forms.
  void header(std::size_t n, std::uint8_t fix, std::size_t fix_limit, std::uint8_t m8, std::uint8_t m16,
              std::uint8_t m32);

  std::vector<std::uint8_t> out_;
  bool ok_ = true;
};

}  // namespace drovik::types::msgpack
