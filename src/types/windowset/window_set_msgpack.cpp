/*
 * Ties the window-set types to the shared MessagePack routines. Records go through the generic
 * record writer and reader, and the overloads let a list's items be handled one by one by their
 * own type. Record reads pass through one local helper, so they treat byte strings alike, while
 * ColumnKind travels as an index into a name table.
 */
#include "types/windowset/window_set_msgpack.h"

#include <array>
#include <string_view>

namespace drovik::types::windowset {

namespace {

// The order is the mapping in both directions: value 2 is written as "tabs", and "tabs" reads back
// as index 2, cast to the kind. Writing indexes without a bounds check, so a new enumerator needs
// its name here, at its value.
constexpr std::array<std::string_view, 4> kColumnKindNames = {"single", "stack", "tabs", "fullscreen"};

// A record given as a byte string reads as the array of its bytes.
template <class R>
msgpack::DecodeResult<void> read(msgpack::Reader& r, R& out) {
  return msgpack_read_record(r, out, msgpack::BinForm::Sequence);
}

}  // namespace

void msgpack_write(msgpack::Writer& w, ColumnKind kind) { w.str(kColumnKindNames[static_cast<std::size_t>(kind)]); }
void msgpack_write(msgpack::Writer& w, const WindowRec& window) { msgpack_write_record(w, window); }
void msgpack_write(msgpack::Writer& w, const ColumnSet& column) { msgpack_write_record(w, column); }
void msgpack_write(msgpack::Writer& w, const WorkspaceSet& workspace) { msgpack_write_record(w, workspace); }
void msgpack_write(msgpack::Writer& w, const DisplaySet& display) { msgpack_write_record(w, display); }
void msgpack_write(msgpack::Writer& w, const WindowSet& set) { msgpack_write_record(w, set); }

msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ColumnKind& out) {
  auto index = msgpack::read_unit_enum(r, msgpack::EnumShape{"ColumnKind", kColumnKindNames});
  // `out` is assigned only from a good index, so a failed read leaves it as it was.
  if (!index) return std::unexpected(index.error());
  out = static_cast<ColumnKind>(*index);
  return {};
}

msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, WindowRec& out) { return read(r, out); }
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ColumnSet& out) { return read(r, out); }
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, WorkspaceSet& out) { return read(r, out); }
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, DisplaySet& out) { return read(r, out); }
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, WindowSet& out) { return read(r, out); }

}  // namespace drovik::types::windowset
