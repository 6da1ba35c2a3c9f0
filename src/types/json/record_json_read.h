#pragma once
// Reading records described as in record.h, and tagged enumerations described as in tagged.h,
// from JSON text, with the rules every state file of the program shares:
//   - a record is an object whose keys match its field names exactly; an unknown key is skipped
//     with its value; a repeated field is "duplicate field `{}`", a missing one "missing field
//     `{}`", except an optional field (absent or null reads as none) and a field the record lists
//     in `record_defaulted` (a bit per field index: absent reads as the field's default);
//   - a record may also be an array of exactly its field count, in field order;
//   - a tagged choice is an object with exactly one key, the variant's name;
//   - integers are range-checked, and a number written with a fraction or an exponent is refused
//     where an integer is wanted.
// Values of other types are read by a json_read(TextReader&, T&) overload found by
// argument-dependent lookup; the plain types have theirs below.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "types/json/json_text.h"
#include "types/record.h"
#include "types/tagged.h"

namespace drovik::types::json {

DecodeResult<void> json_read(TextReader& r, bool& out);
DecodeResult<void> json_read(TextReader& r, std::int32_t& out);
DecodeResult<void> json_read(TextReader& r, std::uint32_t& out);
DecodeResult<void> json_read(TextReader& r, std::int64_t& out);
DecodeResult<void> json_read(TextReader& r, std::uint64_t& out);
DecodeResult<void> json_read(TextReader& r, std::string& out);

// The next value's head, which must be of that kind; `expected` names what was wanted.
DecodeResult<TextReader::Head> expect_kind(TextReader& r, TextReader::Kind kind, std::string_view expected);

}  // namespace drovik::types::json

namespace drovik::types {

// Every value form, declared before the readers that use one another.
template <class T>
json::DecodeResult<void> json_read_value(json::TextReader& r, T& out);
template <class T>
json::DecodeResult<void> json_read_value(json::TextReader& r, std::vector<T>& out);
template <class T>
json::DecodeResult<void> json_read_value(json::TextReader& r, std::optional<T>& out);
template <class T, class Compare>
json::DecodeResult<void> json_read_value(json::TextReader& r, std::map<std::string, T, Compare>& out);

template <class Variant>
concept TaggedVariant = requires { TaggedEnum<Variant>::names; };

namespace detail {

template <Record R>
constexpr std::uint64_t defaulted_fields() {
  if constexpr (requires { R::record_defaulted; }) return R::record_defaulted;
  else return 0;
}

// Calls `read(member)` on the field with that index.
template <Record R, class F>
json::DecodeResult<void> with_field(R& record, std::size_t index, F&& read) {
  json::DecodeResult<void> result;
  std::apply(
      [&](auto... f) {
        std::size_t i = 0;
        (void)((i++ == index ? (result = read(record.*(f.member)), true) : false) || ...);
      },
      R::record_fields);
  return result;
}

}  // namespace detail

// Reads a whole record; `out` is left alone when reading fails.
template <Record R>
json::DecodeResult<void> json_read_record(json::TextReader& r, R& out) {
  using json::DecodeError;
  using K = json::TextReader::Kind;
  using Info = RecordInfo<R>;
  const auto& shape = Info::shape(msgpack::BinForm::Refused);
  auto head = r.next();
  if (!head) return std::unexpected(head.error());
  R record{};
  const auto read = [&](auto& member) { return json_read_value(r, member); };
  if (head->kind == K::Object) {
    std::uint64_t seen = 0;
    for (;;) {
      auto key = r.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      const auto at = std::find(Info::names.begin(), Info::names.end(), **key);
      if (at == Info::names.end()) {
        if (auto s = r.skip(); !s) return s;
        continue;
      }
      const auto index = static_cast<std::size_t>(at - Info::names.begin());
      const std::uint64_t bit = std::uint64_t{1} << index;
      if (seen & bit) return std::unexpected(DecodeError::duplicate_field(Info::names[index]));
      seen |= bit;
      if (auto v = detail::with_field(record, index, read); !v) return v;
    }
    const std::uint64_t may_miss = Info::optional | detail::defaulted_fields<R>();
    for (std::size_t i = 0; i < Info::size; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (!(seen & bit) && !(may_miss & bit)) return std::unexpected(DecodeError::missing_field(Info::names[i]));
    }
  } else if (head->kind == K::Array) {
    for (std::size_t i = 0; i < Info::size; ++i) {
      auto more = r.more_elements();
      if (!more) return std::unexpected(more.error());
      if (!*more) return std::unexpected(DecodeError::invalid_length(i, shape.length_text));
      if (auto v = detail::with_field(record, i, read); !v) return v;
    }
    std::uint64_t count = Info::size;
    for (;;) {
      auto more = r.more_elements();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto s = r.skip(); !s) return s;
      ++count;
    }
    if (count != Info::size) return std::unexpected(DecodeError::invalid_length(count, shape.length_text));
  } else {
    return std::unexpected(DecodeError::invalid_type(json::describe(*head), shape.name));
  }
  out = std::move(record);
  return {};
}

// Reads a tagged choice: a one-key object from the variant's name to its payload (the record of
// a variant with named fields, the value of a variant with one value, null for one without).
template <TaggedVariant Variant>
json::DecodeResult<void> json_read_tagged(json::TextReader& r, Variant& out) {
  using json::DecodeError;
  using Enum = TaggedEnum<Variant>;
  static const std::string expected = fmt::format("enum {}", Enum::name);
  auto head = json::expect_kind(r, json::TextReader::Kind::Object, expected);
  if (!head) return std::unexpected(head.error());
  auto name = r.next_key();
  if (!name) return std::unexpected(name.error());
  if (!*name) return std::unexpected(DecodeError::invalid_length(0, expected));
  const auto at = std::find(Enum::names.begin(), Enum::names.end(), **name);
  if (at == Enum::names.end()) return std::unexpected(DecodeError::unknown_variant(**name, Enum::names));
  const auto index = static_cast<std::size_t>(at - Enum::names.begin());

  json::DecodeResult<void> result;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((I == index ? (result = [&] {
      using Alt = std::variant_alternative_t<I, Variant>;
      Alt alt{};
      json::DecodeResult<void> v;
      if constexpr (Record<Alt>) {
        v = json_read_record(r, alt);
      } else if constexpr (field_count<Alt> == 1) {
        v = json_read_value(r, alt.*std::get<0>(fields_of<Alt>()));
      } else {
        static_assert(field_count<Alt> == 0, "a tagged choice carries one value or named fields");
        auto h = json::expect_kind(r, json::TextReader::Kind::Null, "unit");
        if (!h) v = std::unexpected(h.error());
      }
      if (v) out = Variant(std::in_place_index<I>, std::move(alt));
      return v;
    }(), true) : false) || ...);
  }(std::make_index_sequence<std::variant_size_v<Variant>>{});
  if (!result) return result;

  auto end = r.next_key();
  if (!end) return std::unexpected(end.error());
  if (*end) return std::unexpected(DecodeError::invalid_length(2, expected));
  return {};
}

// Writes a tagged choice in the form json_read_tagged reads.
template <TaggedVariant Variant>
void json_write_tagged(json::TextWriter& w, const Variant& v) {
  w.begin_object();
  w.key(serialized_name(v));
  std::visit(
      [&](const auto& alt) {
        using Alt = std::decay_t<decltype(alt)>;
        if constexpr (Record<Alt>) json_write_record(w, alt);
        else if constexpr (field_count<Alt> == 1) json_write(w, alt.*std::get<0>(fields_of<Alt>()));
        else w.null();
      },
      v);
  w.end_object();
}

template <class T>
json::DecodeResult<void> json_read_value(json::TextReader& r, std::vector<T>& out) {
  auto head = json::expect_kind(r, json::TextReader::Kind::Array, "a sequence");
  if (!head) return std::unexpected(head.error());
  std::vector<T> items;
  for (;;) {
    auto more = r.more_elements();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    T item{};
    if (auto v = json_read_value(r, item); !v) return v;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
json::DecodeResult<void> json_read_value(json::TextReader& r, T& out) {
  if constexpr (Record<T>) {
    return json_read_record(r, out);
  } else if constexpr (TaggedVariant<T>) {
    return json_read_tagged(r, out);
  } else if constexpr (requires { T::deserialize(r, out); }) {
    return T::deserialize(r, out);
  } else {
    using json::json_read;
    return json_read(r, out);
  }
}

// An object from text keys to values; a key given twice keeps its last value.
template <class T, class Compare>
json::DecodeResult<void> json_read_value(json::TextReader& r, std::map<std::string, T, Compare>& out) {
  auto head = json::expect_kind(r, json::TextReader::Kind::Object, "a map");
  if (!head) return std::unexpected(head.error());
  std::map<std::string, T, Compare> entries;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    T value{};
    if (auto v = json_read_value(r, value); !v) return v;
    entries.insert_or_assign(std::move(**key), std::move(value));
  }
  out = std::move(entries);
  return {};
}

// Null reads as none.
template <class T>
json::DecodeResult<void> json_read_value(json::TextReader& r, std::optional<T>& out) {
  json::TextReader peek = r;
  auto head = peek.next();
  if (!head) return std::unexpected(head.error());
  if (head->kind == json::TextReader::Kind::Null) {
    r = std::move(peek);
    out.reset();
    return {};
  }
  T value{};
  if (auto v = json_read_value(r, value); !v) return v;
  out = std::move(value);
  return {};
}

// One whole text holding one value of T with nothing but whitespace around it, at most `depth`
// arrays and objects deep (the outermost counting as one).
template <class T>
json::DecodeResult<T> read_json_text(std::string_view text, std::size_t depth) {
  json::TextReader r(text, depth);
  T value{};
  if (auto v = json_read_value(r, value); !v) return std::unexpected(v.error());
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return value;
}

}  // namespace drovik::types
