#pragma once
// MessagePack forms of the window set and its records, the payload of the window-set answer.
//
// Writing: every record as a map from field name to value, every field in declaration order
// (absent optional values as nil), integers in their shortest form, the width ratio always as a
// float 64, ColumnKind by name ("single", "stack", "tabs", "fullscreen"). The edit record is never
// written.
//
// Reading: a record as a map keyed by field name, name bytes or unsigned position (in any order,
// unknown keys skipped with their values, a repeated field refused before its value, required
// fields checked at the end), as an array of the fields in order, or as a byte string read as an
// array of its bytes, filled field by field: a byte fails at the first field it cannot fill
// (ColumnKind is never a byte), the length only when the bytes run out first. A list as an array, or a byte string, which holds no record unless empty.
// ColumnKind by name, name bytes, position, or a one-entry map from one of those to nil. A set read
// has an empty edit record and every list held by it alone.

#include "types/msgpack/forms.h"
#include "types/windowset/window_set.h"

namespace drovik::types::windowset {

void msgpack_write(msgpack::Writer& w, ColumnKind kind);
void msgpack_write(msgpack::Writer& w, const WindowRec& window);
void msgpack_write(msgpack::Writer& w, const ColumnSet& column);
void msgpack_write(msgpack::Writer& w, const WorkspaceSet& workspace);
void msgpack_write(msgpack::Writer& w, const DisplaySet& display);
void msgpack_write(msgpack::Writer& w, const WindowSet& set);

msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ColumnKind& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, WindowRec& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, ColumnSet& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, WorkspaceSet& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, DisplaySet& out);
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, WindowSet& out);

// Lists: an array header with the exact count, then each record.
template <class T>
void msgpack_write(msgpack::Writer& w, const SharedList<T>& list) {
  w.array(list.size());
  for (const T& item : list) msgpack_write(w, item);
}

// A new list held by `out` alone; room is reserved for at most 1 MiB of records before they arrive.
template <class T>
msgpack::DecodeResult<void> msgpack_read(msgpack::Reader& r, SharedList<T>& out) {
  std::vector<T> items;
  auto read = msgpack::read_list(r, items, [](msgpack::Reader& in, T& item) { return msgpack_read(in, item); });
  if (!read) return read;
  out = SharedList<T>(std::move(items));
  return {};
}

}  // namespace drovik::types::windowset
