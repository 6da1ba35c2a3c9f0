/*
 * Decodes the MessagePack forms shared by enumerations, tuple variants, record keys and raw
 * values, and connects the plain types to Reader and Writer. An enum is read in steps:
 * read_enum_head finds the variant, from a bare identifier or from the key of a one-entry map, and
 * the EnumHead it returns tells the later steps which of the two it was. A tuple payload is read
 * between open_tuple and close_tuple, which split the length check between them.
 */
#include "types/msgpack/forms.h"

#include <fmt/format.h>

#include "util/result.h"
#include "util/utf8.h"
#include "util/debug.h"

namespace drovik::types::msgpack {

namespace {

// Index of `name` among `names`, compared byte for byte.
std::size_t find_name(Names names, std::string_view name) {
  // The size of the list stands for "not found", so callers must compare with it before using the
  // result as an index.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return names.size();
}

}  // namespace

// A variant may be given by name, as a string or binary value, or by position. With 8 names, 7
// selects the last one and 8 fails with "variant index 0 <= i < 8".
DecodeResult<std::size_t> read_variant_key(Reader& r, Names names) {
  auto h = r.next();
  if (!h) return std::unexpected(h.error());
  switch (h->family) {
    case Family::String:
    case Family::Binary: {
      const std::size_t i = find_name(names, h->text());
      // The name comes from the input and may be ill-formed UTF-8, so it is decoded lossily before
      // it goes into the message.
      if (i == names.size()) return std::unexpected(DecodeError::unknown_variant(util::decode_utf8_lossy(h->text()), names));
      return i;
    }
    case Family::Unsigned:
      if (h->uint < names.size()) return static_cast<std::size_t>(h->uint);
      return std::unexpected(
          DecodeError::invalid_value(describe(*h), fmt::format("variant index 0 <= i < {}", names.size())));
    default: return std::unexpected(DecodeError::invalid_type(describe(*h), "variant identifier"));
  }
}

DecodeResult<EnumHead> read_enum_head(Reader& r, const EnumShape& shape) {
  auto marker = r.peek();
  if (!marker) return std::unexpected(marker.error());
  const Family family = family_of(*marker);
  // The kinds that can start an enum: the three read_variant_key takes, and a map holding the
  // variant with its payload.
  const bool identifier_or_map =
      family == Family::String || family == Family::Binary || family == Family::Unsigned || family == Family::Map;
  // The head is read here only to describe the value in the error. Without wrong_kind_names_enum,
  // a wrong kind goes on to read_variant_key and fails there with "variant identifier" instead of
  // the enum's name.
  if (r.reads_byte_string() || (shape.wrong_kind_names_enum && !identifier_or_map)) {
    auto h = r.next();
    if (!h) return std::unexpected(h.error());
    return std::unexpected(DecodeError::invalid_type(describe(*h), fmt::format("enum {}", shape.name)));
  }
  // The marker was only peeked at, so read_variant_key still gets the identifier as the next
  // value.
  if (family != Family::Map) {
    return util::map_value(read_variant_key(r, shape.names), [](std::size_t i) { return EnumHead{i, false}; });
  }
  auto h = r.next();
  if (!h) return std::unexpected(h.error());
  // Exactly one entry is allowed; an empty map fails with count 0, before a key is read.
  if (h->count != 1) return std::unexpected(DecodeError::length_mismatch(h->count));
  return util::map_value(read_variant_key(r, shape.names), [](std::size_t i) { return EnumHead{i, true}; });
}

DecodeResult<void> finish_unit(Reader& r, const EnumHead& head) {
  // A bare identifier has no payload, so nothing more may be read here; in the map form the value
  // must be nil and end_payload follows it.
  if (!head.in_map) return {};
  auto h = r.next();
  if (!h) return std::unexpected(h.error());
  if (h->family != Family::Nil) return std::unexpected(DecodeError::invalid_type(describe(*h), "unit"));
  end_payload(r, head);
  return {};
}

DecodeResult<std::size_t> read_unit_enum(Reader& r, const EnumShape& shape) {
  auto head = read_enum_head(r, shape);
  if (!head) return std::unexpected(head.error());
  if (auto v = finish_unit(r, *head); !v) return std::unexpected(v.error());
  return head->index;
}

// For a variant that needs a payload but came as a bare identifier; `shape` is the expected text.
DecodeError payload_missing(std::string_view shape) { return DecodeError::invalid_type("unit variant", shape); }

DecodeResult<std::uint32_t> open_tuple(Reader& r, std::size_t n, std::string_view owner, std::string_view variant) {
  auto h = r.next();
  if (!h) return std::unexpected(h.error());
  // A longer array is let through and its real count returned, so that close_tuple can refuse it
  // after the elements are read. With n = 2, a count of 1 fails here, while 3 fails in
  // close_tuple, and an error inside an element is reported first.
  if (h->family == Family::Array && h->count >= n) return h->count;
  // The text is built on failure only: reading a command must not allocate for it.
  const std::string expected =
      fmt::format("tuple variant {}::{} with {} element{}", owner, variant, n, n == 1 ? "" : "s");
  if (h->family != Family::Array) return std::unexpected(DecodeError::invalid_type(describe(*h), expected));
  return std::unexpected(DecodeError::invalid_length(h->count, expected));
}

// `count` must be the value open_tuple returned, and the n elements must have been read by now.
// The reader leaves the array only when the sizes agree.
DecodeResult<void> close_tuple(Reader& r, std::uint32_t count, std::size_t n) {
  if (count > n) return std::unexpected(DecodeError::length_mismatch(n));
  r.leave();
  return {};
}

namespace detail {

// Unlike read_variant_key, an unknown name or an index past the last field is no error here: it
// gives kUnknownField, and the caller decides what to do with the value. Only a key of another
// kind fails.
DecodeResult<std::size_t> read_field_key(Reader& r, const RecordShape& shape) {
  auto h = r.next();
  if (!h) return std::unexpected(h.error());
  switch (h->family) {
    case Family::String:
    case Family::Binary: {
      const std::size_t i = find_name(shape.fields, h->text());
      return i == shape.fields.size() ? kUnknownField : i;
    }
    case Family::Unsigned: return h->uint < shape.fields.size() ? static_cast<std::size_t>(h->uint) : kUnknownField;
    default: return std::unexpected(DecodeError::invalid_type(describe(*h), "field identifier"));
  }
}

}  // namespace detail

DecodeResult<RawValue> RawValue::from_bytes(Bytes bytes) {
  Reader r(bytes);
  auto raw = r.raw();
  if (!raw) return std::unexpected(raw.error());
  // The bytes must hold exactly one value; bytes left after it are refused, so a RawValue built
  // here is a single encoded value.
  if (!r.at_end()) return std::unexpected(DecodeError::custom("bytes after the encoded value"));
  return RawValue(std::vector<std::uint8_t>(raw->begin(), raw->end()));
}

void debug_fmt(util::DebugWriter& w, const RawValue& v) {
  std::string hex;
  for (std::uint8_t b : v.bytes()) {
    // A space goes before each byte but the first: 0xc0 0x01 prints as "c0 01", and no bytes give
    // an empty text.
    if (!hex.empty()) hex += ' ';
    hex += fmt::format("{:02x}", b);
  }
  w.debug_tuple("RawValue").field(hex).finish();
}

DecodeResult<void> msgpack_read(Reader& r, RawValue& out) {
  auto raw = r.raw();
  if (!raw) return std::unexpected(raw.error());
  // Copies the encoded bytes over the previous content, so the value owns them.
  out.bytes_.assign(raw->begin(), raw->end());
  return {};
}

namespace {

// Stores a successful read into `out`.
template <class T, class U>
DecodeResult<void> store(DecodeResult<U> read, T& out) {
  // On failure `out` keeps its old value.
  if (!read) return std::unexpected(read.error());
  out = static_cast<T>(*read);
  return {};
}

}  // namespace

DecodeResult<void> msgpack_read(Reader& r, bool& out) { return store(r.read_bool(), out); }
DecodeResult<void> msgpack_read(Reader& r, std::uint32_t& out) { return store(r.read_u32(), out); }
DecodeResult<void> msgpack_read(Reader& r, std::uint64_t& out) { return store(r.read_u64(), out); }
DecodeResult<void> msgpack_read(Reader& r, std::int32_t& out) { return store(r.read_i32(), out); }
DecodeResult<void> msgpack_read(Reader& r, double& out) { return store(r.read_f64(), out); }

DecodeResult<void> msgpack_read(Reader& r, std::string& out) {
  auto text = r.read_text();
  if (!text) return std::unexpected(text.error());
  out.assign(*text);
  return {};
}

void msgpack_write(Writer& w, const RawValue& v) { w.raw(v.bytes()); }
void msgpack_write(Writer& w, bool v) { w.boolean(v); }
void msgpack_write(Writer& w, std::uint32_t v) { w.uint(v); }
void msgpack_write(Writer& w, std::uint64_t v) { w.uint(v); }
void msgpack_write(Writer& w, std::int32_t v) { w.sint(v); }
void msgpack_write(Writer& w, double v) { w.float64(v); }
void msgpack_write(Writer& w, const std::string& v) { w.str(v); }

}  // namespace drovik::types::msgpack
