// Feeds arbitrary bytes to the readers of window sets and of layout-operation lists. Whatever
// reads must write, and read back to the same bytes. A body holding a set followed by a list of
// operations also runs those operations as edits of the set, which must record each of them and
// leave the set it started from as it was.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "types/msgpack/forms.h"
#include "types/windowset/layout_op.h"
#include "types/windowset/window_set_msgpack.h"

namespace {

namespace msgpack = drovik::types::msgpack;
using drovik::types::windowset::LayoutOp;
using drovik::types::windowset::WindowSet;

template <class T>
void round_trip(std::span<const std::uint8_t> body) {
  auto value = msgpack::decode<T>(body);
  if (!value) return;
  msgpack::Writer written = msgpack::encode(*value);
  if (!written.ok()) std::abort();
  auto again = msgpack::decode<T>(written.bytes());
  if (!again) std::abort();
  if (msgpack::encode(*again).bytes() != written.bytes()) std::abort();
}

WindowSet edit(const WindowSet& set, const LayoutOp& op) {
  using Op = LayoutOp;
  if (auto* o = std::get_if<Op::Focus>(&op.value)) return set.focus(o->window);
  if (auto* o = std::get_if<Op::Swap>(&op.value)) return set.swap(o->a, o->b);
  if (auto* o = std::get_if<Op::MoveToWorkspace>(&op.value)) return set.shift_following(o->window, o->workspace, o->follow);
  if (auto* o = std::get_if<Op::View>(&op.value)) return set.view(o->workspace);
  if (auto* o = std::get_if<Op::SetFloating>(&op.value)) return set.set_floating(o->window, o->floating);
  if (auto* o = std::get_if<Op::SetManaged>(&op.value)) return set.set_managed(o->window, o->managed);
  if (auto* o = std::get_if<Op::SetWidth>(&op.value)) return set.width(o->window, o->ratio);
  if (auto* o = std::get_if<Op::Stack>(&op.value)) return set.stack_as(o->window, o->onto, o->tabs);
  if (auto* o = std::get_if<Op::Unstack>(&op.value)) return set.unstack(o->window);
  return set.recording(op);
}

void run_edits(std::span<const std::uint8_t> body) {
  msgpack::Reader r(body);
  WindowSet set;
  std::vector<LayoutOp> ops;
  if (!msgpack_read(r, set) || !msgpack_read(r, ops)) return;
  const std::vector<std::uint8_t> before = msgpack::encode(set).take();
  WindowSet edited = set;
  for (const LayoutOp& op : ops) {
    edited = edit(edited, op);
    // Lookups on the intermediate sets must stay within them.
    (void)edited.neighbour(0, -1);
    (void)edited.cycle(0, -7);
  }
  // Compared as bytes: a NaN ratio is recorded as given but equals nothing.
  if (msgpack::encode(edited.ops()).bytes() != msgpack::encode(ops).bytes()) std::abort();
  if (msgpack::encode(set).take() != before) std::abort();
  round_trip<WindowSet>(msgpack::encode(edited).bytes());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  round_trip<WindowSet>(body);
  round_trip<std::vector<LayoutOp>>(body);
  run_edits(body);
  return 0;
}
