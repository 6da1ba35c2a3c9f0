#pragma once
// The reading engine: the readers of every field kind and the schema-driven record reader that
// all configuration records share, whatever source they come from.
//
// A record is described once by a RecordSpec: its name and, in declaration order, its fields,
// each with its key, its reader, and what a missing key gives. The same description reads the
// record by key and by position, and prints its diagnostic form.

#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/source.h"
#include "util/debug.h"

namespace drovik::config::reading {

using Kind = SourceValue::Kind;

// "data did not match any variant of untagged enum {name}", at `value`.
ReadError untagged_error(const SourceValue& value, std::string_view name);

// Adds `key` in front of the path of a failure that passes through it.
ReadResult<void> through_key(ReadResult<void> result, std::string_view key);

// --- Scalars -------------------------------------------------------------------------------

ReadResult<bool> read_flag(const SourceValue& value);
// An integer becomes the nearest double.
ReadResult<double> read_f64(const SourceValue& value);
// Read as a double, then narrowed to the nearest float (beyond the float range: infinity).
ReadResult<float> read_f32(const SourceValue& value);
ReadResult<std::string> read_text(const SourceValue& value);
// Exactly one Unicode scalar value.
ReadResult<char32_t> read_character(const SourceValue& value);

// A whole number within [min, max]; a float fails as a wrong kind even when whole, a number out
// of range as a wrong value.
ReadResult<std::int64_t> read_integer(const SourceValue& value, std::int64_t min, std::int64_t max,
                                      std::string_view expected);

template <std::integral I>
ReadResult<I> read_integer_as(const SourceValue& value, std::string_view expected) {
  constexpr auto min = static_cast<std::int64_t>(std::numeric_limits<I>::min());
  // Every integer a source can hold fits an i64, so u64 stops at the i64 maximum.
  constexpr auto max = std::cmp_less(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<I>::max())
                           ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(std::numeric_limits<I>::max());
  auto read = read_integer(value, min, max, expected);
  if (!read) return std::unexpected(std::move(read.error()));
  return static_cast<I>(*read);
}

inline ReadResult<std::uint16_t> read_u16(const SourceValue& v) { return read_integer_as<std::uint16_t>(v, "u16"); }
inline ReadResult<std::int16_t> read_i16(const SourceValue& v) { return read_integer_as<std::int16_t>(v, "i16"); }
inline ReadResult<std::int32_t> read_i32(const SourceValue& v) { return read_integer_as<std::int32_t>(v, "i32"); }
inline ReadResult<std::uint32_t> read_u32(const SourceValue& v) { return read_integer_as<std::uint32_t>(v, "u32"); }
inline ReadResult<std::uint64_t> read_u64(const SourceValue& v) { return read_integer_as<std::uint64_t>(v, "u64"); }
// A count or position: unsigned, word-sized.
inline ReadResult<std::uint64_t> read_usize(const SourceValue& v) { return read_integer_as<std::uint64_t>(v, "usize"); }

// --- Lists ---------------------------------------------------------------------------------

template <class T, ReadResult<T> (*Read)(const SourceValue&)>
ReadResult<std::vector<T>> read_list(const SourceValue& value) {
  std::vector<T> list;
  auto walked = value.elements("a sequence", [&](std::size_t, const SourceValue& element) -> ReadResult<void> {
    auto item = Read(element);
    if (!item) return std::unexpected(std::move(item.error()));
    list.push_back(std::move(*item));
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return list;
}

inline ReadResult<std::vector<std::string>> read_text_list(const SourceValue& v) { return read_list<std::string, read_text>(v); }
inline ReadResult<std::vector<double>> read_f64_list(const SourceValue& v) { return read_list<double, read_f64>(v); }

// A width or height as a fraction of the display: a finite number above 0 (an infinity, a NaN,
// zero or a negative number would size a window to nothing or to the end of the coordinates).
ReadResult<double> read_size_ratio(const SourceValue& value);
inline ReadResult<std::vector<double>> read_size_ratio_list(const SourceValue& v) {
  return read_list<double, read_size_ratio>(v);
}

// --- Enumeration words ---------------------------------------------------------------------

// The words of enumeration E, in declaration order; specialised next to each enumeration.
template <class E>
struct Words;

// A text naming one of `words` exactly (letter case counts), or the source's other word forms.
ReadResult<std::size_t> read_word(const SourceValue& value, WordList words);

template <class E>
ReadResult<E> read_enum(const SourceValue& value) {
  auto index = read_word(value, Words<E>::list);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

template <class E>
std::string_view word_name(E value) {
  return Words<E>::names[static_cast<std::size_t>(value)];
}

// --- Records -------------------------------------------------------------------------------

template <class M>
struct MemberTraits;
template <class R, class T>
struct MemberTraits<T R::*> {
  using Record = R;
  using Type = T;
};

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

// A character prints in character-literal form: '☉', '\n', '\''.
struct CharacterDebug {
  char32_t value;
};
void debug_fmt(util::DebugWriter& w, CharacterDebug c);

template <class T>
const T& printable(const T& value) {
  return value;
}
inline std::optional<CharacterDebug> printable(const std::optional<char32_t>& value) {
  if (!value) return std::nullopt;
  return CharacterDebug{*value};
}

template <class R>
struct FieldSpec {
  std::string_view name;
  // Reads the value into the record's field; a value that stands for no value leaves an
  // optional field absent.
  ReadResult<void> (*read)(const SourceValue&, R&);
  void (*print)(util::DebugWriter::Struct&, std::string_view, const R&);
  // What a missing key gives, when not "absent".
  void (*when_missing)(R&) = nullptr;
  bool required = false;
};

template <auto Member, auto Read>
ReadResult<void> read_member(const SourceValue& value, typename MemberTraits<decltype(Member)>::Record& record) {
  using Field = typename MemberTraits<decltype(Member)>::Type;
  using Got = typename decltype(Read(value))::value_type;
  // A reader that returns an optional decides itself what stands for no value.
  if constexpr (is_optional<Field> && !is_optional<Got>) {
    if (value.kind() == Kind::Unset) return {};
  }
  auto read = Read(value);
  if (!read) return std::unexpected(std::move(read.error()));
  record.*Member = std::move(*read);
  return {};
}

template <auto Member>
void print_member(util::DebugWriter::Struct& out, std::string_view name,
                  const typename MemberTraits<decltype(Member)>::Record& record) {
  out.field(name, printable(record.*Member));
}

template <auto Member, auto Read>
constexpr FieldSpec<typename MemberTraits<decltype(Member)>::Record> field(std::string_view name) {
  return {name, &read_member<Member, Read>, &print_member<Member>};
}

// A key that every record must have.
template <class R>
constexpr FieldSpec<R> required(FieldSpec<R> schema) {
  schema.required = true;
  return schema;
}

// A key that takes a value of its own when missing.
template <class R>
constexpr FieldSpec<R> or_else(FieldSpec<R> schema, void (*when_missing)(R&)) {
  schema.when_missing = when_missing;
  return schema;
}

template <class R, std::size_t N>
struct RecordSpec {
  // The type name; messages expect "struct {name}".
  std::string_view name;
  std::array<FieldSpec<R>, N> fields;
  // Whether a key that names no field fails instead of being skipped.
  bool closed = false;
};

template <class R, class... F>
constexpr auto record(std::string_view name, F... fields) {
  return RecordSpec<R, sizeof...(F)>{name, {fields...}};
}

// The same record refusing every key that names no field:
// "unknown field `{key}`, expected {field names}".
template <class R, std::size_t N>
constexpr RecordSpec<R, N> closed(RecordSpec<R, N> schema) {
  schema.closed = true;
  return schema;
}

// "unknown field `{key}`, expected {the names}".
std::string unknown_field_message(std::string_view key, WordList names);

// Reads a record from a table by key (in the order the source yields the entries; unknown keys
// are skipped), from an array by position (element i is field i; elements beyond the fields are
// ignored), and from a date-time as a record with no fields.
template <class R, std::size_t N>
ReadResult<R> read_record(const SourceValue& value, const RecordSpec<R, N>& schema) {
  R record{};
  std::bitset<N> seen;
  const Kind kind = value.kind();
  if (kind == Kind::Array && value.positional_records()) {
    std::size_t length = 0;
    auto walked = value.elements(schema.name, [&](std::size_t index, const SourceValue& element) -> ReadResult<void> {
      length = index + 1;
      if (index >= N) return {};
      seen.set(index);
      return through_key(schema.fields[index].read(element, record), schema.fields[index].name);
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (length < N)
      return std::unexpected(value.error(
          invalid_length_message(length, fmt::format("struct {} with {} elements", schema.name, N))));
  } else if (kind == Kind::Table || kind == Kind::Array) {
    auto walked = value.entries("field identifier", [&](std::string_view key, const SourceValue& entry) -> ReadResult<void> {
      std::size_t index = 0;
      while (index < N && schema.fields[index].name != key) ++index;
      if (index == N && schema.closed) {
        std::array<std::string_view, N> names;
        for (std::size_t i = 0; i < N; ++i) names[i] = schema.fields[i].name;
        return std::unexpected(entry.error(unknown_field_message(key, names)));
      }
      if (index == N) return entry.walk();
      if (seen.test(index)) return std::unexpected(entry.error(duplicate_field_message(key)));
      seen.set(index);
      return through_key(schema.fields[index].read(entry, record), key);
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
  } else if (kind != Kind::DateTime) {
    return std::unexpected(value.invalid_container(fmt::format("struct {}", schema.name)));
  }
  for (std::size_t index = 0; index < N; ++index) {
    if (seen.test(index)) continue;
    const FieldSpec<R>& f = schema.fields[index];
    if (f.required) return std::unexpected(value.error(missing_field_message(f.name)));
    if (f.when_missing) f.when_missing(record);
  }
  return record;
}

// Prints the fields of a record in declaration order into an open struct form.
template <class R, std::size_t N>
void print_fields(util::DebugWriter::Struct& out, const R& record, const RecordSpec<R, N>& schema) {
  for (const FieldSpec<R>& f : schema.fields) f.print(out, f.name, record);
}

template <class R, std::size_t N>
void print_record(util::DebugWriter& w, const R& record, const RecordSpec<R, N>& schema) {
  auto out = w.debug_struct(schema.name);
  print_fields(out, record, schema);
  out.finish();
}

// --- Enumerations with data ----------------------------------------------------------------

// How a variant of an enumeration carries its data.
enum class VariantShape : std::uint8_t { Unit, Newtype, Tuple, Struct };

using VariantReader = FunctionRef<ReadResult<void>(std::size_t index, const SourceValue* data)>;

// Reads one variant of an enumeration whose variants may carry data: a text names a variant
// without data; a table with one entry names a variant by the entry's key and holds its data.
// Calls read(index in `names`, the data, or null for a variant named by a text). A text naming a
// variant with data, or a table giving data to one without, fails as a wrong kind; an unknown
// name lists `names`; a value that is neither text nor table fails with "bad enum value".
ReadResult<void> read_variant(const SourceValue& value, WordList names, std::span<const VariantShape> shapes,
                              VariantReader read);

// The elements of a list that must hold exactly `size` of them, visited in order. Fewer fail
// with "invalid length {count}, expected {expected}", more with
// "invalid length {count}, expected fewer elements in the table".
ReadResult<void> read_tuple(const SourceValue& value, std::size_t size, std::string_view expected, ElementVisitor visit);

// --- Maps of named entries -----------------------------------------------------------------

// A table from name to value; names are texts. Kept in name order.
template <class V, ReadResult<V> (*Read)(const SourceValue&)>
ReadResult<std::map<std::string, V>> read_map(const SourceValue& value) {
  const Kind kind = value.kind();
  if (kind != Kind::Table && !(kind == Kind::Array && !value.positional_records()))
    return std::unexpected(value.invalid_container("a map"));
  std::map<std::string, V> map;
  auto walked = value.entries("a string", [&](std::string_view key, const SourceValue& entry) -> ReadResult<void> {
    auto item = Read(entry);
    if (!item) return through_key(std::unexpected(std::move(item.error())), key);
    map.insert_or_assign(std::string(key), std::move(*item));
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return map;
}

}  // namespace drovik::config::reading
