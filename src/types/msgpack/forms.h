#pragma once
// The shapes that every typed MessagePack reader and writer of the program shares:
//   - variant keys: a name (string), the name's bytes (bin) or the variant's index (unsigned only);
//   - externally tagged enumerations: a bare key, or a one-entry map from the key to the payload;
//   - tuple payloads: an array of exactly N values;
//   - records: a map keyed by field (name, bin or unsigned index; unknown keys skipped with their
//     values; duplicates refused) or an array of exactly the fields, filled in position order, and
//     a bin as the record says (read as an array, its first bytes taken as the fields, or refused);
//   - lists: an array (or a bin read as one unsigned integer per byte), reserving at most 1 MiB
//     up front whatever count the header claims;
//   - optional values: nil when absent;
//   - raw values: one encoded value kept as its bytes.
//
// A type takes part in the generic readers and writers by providing, found by argument-dependent
// lookup, `DecodeResult<void> msgpack_read(Reader&, T&)` and `void msgpack_write(Writer&, const T&)`.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/msgpack/error.h"
#include "types/msgpack/reader.h"
#include "types/msgpack/writer.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::types::msgpack {

using Names = std::span<const std::string_view>;

// Reads a variant key and gives the variant's index among `names`. An index of names.size() or
// more fails with the expected-text "variant index 0 <= i < N"; a key of another kind with
// "variant identifier".
DecodeResult<std::size_t> read_variant_key(Reader& r, Names names);

// An enumeration as its readers see it.
struct EnumShape {
  std::string_view name;  // "ColumnKind": messages expect "enum ColumnKind"
  Names names;            // serialized names, in variant order
  // A whole value of the wrong kind (a boolean, nil, a signed integer, a float, an array, an
  // extension) fails expecting "enum {name}" when set, else as a key of the wrong kind
  // ("variant identifier"). Each enumeration's own description says which.
  bool wrong_kind_names_enum = false;
};

// The variant of an externally tagged value and whether its payload follows (one-entry map form).
struct EnumHead {
  std::size_t index = 0;
  bool in_map = false;
};

// Reads a bare variant key, or the header and key of a one-entry map (another size is a length
// mismatch). With in_map, the caller reads the payload next and then calls end_payload(). A byte
// of a byte string is no enumeration value: "invalid type: integer `{}`, expected enum {name}".
DecodeResult<EnumHead> read_enum_head(Reader& r, const EnumShape& shape);

// Closes the one-entry map of an enumeration value after its payload.
inline void end_payload(Reader& r, const EnumHead& head) {
  if (head.in_map) r.leave();
}

// Finishes a variant without payload: in map form its value must be nil.
DecodeResult<void> finish_unit(Reader& r, const EnumHead& head);

// Reads an enumeration whose variants all lack payloads; gives the index.
DecodeResult<std::size_t> read_unit_enum(Reader& r, const EnumShape& shape);

// The failure of a variant that needs a payload but was given as a bare key; `shape` is
// "newtype variant", "tuple variant" or "struct variant".
DecodeError payload_missing(std::string_view shape);

// Opens the array of the tuple payload of variant `variant` of enumeration `owner`, which holds
// `n` values: not an array, or fewer elements, fail with the expected-text
// "tuple variant {owner}::{variant} with {n} elements". Gives the element count.
DecodeResult<std::uint32_t> open_tuple(Reader& r, std::size_t n, std::string_view owner, std::string_view variant);
// After the n values: more elements than n are a length mismatch.
DecodeResult<void> close_tuple(Reader& r, std::uint32_t count, std::size_t n);

// Runs `body(reader, count)` over the elements of a sequence whose head was just read: an array's
// elements in place, or a bin's bytes as unsigned integers from a reader of their own.
template <class Body>
DecodeResult<void> with_sequence(Reader& r, const Head& head, Body&& body) {
  if (head.family == Family::Binary) {
    const std::vector<std::uint8_t> array = bytes_as_array(head.data);
    Reader bytes = Reader::of_byte_string(array, r.depth_left());
    auto h = bytes.next();
    if (!h) return std::unexpected(h.error());
    return body(bytes, h->count);
  }
  auto result = body(r, head.count);
  if (result) r.leave();
  return result;
}

// How a record given as a byte string (bin) reads.
enum class BinForm : std::uint8_t {
  Sequence,  // as an array of its bytes: exactly one byte per field
  Prefix,    // its first bytes are the fields, one each; bytes beyond the last field are ignored
  Refused,   // not at all
};

// The shape of a record: names as in messages and its fields in order.
struct RecordShape {
  std::string_view name;         // "struct WindowSet"
  std::string_view length_text;  // "struct WindowSet with 2 elements"
  Names fields;
  std::uint64_t optional = 0;  // bit i set: field i may be left out of the map form
  BinForm bin = BinForm::Sequence;
};

namespace detail {
// What a map key names: the index of a field, or nothing (the entry is skipped).
DecodeResult<std::size_t> read_field_key(Reader& r, const RecordShape& shape);
inline constexpr std::size_t kUnknownField = static_cast<std::size_t>(-1);
}  // namespace detail

// Reads a record, calling `field(reader, index)` once per field present, which reads the value.
template <class Field>
DecodeResult<void> read_record(Reader& r, const RecordShape& shape, Field&& field) {
  auto head = r.next();
  if (!head) return std::unexpected(head.error());
  const std::size_t n = shape.fields.size();
  if (head->family == Family::Map) {
    std::uint64_t seen = 0;
    for (std::uint32_t i = 0; i < head->count; ++i) {
      auto key = detail::read_field_key(r, shape);
      if (!key) return std::unexpected(key.error());
      if (*key == detail::kUnknownField) {
        if (auto s = r.skip(); !s) return s;
        continue;
      }
      const std::uint64_t bit = std::uint64_t{1} << *key;
      if (seen & bit) return std::unexpected(DecodeError::duplicate_field(shape.fields[*key]));
      seen |= bit;
      if (auto v = field(r, *key); !v) return v;
    }
    r.leave();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (!(seen & bit) && !(shape.optional & bit)) {
        return std::unexpected(DecodeError::missing_field(shape.fields[i]));
      }
    }
    return {};
  }
  if (head->family == Family::Array || (head->family == Family::Binary && shape.bin != BinForm::Refused)) {
    const bool prefix = head->family == Family::Binary && shape.bin == BinForm::Prefix;
    return with_sequence(r, *head, [&](Reader& elements, std::uint32_t count) -> DecodeResult<void> {
      // Field by field in position order: an element that cannot fill its field fails before the
      // elements are found to run out.
      for (std::size_t i = 0; i < n; ++i) {
        if (i == count) return std::unexpected(DecodeError::invalid_length(count, shape.length_text));
        if (auto v = field(elements, i); !v) return v;
      }
      if (count > n && !prefix) return std::unexpected(DecodeError::length_mismatch(n));
      return {};
    });
  }
  return std::unexpected(DecodeError::invalid_type(describe(*head), shape.name));
}

// Most elements a list reserves room for before reading them: 1 MiB worth.
template <class T>
std::size_t bounded_reservation(std::uint64_t claimed) {
  constexpr std::size_t limit = std::max<std::size_t>(1, (std::size_t{1} << 20) / sizeof(T));
  return static_cast<std::size_t>(std::min<std::uint64_t>(claimed, limit));
}

// Reads a list whose elements `element(reader, T&)` reads. An array, or a bin read as a sequence
// of unsigned integers; anything else fails with the expected-text "a sequence".
template <class T, class Element>
DecodeResult<void> read_list(Reader& r, std::vector<T>& out, Element&& element) {
  auto head = r.next();
  if (!head) return std::unexpected(head.error());
  if (head->family != Family::Array && head->family != Family::Binary) {
    return std::unexpected(DecodeError::invalid_type(describe(*head), "a sequence"));
  }
  std::vector<T> items;
  return with_sequence(r, *head, [&](Reader& elements, std::uint32_t count) -> DecodeResult<void> {
    items.reserve(bounded_reservation<T>(count));
    for (std::uint32_t i = 0; i < count; ++i) {
      T item{};
      if (auto v = element(elements, item); !v) return v;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  });
}

// One encoded value kept as its bytes; nil when default-constructed.
class RawValue {
 public:
  RawValue() : bytes_{0xc0} {}
  // The bytes must hold exactly one value, nothing after it.
  static DecodeResult<RawValue> from_bytes(Bytes bytes);

  Bytes bytes() const { return bytes_; }
  friend bool operator==(const RawValue&, const RawValue&) = default;

 private:
  explicit RawValue(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  friend DecodeResult<void> msgpack_read(Reader& r, RawValue& out);

  std::vector<std::uint8_t> bytes_;
};

// Diagnostic form: RawValue("81 a5 66 ...").
void debug_fmt(util::DebugWriter& w, const RawValue& v);

// Readers and writers of the plain values used as payloads and fields.
DecodeResult<void> msgpack_read(Reader& r, RawValue& out);
DecodeResult<void> msgpack_read(Reader& r, bool& out);
DecodeResult<void> msgpack_read(Reader& r, std::uint32_t& out);
DecodeResult<void> msgpack_read(Reader& r, std::uint64_t& out);
DecodeResult<void> msgpack_read(Reader& r, std::int32_t& out);
DecodeResult<void> msgpack_read(Reader& r, double& out);
DecodeResult<void> msgpack_read(Reader& r, std::string& out);

void msgpack_write(Writer& w, const RawValue& v);
void msgpack_write(Writer& w, bool v);
void msgpack_write(Writer& w, std::uint32_t v);
void msgpack_write(Writer& w, std::uint64_t v);
void msgpack_write(Writer& w, std::int32_t v);
void msgpack_write(Writer& w, double v);
void msgpack_write(Writer& w, const std::string& v);

// An optional value reads nil as absent and writes absent as nil.
template <class T>
DecodeResult<void> msgpack_read(Reader& r, std::optional<T>& out) {
  auto marker = r.peek();
  if (!marker) return std::unexpected(marker.error());
  if (*marker == 0xc0) {
    out.reset();
    return r.skip();
  }
  T value{};
  if (auto v = msgpack_read(r, value); !v) return v;
  out = std::move(value);
  return {};
}

template <class T>
void msgpack_write(Writer& w, const std::optional<T>& value) {
  if (value) msgpack_write(w, *value);
  else w.nil();
}

template <class T>
DecodeResult<void> msgpack_read(Reader& r, std::vector<T>& out) {
  return read_list(r, out, [](Reader& elements, T& item) { return msgpack_read(elements, item); });
}

template <class T>
void msgpack_write(Writer& w, const std::vector<T>& items) {
  w.array(items.size());
  for (const T& item : items) msgpack_write(w, item);
}

// Reads one whole message body as a T, within the depth budget; bytes after the value are ignored.
template <class T>
DecodeResult<T> decode(Bytes body) {
  Reader r(body);
  T value{};
  if (auto v = msgpack_read(r, value); !v) return std::unexpected(v.error());
  return value;
}

// Writes one value as a message body; false from ok() when it could not be encoded.
template <class T>
Writer encode(const T& value) {
  Writer w;
  msgpack_write(w, value);
  return w;
}

}  // namespace drovik::types::msgpack
