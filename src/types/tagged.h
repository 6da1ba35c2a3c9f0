#pragma once
// Tagged enumerations held as std::variant: one description per enumeration, and the equality,
// MessagePack and diagnostic forms that follow from it.
//
// An enumeration `V = std::variant<A0, A1, ...>` is described by its own TaggedEnum<V>, holding
//   static constexpr std::string_view name;                  // "Operation", used in expected-texts
//   static constexpr std::array<std::string_view, N> names;  // serialized names, in variant order
//   static constexpr std::array<std::string_view, N> labels; // diagnostic names ("Focus")
// An alternative with values lists them in order:
//   struct Focus { Direction direction; static constexpr auto fields = std::tuple{&Focus::direction}; };
// An alternative with named fields is a record (record.h) of kind "struct variant". An
// alternative with neither has no payload. The variant's position is the variant's index on the
// wire. The description is independent of the medium, so readers of other sources (script
// tables) can be driven by it as well.
//
// Written forms: no payload, the name as a string; one value, a one-entry map from the name to the
// value; several values, a one-entry map from the name to an array of them; named fields, a
// one-entry map from the name to the map of the fields. Read forms: those of read_enum_head
// (forms.h); a variant without payload also as a one-entry map to nil; several values only as an
// array of exactly that many; named fields as a record, a byte string as TaggedEnum<V>::record_bin
// says when it says (refused otherwise).

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "types/msgpack/forms.h"
#include "types/record.h"
#include "util/debug.h"

namespace drovik::types {

template <class Variant>
struct TaggedEnum;

// The member pointers of an alternative's values; an empty tuple for one without payload.
template <class Alt>
constexpr auto fields_of() {
  if constexpr (requires { Alt::fields; }) return Alt::fields;
  else return std::tuple<>{};
}

template <class Alt>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(fields_of<Alt>())>;

// The serialized name of the variant held.
template <class Variant>
std::string_view serialized_name(const Variant& v) {
  return TaggedEnum<Variant>::names[v.index()];
}

// The same variant with equal values.
template <class Variant>
bool tagged_equal(const Variant& a, const Variant& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using Alt = std::decay_t<decltype(x)>;
        const Alt& y = *std::get_if<Alt>(&b);
        if constexpr (Record<Alt>) return record_equal(x, y);
        else return std::apply([&](auto... member) { return ((x.*member == y.*member) && ...); }, fields_of<Alt>());
      },
      a);
}

template <class Variant>
void write_tagged(msgpack::Writer& w, const Variant& v) {
  const std::string_view name = serialized_name(v);
  std::visit(
      [&](const auto& alt) {
        using Alt = std::decay_t<decltype(alt)>;
        constexpr auto fields = fields_of<Alt>();
        constexpr std::size_t n = field_count<Alt>;
        if constexpr (Record<Alt>) {
          w.map(1);
          w.str(name);
          msgpack_write_record(w, alt);
        } else if constexpr (n == 0) {
          w.str(name);
        } else {
          w.map(1);
          w.str(name);
          if constexpr (n > 1) w.array(n);
          std::apply([&](auto... member) { (msgpack_write(w, alt.*member), ...); }, fields);
        }
      },
      v);
}

namespace detail {

// How the byte-string form of a struct variant's fields reads.
template <class Variant>
constexpr msgpack::BinForm record_bin() {
  if constexpr (requires { TaggedEnum<Variant>::record_bin; }) return TaggedEnum<Variant>::record_bin;
  else return msgpack::BinForm::Refused;
}

template <class Variant, std::size_t I>
msgpack::DecodeResult<void> read_alternative(msgpack::Reader& r, const msgpack::EnumHead& head, Variant& out) {
  using Alt = std::variant_alternative_t<I, Variant>;
  constexpr auto fields = fields_of<Alt>();
  constexpr std::size_t n = field_count<Alt>;
  Alt alt{};
  if constexpr (Record<Alt>) {
    if (!head.in_map) return std::unexpected(msgpack::payload_missing("struct variant"));
    if (auto v = msgpack_read_record(r, alt, record_bin<Variant>()); !v) return v;
    msgpack::end_payload(r, head);
  } else if constexpr (n == 0) {
    if (auto v = msgpack::finish_unit(r, head); !v) return v;
  } else {
    if (!head.in_map) return std::unexpected(msgpack::payload_missing(n == 1 ? "newtype variant" : "tuple variant"));
    // Reads the values in order and stops at the first failure, which stays in `result`.
    msgpack::DecodeResult<void> result;
    const auto read_each = [&](auto... member) {
      return ((result = msgpack_read(r, alt.*member)).has_value() && ...);
    };
    if constexpr (n == 1) {
      if (!std::apply(read_each, fields)) return result;
    } else {
      using E = TaggedEnum<Variant>;
      auto count = msgpack::open_tuple(r, n, E::name, E::labels[I]);
      if (!count) return std::unexpected(count.error());
      if (!std::apply(read_each, fields)) return result;
      if (auto c = msgpack::close_tuple(r, *count, n); !c) return c;
    }
    msgpack::end_payload(r, head);
  }
  out.template emplace<I>(std::move(alt));
  return {};
}

template <class Variant, std::size_t... I>
msgpack::DecodeResult<void> read_alternative_at(msgpack::Reader& r, const msgpack::EnumHead& head, Variant& out,
                                                std::index_sequence<I...>) {
  using Read = msgpack::DecodeResult<void> (*)(msgpack::Reader&, const msgpack::EnumHead&, Variant&);
  static constexpr Read table[] = {&read_alternative<Variant, I>...};
  return table[head.index](r, head, out);
}

}  // namespace detail

// The enumeration as the MessagePack readers see it. A description that sets
// `static constexpr bool wrong_kind_names_enum = true;` has a whole value of the wrong kind
// refused as "enum {name}".
template <class Variant>
constexpr msgpack::EnumShape enum_shape() {
  using E = TaggedEnum<Variant>;
  bool named = false;
  if constexpr (requires { E::wrong_kind_names_enum; }) named = E::wrong_kind_names_enum;
  return msgpack::EnumShape{E::name, E::names, named};
}

template <class Variant>
msgpack::DecodeResult<void> read_tagged(msgpack::Reader& r, Variant& out) {
  auto head = msgpack::read_enum_head(r, enum_shape<Variant>());
  if (!head) return std::unexpected(head.error());
  return detail::read_alternative_at(r, *head, out, std::make_index_sequence<std::variant_size_v<Variant>>{});
}

// Diagnostic form: the label, then the values in parentheses (Window(Focus(East))) or the named
// fields in braces (Applied { changed: true }).
template <class Variant>
void debug_tagged(util::DebugWriter& w, const Variant& v) {
  const std::string_view label = TaggedEnum<Variant>::labels[v.index()];
  std::visit(
      [&](const auto& alt) {
        using Alt = std::decay_t<decltype(alt)>;
        if constexpr (Record<Alt>) {
          debug_record(w, alt, label);
        } else {
          auto t = w.debug_tuple(label);
          std::apply([&](auto... member) { (t.field(alt.*member), ...); }, fields_of<Alt>());
          t.finish();
        }
      },
      v);
}

}  // namespace drovik::types
