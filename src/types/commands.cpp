/*
 * Parses direction words and window numbers, and turns the command values into MessagePack, JSON
 * and diagnostic text and back from MessagePack. The plain enumerations go through name and label
 * tables indexed by variant number, so the entries of a table must stay in the order of its
 * enumeration. Direction has its own code because one of its variants carries a position.
 * Operation and Command pass their inner variant on to the shared tagged helpers. Failures come
 * back as values in the result, and the readers here assign their output only after the whole form
 * was read.
 */
#include "types/commands.h"

#include <nlohmann/json.hpp>

#include "util/debug.h"

namespace drovik::types::commands {

namespace {

// Serialized names; the seventh direction name is read from MessagePack only (the mirror form).
constexpr std::array<std::string_view, 7> kDirectionNames = {"north", "south", "west", "east",
                                                             "first", "last",  "nth"};
// Indexed by Direction::Kind like the names above; a new kind needs an entry at the same position
// in both.
constexpr std::array<std::string_view, 7> kDirectionLabels = {"North", "South", "West", "East",
                                                              "First", "Last",  "Nth"};
constexpr std::array<std::string_view, 2> kResizeLabels = {"Grow", "Shrink"};
constexpr std::array<std::string_view, 2> kMoveFocusLabels = {"Follow", "Stay"};
constexpr std::array<std::string_view, 1> kMouseMoveLabels = {"ToNextDisplay"};

// How the MessagePack readers see each enumeration. Only a whole MoveFocus of the wrong kind is
// refused by its own name; the others as an identifier of the wrong kind.
constexpr msgpack::EnumShape kDirectionShape{"DirectionRepr", kDirectionNames};
constexpr msgpack::EnumShape kResizeShape{"ResizeDirection", kResizeNames};
constexpr msgpack::EnumShape kMoveFocusShape{"MoveFocus", kMoveFocusNames, true};
constexpr msgpack::EnumShape kMouseMoveShape{"MouseMove", kMouseMoveNames};

// Reads an enumeration without payloads into `out`, whose variants are numbered by Kind.
template <class T, class Kind>
msgpack::DecodeResult<void> read_plain(msgpack::Reader& r, const msgpack::EnumShape& shape, T& out) {
  auto index = msgpack::read_unit_enum(r, shape);
  if (!index) return std::unexpected(index.error());
  // The cast relies on the shape's names and Kind having the same order and length: "shrink" is
  // index 1 and so becomes Shrink.
  out = T(static_cast<Kind>(*index));
  return {};
}

}  // namespace

ParseResult<Direction> Direction::parse(std::string_view text) {
  // The bound of 6 leaves out "nth" at index 6, so that word fails like an unknown one. The
  // comparison is exact, so "North" fails too.
  for (std::size_t i = 0; i < 6; ++i) {
    if (kDirectionNames[i] == text) return Direction(static_cast<Kind>(i));
  }
  return std::unexpected(ParseError{fmt::format("unhandled direction '{}'", text)});
}

ParseResult<Direction> Direction::from_window_number(std::uint64_t number) {
  // Zero must be refused before the subtraction, which would wrap it to the largest 64-bit
  // position. Window number 3 becomes Nth(2).
  if (number == 0) return std::unexpected(ParseError{"window numbers start at 1"});
  return nth(number - 1);
}

std::string_view Operation::name() const { return serialized_name(value); }

std::string_view Command::name() const { return serialized_name(value); }

void msgpack_write(msgpack::Writer& w, const Direction& d) {
  if (d.kind() == Direction::Nth) {
    // The map announces one entry, so exactly one key and one value must follow. Nth(2) is written
    // as {"nth": 2}, the other kinds as a bare string.
    w.map(1);
    w.str("nth");
    w.uint(d.position());
  } else {
    w.str(kDirectionNames[d.kind()]);
  }
}

void msgpack_write(msgpack::Writer& w, ResizeDirection r) { w.str(kResizeNames[r]); }
// A scoped enumeration does not convert to an index by itself, hence the cast; ResizeDirection
// converts through its operator.
void msgpack_write(msgpack::Writer& w, MoveFocus f) { w.str(kMoveFocusNames[static_cast<std::size_t>(f)]); }
void msgpack_write(msgpack::Writer& w, MouseMove m) { w.str(kMouseMoveNames[static_cast<std::size_t>(m)]); }
void msgpack_write(msgpack::Writer& w, const Operation& op) { write_tagged(w, op.value); }
void msgpack_write(msgpack::Writer& w, const Command& cmd) { write_tagged(w, cmd.value); }

// Accepts both forms made by the writer above: a name without payload, or "nth" with its position.
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Direction& out) {
  auto head = msgpack::read_enum_head(r, kDirectionShape);
  if (!head) return std::unexpected(head.error());
  if (head->index != Direction::Nth) {
    if (auto v = msgpack::finish_unit(r, *head); !v) return v;
    out = Direction(static_cast<Direction::Kind>(head->index));
    return {};
  }
  // A bare "nth" has no position to read, so it is refused before the reader goes on to the
  // number.
  if (!head->in_map) return std::unexpected(msgpack::payload_missing("newtype variant"));
  auto position = r.read_u64();
  if (!position) return std::unexpected(position.error());
  // The payload is closed only after its number was read.
  msgpack::end_payload(r, *head);
  out = Direction::nth(*position);
  return {};
}

msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ResizeDirection& out) {
  // ResizeDirection is a class around its Kind, so the two template arguments differ. The scoped
  // enumerations below are their own Kind.
  return read_plain<ResizeDirection, ResizeDirection::Kind>(r, kResizeShape, out);
}
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, MoveFocus& out) {
  return read_plain<MoveFocus, MoveFocus>(r, kMoveFocusShape, out);
}
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, MouseMove& out) {
  return read_plain<MouseMove, MouseMove>(r, kMouseMoveShape, out);
}
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Operation& out) { return read_tagged(r, out.value); }
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, Command& out) { return read_tagged(r, out.value); }

void to_json(nlohmann::json& j, const Direction& d) {
  // The double braces make an object with one member; a single pair of braces would make the array
  // ["nth", n].
  if (d.kind() == Direction::Nth) j = nlohmann::json{{"nth", d.position()}};
  else j = kDirectionNames[d.kind()];
}

void to_json(nlohmann::json& j, ResizeDirection r) { j = kResizeNames[r]; }
void to_json(nlohmann::json& j, MoveFocus f) { j = kMoveFocusNames[static_cast<std::size_t>(f)]; }

void debug_fmt(util::DebugWriter& w, const Direction& d) {
  auto t = w.debug_tuple(kDirectionLabels[d.kind()]);
  // Only Nth adds a field, so the other kinds finish as the bare label.
  if (d.kind() == Direction::Nth) t.field(d.position());
  t.finish();
}

void debug_fmt(util::DebugWriter& w, ResizeDirection r) { w.raw(kResizeLabels[r]); }
void debug_fmt(util::DebugWriter& w, MoveFocus f) { w.raw(kMoveFocusLabels[static_cast<std::size_t>(f)]); }
void debug_fmt(util::DebugWriter& w, MouseMove m) { w.raw(kMouseMoveLabels[static_cast<std::size_t>(m)]); }
void debug_fmt(util::DebugWriter& w, const Operation& op) { debug_tagged(w, op.value); }
void debug_fmt(util::DebugWriter& w, const Command& cmd) { debug_tagged(w, cmd.value); }

}  // namespace drovik::types::commands
