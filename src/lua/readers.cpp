/*
 * Turns script values into commands, operations, layout operations, frames and plain enumerations,
 * with almost all of the work generated at compile time from the descriptions those types carry.
 * Tagged types go through a table of reader functions indexed by the alternative that was named;
 * records go through a schema built from their field list; word enumerations map a position in a
 * name array to a value. All three meet again in `read_as`, which picks the reader for a member's
 * type, so nested data such as a list of layout operations inside another one recurses through the
 * public functions. The first failure ends the reading and is handed up unchanged.
 */
#include "lua/readers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "config/reading.h"
#include "types/record.h"
#include "types/tagged.h"

namespace drovik::lua::readers {
namespace {

namespace reading = config::reading;
using reading::VariantShape;
using types::commands::Command;
using types::commands::Direction;
using types::commands::MouseMove;
using types::commands::MoveFocus;
using types::commands::Operation;
using types::commands::ResizeDirection;
using types::windowset::Frame;
using types::windowset::LayoutOp;

// Depends on T so that the static_assert using it fires only when `read_as` is instantiated for a
// type without a branch; a plain `false` could be rejected even if that never happened.
template <class T>
inline constexpr bool always_false = false;

// The reader of each value type that commands and layout operations hold.
template <class T>
ReadResult<T> read_as(const SourceValue& value) {
  // The chain is settled at compile time, so a new member type in a command or layout operation
  // needs a branch here before the program builds.
  if constexpr (std::is_same_v<T, std::int32_t>) return reading::read_i32(value);
  else if constexpr (std::is_same_v<T, std::uint32_t>) return reading::read_u32(value);
  else if constexpr (std::is_same_v<T, bool>) return reading::read_flag(value);
  else if constexpr (std::is_same_v<T, double>) return reading::read_f64(value);
  else if constexpr (std::is_same_v<T, Direction>) return read_direction(value);
  else if constexpr (std::is_same_v<T, ResizeDirection>) return read_resize_direction(value);
  else if constexpr (std::is_same_v<T, MoveFocus>) return read_move_focus(value);
  else if constexpr (std::is_same_v<T, MouseMove>) return read_mouse_move(value);
  else if constexpr (std::is_same_v<T, Operation>) return read_operation(value);
  else if constexpr (std::is_same_v<T, Frame>) return read_frame(value);
  else if constexpr (std::is_same_v<T, std::vector<LayoutOp>>) return reading::read_list<LayoutOp, read_layout_op>(value);
  else static_assert(always_false<T>, "no script reader for this type");
}

// Gives every member type one signature that reports only success or failure, which lets members
// of different types share a table of function pointers or one fold. The slot is assigned only
// after a successful read.
template <class T>
ReadResult<void> read_into(const SourceValue& value, T& slot) {
  auto got = read_as<T>(value);
  if (!got) return std::unexpected(std::move(got.error()));
  slot = std::move(*got);
  return {};
}

// --- Records, from the field list each record type declares ---------------------------------

template <class R, std::size_t I>
ReadResult<void> read_field(const SourceValue& value, R& record) {
  // The index is a template argument, so each field gets its own function, which finds its member
  // through the pointer stored in the field list.
  return read_into(value, record.*(std::get<I>(R::record_fields).member));
}

// Every field is required: none of these records has a default.
template <class R, std::size_t... I>
constexpr auto schema_of(std::index_sequence<I...>) {
  return reading::record<R>(R::record_name, reading::required(reading::FieldSpec<R>{
                                                std::get<I>(R::record_fields).name, &read_field<R, I>, nullptr})...);
}

// One constant per record type, shared by all reads of it. Adding an entry to `record_fields`
// extends the schema without a change here.
template <class R>
constexpr auto kSchema = schema_of<R>(std::make_index_sequence<types::RecordInfo<R>::size>{});

template <class R>
ReadResult<R> read_fields(const SourceValue& value) {
  return reading::read_record(value, kSchema<R>);
}

// --- Enumerations, from their TaggedEnum description ----------------------------------------

template <class Alt>
constexpr VariantShape shape_of() {
  // Records are tested first because named fields are written as a table whatever their number: a
  // record with one field is a Struct, not a Newtype. Without names the count decides: 0 is Unit,
  // 1 Newtype, 2 or more Tuple.
  if constexpr (types::Record<Alt>) return VariantShape::Struct;
  else if constexpr (types::field_count<Alt> == 0) return VariantShape::Unit;
  else if constexpr (types::field_count<Alt> == 1) return VariantShape::Newtype;
  else return VariantShape::Tuple;
}

// The value at `index` of a variant holding several.
template <class Alt>
ReadResult<void> read_member(const SourceValue& value, std::size_t index, Alt& alt) {
  // Starts out as success and is replaced only by the member that is read, so an index beyond the
  // last member would pass as success. The caller has `read_tuple` check for n elements.
  ReadResult<void> result;
  std::apply(
      [&](auto... member) {
        // Counts through the member pointers and stops at the wanted one. For index 1 the first
        // member compares 0 and yields false, the second compares 1, is read, and yields true
        // through the comma operator even if its reading failed; the failure is kept in `result`.
        std::size_t i = 0;
        (void)((i++ == index ? (result = read_into(value, alt.*member), true) : false) || ...);
      },
      types::fields_of<Alt>());
  return result;
}

template <class Variant, std::size_t I>
ReadResult<void> read_alternative(const SourceValue* data, Variant& out) {
  using Alt = std::variant_alternative_t<I, Variant>;
  using E = types::TaggedEnum<Variant>;
  constexpr std::size_t n = types::field_count<Alt>;
  Alt alt{};
  if constexpr (types::Record<Alt>) {
    auto got = read_fields<Alt>(*data);
    if (!got) return std::unexpected(std::move(got.error()));
    alt = std::move(*got);
  } else if constexpr (n == 1) {
    if (auto got = read_into(*data, alt.*std::get<0>(types::fields_of<Alt>())); !got) return got;
  } else if constexpr (n > 1) {
    // Built once per alternative, on the first read of its tuple, and reused afterwards. It serves
    // as the description of what was expected, with the type's name, the alternative's label and n
    // filled in.
    static const std::string expected = fmt::format("tuple variant {}::{} with {} elements", E::name, E::labels[I], n);
    auto got = reading::read_tuple(*data, n, expected,
                                   [&](std::size_t index, const SourceValue& element) { return read_member(element, index, alt); });
    if (!got) return got;
  }
  out.template emplace<I>(std::move(alt));
  return {};
}

// Left undefined so that only a std::variant, matched by the specialization below, can be used.
template <class Variant>
struct VariantTable;

template <class... Alt>
struct VariantTable<std::variant<Alt...>> {
  using Variant = std::variant<Alt...>;
  using Read = ReadResult<void> (*)(const SourceValue*, Variant&);

  // `shapes`, `readers` and the `names` of the TaggedEnum are parallel arrays: one index selects
  // from all three. The names must therefore stand in the order of the variant's alternatives, or
  // a name would be read with another alternative's shape and reader.
  static constexpr std::array<VariantShape, sizeof...(Alt)> shapes = {shape_of<Alt>()...};

  template <std::size_t... I>
  static constexpr std::array<Read, sizeof...(Alt)> readers_of(std::index_sequence<I...>) {
    return {&read_alternative<Variant, I>...};
  }
  static constexpr auto readers = readers_of(std::index_sequence_for<Alt...>{});
};

// A command, an operation or a layout operation: its variant by name, then that variant's data.
template <class T>
ReadResult<T> read_tagged(const SourceValue& value) {
  using Table = VariantTable<typename T::Value>;
  // T must be default constructible; its first value is replaced by the reader or dropped on
  // failure.
  T out;
  auto read = reading::read_variant(value, types::TaggedEnum<typename T::Value>::names, Table::shapes,
                                    [&](std::size_t index, const SourceValue* data) {
                                      return Table::readers[index](data, out.value);
                                    });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

// An enumeration without data, by name only.
template <class T, std::size_t N>
ReadResult<T> read_named(const SourceValue& value, const std::array<std::string_view, N>& names) {
  // The position of the word becomes the enumerator's numeric value, so the name array must follow
  // the enumerators in order, starting at 0. The branch below covers both a bare enum and a class
  // that wraps a nested `Kind`.
  auto index = reading::read_word(value, names);
  if (!index) return std::unexpected(std::move(index.error()));
  if constexpr (std::is_enum_v<T>) return static_cast<T>(*index);
  else return T(static_cast<typename T::Kind>(*index));
}

}  // namespace

ReadResult<Command> read_command(const SourceValue& value) { return read_tagged<Command>(value); }

// Also called from `read_as` for a member that is itself an operation, which is how nested values
// come back into `read_tagged`.
ReadResult<Operation> read_operation(const SourceValue& value) { return read_tagged<Operation>(value); }

ReadResult<LayoutOp> read_layout_op(const SourceValue& value) { return read_tagged<LayoutOp>(value); }

ReadResult<Frame> read_frame(const SourceValue& value) { return read_fields<Frame>(value); }

// Written by hand because the kind of the value, not a variant name, decides the form: text is
// parsed as a name, a whole number is taken as a window number.
ReadResult<Direction> read_direction(const SourceValue& value) {
  // A value holding what no script value may hold fails as such before its shape is looked at.
  if (auto walked = value.walk(); !walked) return std::unexpected(std::move(walked.error()));
  switch (value.kind()) {
    case reading::Kind::String: {
      auto parsed = Direction::parse(value.text());
      if (!parsed) return std::unexpected(value.error(std::move(parsed.error().message)));
      return *parsed;
    }
    case reading::Kind::Integer: {
      const std::int64_t number = value.integer();
      // Negative numbers are turned into 0 before the cast, so they fail just as 0 does. Cast
      // directly, -1 would become 18446744073709551615 and look like a very large window number.
      auto direction = Direction::from_window_number(number < 0 ? 0 : static_cast<std::uint64_t>(number));
      if (!direction) return std::unexpected(value.error(std::move(direction.error().message)));
      return *direction;
    }
    default:
      return std::unexpected(reading::untagged_error(value, "Repr"));
  }
}

ReadResult<ResizeDirection> read_resize_direction(const SourceValue& value) {
  return read_named<ResizeDirection>(value, types::commands::kResizeNames);
}

ReadResult<MoveFocus> read_move_focus(const SourceValue& value) {
  return read_named<MoveFocus>(value, types::commands::kMoveFocusNames);
}

ReadResult<MouseMove> read_mouse_move(const SourceValue& value) {
  return read_named<MouseMove>(value, types::commands::kMouseMoveNames);
}

}  // namespace drovik::lua::readers
