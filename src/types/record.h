#pragma once
// Records described once and written, read and printed from that description.
//
// A record type R lists its fields in order, each with its serialized name:
//   static constexpr std::string_view record_name = "Frame";  // in diagnostics and decode errors
//   static constexpr auto record_fields = std::tuple{field("x", &Frame::x), field("y", &Frame::y)};
// The fields of an enumeration's variant also name their kind for decode errors:
//   static constexpr std::string_view record_kind = "struct variant";  // default "struct"
// A field of type std::optional<...> may be left out of the map form, and nil reads as absent.
//
// MessagePack: a map from the field names to the values, every field written in field order, an
// absent value as nil; read as a map keyed by name, name bytes or unsigned index (forms.h), or
// as an array of exactly the fields. Diagnostic form: Frame { x: 0, y: 25 }. The JSON forms
// are in record_json.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "types/msgpack/forms.h"
#include "util/debug.h"

namespace drovik::types {

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member};
}

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
concept Record = requires { T::record_fields; };

template <Record R>
struct RecordInfo {
  static constexpr std::size_t size = std::tuple_size_v<decltype(R::record_fields)>;

  static constexpr std::array<std::string_view, size> names =
      std::apply([](auto... f) { return std::array<std::string_view, size>{f.name...}; }, R::record_fields);

  // Bit i set: field i is optional.
  static constexpr std::uint64_t optional = std::apply(
      [](auto... f) {
        std::uint64_t mask = 0;
        std::size_t i = 0;
        ((mask |= is_optional_v<std::remove_cvref_t<decltype(std::declval<R&>().*(f.member))>> ? std::uint64_t{1} << i
                                                                                               : 0,
          ++i),
         ...);
        return mask;
      },
      R::record_fields);

  // Field indices in ascending byte order of their names.
  static constexpr std::array<std::size_t, size> by_name = [] {
    std::array<std::size_t, size> order{};
    for (std::size_t i = 0; i < size; ++i) order[i] = i;
    for (std::size_t i = 1; i < size; ++i) {
      for (std::size_t j = i; j > 0 && names[order[j]] < names[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
    }
    return order;
  }();

  static constexpr std::string_view kind() {
    if constexpr (requires { R::record_kind; }) return R::record_kind;
    else return "struct";
  }

  // The shape for the MessagePack readers: "struct Frame", "struct Frame with 4 elements".
  static const msgpack::RecordShape& shape(msgpack::BinForm bin) {
    static const std::string name = fmt::format("{} {}", kind(), R::record_name);
    static const std::string length = fmt::format("{} with {} element{}", name, size, size == 1 ? "" : "s");
    static const std::array<msgpack::RecordShape, 3> shapes = {
        msgpack::RecordShape{name, length, names, optional, msgpack::BinForm::Sequence},
        msgpack::RecordShape{name, length, names, optional, msgpack::BinForm::Prefix},
        msgpack::RecordShape{name, length, names, optional, msgpack::BinForm::Refused},
    };
    return shapes[static_cast<std::size_t>(bin)];
  }
};

template <Record R>
void msgpack_write_record(msgpack::Writer& w, const R& record) {
  w.map(RecordInfo<R>::size);
  std::apply([&](auto... f) { ((w.str(f.name), msgpack_write(w, record.*(f.member))), ...); }, R::record_fields);
}

// Reads a whole record; `out` is left alone when reading fails.
template <Record R>
msgpack::DecodeResult<void> msgpack_read_record(msgpack::Reader& r, R& out,
                                                msgpack::BinForm bin = msgpack::BinForm::Refused) {
  R record{};
  auto v = msgpack::read_record(r, RecordInfo<R>::shape(bin), [&](msgpack::Reader& in, std::size_t index) {
    msgpack::DecodeResult<void> result;
    std::apply(
        [&](auto... f) {
          std::size_t i = 0;
          (void)((i++ == index ? (result = msgpack_read(in, record.*(f.member)), true) : false) || ...);
        },
        R::record_fields);
    return result;
  });
  if (!v) return v;
  out = std::move(record);
  return {};
}

// Every field equal.
template <Record R>
bool record_equal(const R& a, const R& b) {
  return std::apply([&](auto... f) { return ((a.*(f.member) == b.*(f.member)) && ...); }, R::record_fields);
}

template <Record R>
void debug_record(util::DebugWriter& w, const R& record, std::string_view label = R::record_name) {
  auto s = w.debug_struct(label);
  std::apply([&](auto... f) { (s.field(f.name, record.*(f.member)), ...); }, R::record_fields);
  s.finish();
}

}  // namespace drovik::types
