#include "types/windowset/layout_op.h"

#include <fmt/format.h>

#include "util/debug.h"

namespace drovik::types::windowset {

namespace {

using msgpack::DecodeError;
using msgpack::DecodeResult;
using msgpack::Family;
using msgpack::Reader;

// Where a number or flag is expected, text, bytes, containers and extensions are not misread as
// one of its kind: the decoder's type mismatch.
DecodeResult<void> refuse_non_scalar(const Reader& r) {
  auto marker = r.peek();
  if (!marker) return std::unexpected(marker.error());
  switch (msgpack::family_of(*marker)) {
    case Family::String:
    case Family::Binary:
    case Family::Array:
    case Family::Map:
    case Family::Extension:
    case Family::Reserved: return std::unexpected(DecodeError::type_mismatch(*marker));
    default: return {};
  }
}

template <class T>
DecodeResult<void> read_value(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, Frame>) {
    return msgpack_read(r, out);
  } else {
    if (auto v = refuse_non_scalar(r); !v) return v;
    return msgpack::msgpack_read(r, out);
  }
}

// The named fields of a struct variant: a map keyed by field, an array of the values, or a byte
// string whose first bytes are the values.
template <class Alt>
DecodeResult<void> read_fields(Reader& r, Alt& alt) {
  return msgpack::read_record(r, RecordInfo<Alt>::shape(msgpack::BinForm::Prefix),
                              [&](Reader& in, std::size_t index) {
                                DecodeResult<void> result;
                                std::size_t i = 0;
                                std::apply(
                                    [&](auto... f) {
                                      ((i++ == index ? (void)(result = read_value(in, alt.*(f.member))) : (void)0),
                                       ...);
                                    },
                                    Alt::record_fields);
                                return result;
                              });
}

// The two ids of a swap: an array of exactly two, or a byte string of at least two bytes.
DecodeResult<void> read_swap(Reader& r, LayoutOp::Swap& swap) {
  constexpr std::string_view kShape = "tuple variant LayoutOp::Swap";
  constexpr std::string_view kLength = "tuple variant LayoutOp::Swap with 2 elements";
  auto head = r.next();
  if (!head) return std::unexpected(head.error());
  if (head->family != Family::Array && head->family != Family::Binary) {
    return std::unexpected(DecodeError::invalid_type(msgpack::describe(*head), kShape));
  }
  const bool bytes = head->family == Family::Binary;
  return msgpack::with_sequence(r, *head, [&](Reader& values, std::uint32_t count) -> DecodeResult<void> {
    if (count < 2) return std::unexpected(DecodeError::invalid_length(count, kLength));
    if (auto v = read_value(values, swap.a); !v) return v;
    if (auto v = read_value(values, swap.b); !v) return v;
    if (count > 2 && !bytes) return std::unexpected(DecodeError::length_mismatch(2));
    return {};
  });
}

template <class Alt>
DecodeResult<void> read_payload(Reader& r, Alt& alt) {
  if constexpr (std::is_same_v<Alt, LayoutOp::Swap>) return read_swap(r, alt);
  else if constexpr (Record<Alt>) return read_fields(r, alt);
  else return read_value(r, alt.window);
}

// The shape a bare variant name lacks.
template <class Alt>
constexpr std::string_view payload_shape() {
  if constexpr (std::is_same_v<Alt, LayoutOp::Swap>) return "tuple variant";
  else if constexpr (Record<Alt>) return "struct variant";
  else return "newtype variant";
}

template <std::size_t I>
DecodeResult<void> read_alternative(Reader& r, const msgpack::EnumHead& head, LayoutOp& out) {
  using Alt = std::variant_alternative_t<I, LayoutOp::Value>;
  // Every variant carries data, so a bare name is never an operation.
  if (!head.in_map) return std::unexpected(msgpack::payload_missing(payload_shape<Alt>()));
  Alt alt{};
  if (auto v = read_payload(r, alt); !v) return v;
  msgpack::end_payload(r, head);
  out = LayoutOp(std::move(alt));
  return {};
}

template <std::size_t... I>
DecodeResult<void> read_alternative_at(Reader& r, const msgpack::EnumHead& head, LayoutOp& out,
                                       std::index_sequence<I...>) {
  using Read = DecodeResult<void> (*)(Reader&, const msgpack::EnumHead&, LayoutOp&);
  static constexpr Read table[] = {&read_alternative<I>...};
  return table[head.index](r, head, out);
}

}  // namespace

std::string_view LayoutOp::name() const { return serialized_name(value); }

void msgpack_write(msgpack::Writer& w, const LayoutOp& op) { write_tagged(w, op.value); }

DecodeResult<void> msgpack_read(Reader& r, LayoutOp& out) {
  auto head = msgpack::read_enum_head(r, enum_shape<LayoutOp::Value>());
  if (!head) return std::unexpected(head.error());
  return read_alternative_at(r, *head, out, std::make_index_sequence<std::variant_size_v<LayoutOp::Value>>{});
}

DecodeResult<void> msgpack_read(Reader& r, std::vector<LayoutOp>& out) {
  // A byte string reads as its bytes, of which none is an operation.
  return msgpack::read_list(r, out, [](Reader& in, LayoutOp& op) { return msgpack_read(in, op); });
}

void debug_fmt(util::DebugWriter& w, const LayoutOp& op) { debug_tagged(w, op.value); }

}  // namespace drovik::types::windowset
