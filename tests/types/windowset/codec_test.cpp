/*
 * Fixes the MessagePack form of layout operations and of whole window sets, byte by byte, together
 * with the debug text and the error messages of their readers. Sample operations and one golden
 * set are encoded, compared with hand-written notation and decoded again; an independent decoder
 * also takes the golden bytes. Tables then feed the readers alternative and broken forms and
 * compare the outcome as text. Operations print directly through decode, while records nested in a
 * set are also read on their own with read_as. The samples are used again at the end, where
 * messages are cut short, and hand-made list headers there claim more than they hold.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "../allocation_probe.h"
#include "../support.h"
#include "sample.h"
#include "types/windowset/layout_op.h"
#include "types/windowset/window_set_msgpack.h"
#include "util/debug.h"

namespace drovik::types::windowset::codec_test {
namespace {

using msgpack::DecodeError;
using msgpack::Reader;
using types::testing::bytes;
using types::testing::expect_decodes;
using types::testing::expect_reads;
using types::testing::hex;
using types::testing::outcome;
using types::testing::ReadCase;

// One operation in three shapes that must agree: the value, its bytes in notation, and its debug
// text, which also labels the failures of the loop using it.
struct OpExample {
  LayoutOp op;
  const char* notation;
  const char* text;
};

// The list is built on the first call and shared by reference afterwards. The round-trip test and
// the truncation test both walk it, so an example added here is covered by both.
const std::vector<OpExample>& op_examples() {
  // An operation is a map of one pair, 81, from its name to its payload. The payload has three
  // shapes: focus and unstack carry a bare id, swap an array of two ids, and the others a map of
  // named fields. So LayoutOp::Unstack{300} is 81, the name, then cd 01 2c, as 300 = 0x012c. The
  // largest i32 is written in the unsigned form ce although ids are signed, and -200 takes two
  // bytes because a signed byte ends at -128.
  static const std::vector<OpExample> examples = {
      {LayoutOp::Focus{5}, "81 a5 'focus' 05", "Focus(5)"},
      {LayoutOp::Unstack{300}, "81 a7 'unstack' cd 01 2c", "Unstack(300)"},
      {LayoutOp::Swap{3, -2}, "81 a4 'swap' 92 03 fe", "Swap(3, -2)"},
      {LayoutOp::MoveToWorkspace{42, 2, true},
       "81 b1 'move_to_workspace' 83 a6 'window' 2a a9 'workspace' 02 a6 'follow' c3",
       "MoveToWorkspace { window: 42, workspace: 2, follow: true }"},
      {LayoutOp::View{1}, "81 a4 'view' 81 a9 'workspace' 01", "View { workspace: 1 }"},
      {LayoutOp::SetFloating{7, false}, "81 ac 'set_floating' 82 a6 'window' 07 a8 'floating' c2",
       "SetFloating { window: 7, floating: false }"},
      {LayoutOp::SetManaged{7, true}, "81 ab 'set_managed' 82 a6 'window' 07 a7 'managed' c3",
       "SetManaged { window: 7, managed: true }"},
      {LayoutOp::SetWidth{7, 0.5}, "81 a9 'set_width' 82 a6 'window' 07 a5 'ratio' cb 3f e0 00 00 00 00 00 00",
       "SetWidth { window: 7, ratio: 0.5 }"},
      {LayoutOp::SetFrame{7, Frame{0, 25, 800, 600}},
       "81 a9 'set_frame' 82 a6 'window' 07 a5 'frame' 84 a1 'x' 00 a1 'y' 19 a5 'width' cd 03 20 a6 'height' cd 02 58",
       "SetFrame { window: 7, frame: Frame { x: 0, y: 25, width: 800, height: 600 } }"},
      {LayoutOp::Stack{7, 9, true}, "81 a5 'stack' 83 a6 'window' 07 a4 'onto' 09 a4 'tabs' c3",
       "Stack { window: 7, onto: 9, tabs: true }"},
      // Ids in their shortest forms, non-negative ones always unsigned; ratios always float 64.
      {LayoutOp::Focus{200}, "81 a5 'focus' cc c8", "Focus(200)"},
      {LayoutOp::Focus{-5}, "81 a5 'focus' fb", "Focus(-5)"},
      {LayoutOp::Unstack{-200}, "81 a7 'unstack' d1 ff 38", "Unstack(-200)"},
      {LayoutOp::Swap{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
       "81 a4 'swap' 92 d2 80 00 00 00 ce 7f ff ff ff", "Swap(-2147483648, 2147483647)"},
      {LayoutOp::View{4294967295}, "81 a4 'view' 81 a9 'workspace' ce ff ff ff ff", "View { workspace: 4294967295 }"},
      {LayoutOp::SetWidth{7, 1.0}, "81 a9 'set_width' 82 a6 'window' 07 a5 'ratio' cb 3f f0 00 00 00 00 00 00",
       "SetWidth { window: 7, ratio: 1.0 }"},
  };
  return examples;
}

TEST(LayoutOpForm, WritesTheseBytesReadsThemBackAndPrints) {
  for (const OpExample& e : op_examples()) {
    // Both sides are turned into hex text, so a mismatch shows readable bytes.
    EXPECT_EQ(hex(msgpack::encode(e.op).take()), hex(bytes(e.notation))) << e.text;
    auto back = msgpack::decode<LayoutOp>(bytes(e.notation));
    // Stops here on failure, since the next line dereferences back.
    ASSERT_TRUE(back) << e.text << ": " << back.error().text();
    EXPECT_EQ(*back, e.op) << e.text;
    EXPECT_EQ(fmt::format("{}", util::debug(e.op)), e.text);
  }
  // A list adds only its header: 92 followed by the bytes each operation has alone, and 90 when
  // there is nothing in it.
  const std::vector<LayoutOp> two = {LayoutOp::Focus{5}, LayoutOp::Unstack{300}};
  EXPECT_EQ(hex(msgpack::encode(two).take()), hex(bytes("92 81 a5 'focus' 05 81 a7 'unstack' cd 01 2c")));
  EXPECT_EQ(hex(msgpack::encode(std::vector<LayoutOp>{}).take()), "90");
  EXPECT_EQ(fmt::format("{}", util::debug(two)), "[Focus(5), Unstack(300)]");
}

// A variant may be named by string, by byte string or by unsigned index: 03 is view, the fourth in
// the order the unknown-variant message lists. The same 3 in signed form, d0 03, is refused, and
// so is index 10, one past the last. The map around the variant must have exactly one pair, so the
// headers 80 and 82 both fail.
TEST(LayoutOpForm, ReaderTakesEveryFormAndNamesWhatItRefuses) {
  // Payloads filled from a byte string take one byte per field: c4 02 07 01 gives window 7 and
  // ratio 1.0, since an integer may fill a float. A boolean cannot come from a byte, so
  // move_to_workspace fails at its third one. Spare bytes are ignored, while a spare array element
  // is a length mismatch. The second 'window' key of set_managed has no value after it, yet the
  // message is about the duplicate: the key is checked before its value is read.
  const ReadCase cases[] = {
      // Variant identifiers.
      {"81 03 81 a9 'workspace' 02", "View { workspace: 2 }"},
      {"81 c4 04 'view' 81 a9 'workspace' 02", "View { workspace: 2 }"},
      {"81 0a 05", "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"81 d0 03 81 a9 'workspace' 02", "invalid type: integer `3`, expected variant identifier"},
      {"81 c3 05", "invalid type: boolean `true`, expected variant identifier"},
      {"81 a5 'Focus' 05",
       "unknown variant `Focus`, expected one of `focus`, `swap`, `move_to_workspace`, `view`, `set_floating`, "
       "`set_managed`, `set_width`, `set_frame`, `stack`, `unstack`"},
      {"82 a5 'focus' 05 a5 'focus' 06", "array or map length mismatch: 2"},
      {"80", "array or map length mismatch: 0"},
      // Every variant carries data: a bare identifier is never an operation.
      {"a5 'focus'", "invalid type: unit variant, expected newtype variant"},
      {"a4 'swap'", "invalid type: unit variant, expected tuple variant"},
      {"a4 'view'", "invalid type: unit variant, expected struct variant"},
      {"09", "invalid type: unit variant, expected newtype variant"},
      {"c1", "unexpected MessagePack type: reserved"},
      // Struct payloads: array form, byte-string form, map keys by name, bytes or index.
      {"81 a4 'view' 91 02", "View { workspace: 2 }"},
      {"81 a4 'view' 90", "invalid length 0, expected struct variant LayoutOp::View with 1 element"},
      {"81 a4 'view' 92 02 03", "array or map length mismatch: 1"},
      {"81 a5 'stack' 91 07", "invalid length 1, expected struct variant LayoutOp::Stack with 3 elements"},
      {"81 a4 'view' c4 02 05 09", "View { workspace: 5 }"},
      {"81 a9 'set_width' c4 02 07 01", "SetWidth { window: 7, ratio: 1.0 }"},
      {"81 b1 'move_to_workspace' c4 03 2a 02 01", "invalid type: integer `1`, expected a boolean"},
      {"81 a9 'set_frame' c4 02 07 00", "invalid type: integer `0`, expected struct Frame"},
      {"81 a5 'stack' c4 01 07", "invalid length 1, expected struct variant LayoutOp::Stack with 3 elements"},
      {"81 a4 'view' 05", "invalid type: integer `5`, expected struct variant LayoutOp::View"},
      {"81 a4 'view' c1", "unexpected MessagePack type: reserved"},
      {"81 a9 'set_width' 83 a6 'window' 07 a5 'extra' 92 91 91 01 90 a5 'ratio' cb 3f e0 00 00 00 00 00 00",
       "SetWidth { window: 7, ratio: 0.5 }"},
      {"81 a9 'set_width' 83 05 c3 01 cb 3f e0 00 00 00 00 00 00 00 07", "SetWidth { window: 7, ratio: 0.5 }"},
      {"81 a9 'set_width' 82 c4 05 'ratio' 01 c4 06 'window' 07", "SetWidth { window: 7, ratio: 1.0 }"},
      {"81 a4 'view' 81 d0 00 02", "invalid type: integer `0`, expected field identifier"},
      {"81 ab 'set_managed' 82 a6 'window' 07 a6 'window'", "duplicate field `window`"},
      {"81 b1 'move_to_workspace' 82 a6 'window' 2a a9 'workspace' 02", "missing field `follow`"},
      {"81 b1 'move_to_workspace' 80", "missing field `window`"},
      {"81 a9 'set_frame' 82 a6 'window' 07 a5 'frame' 94 01 02 03 04",
       "SetFrame { window: 7, frame: Frame { x: 1, y: 2, width: 3, height: 4 } }"},
      // Swap: exactly two ids, or at least two bytes.
      {"81 a4 'swap' 93 01 02 03", "array or map length mismatch: 2"},
      {"81 a4 'swap' 91 01", "invalid length 1, expected tuple variant LayoutOp::Swap with 2 elements"},
      {"81 a4 'swap' c4 03 01 02 03", "Swap(1, 2)"},
      {"81 a4 'swap' c4 01 01", "invalid length 1, expected tuple variant LayoutOp::Swap with 2 elements"},
      {"81 a4 'swap' 80", "invalid type: map, expected tuple variant LayoutOp::Swap"},
      // Values.
      {"81 a5 'focus' ce 80 00 00 00", "invalid value: integer `2147483648`, expected i32"},
      {"81 a5 'focus' d3 ff ff ff ff ff ff ff ff", "Focus(-1)"},
      {"81 a5 'focus' cb 3f f8 00 00 00 00 00 00", "invalid type: floating point `1.5`, expected i32"},
      {"81 a5 'focus' c0", "invalid type: unit value, expected i32"},
      {"81 a5 'focus' a1 '5'", "unexpected MessagePack type: fixstr"},
      {"81 a5 'focus' 91 05", "unexpected MessagePack type: fixarray"},
      {"81 a4 'view' 81 a9 'workspace' ff", "invalid value: integer `-1`, expected u32"},
      {"81 a4 'view' 81 a9 'workspace' d3 00 00 00 00 00 00 00 02", "View { workspace: 2 }"},
      {"81 b1 'move_to_workspace' 83 a6 'window' 01 a9 'workspace' 01 a6 'follow' 01",
       "invalid type: integer `1`, expected a boolean"},
      {"81 ac 'set_floating' 82 a6 'window' 01 a8 'floating' a4 'true'", "unexpected MessagePack type: fixstr"},
      {"81 a9 'set_width' 82 a6 'window' 07 a5 'ratio' ca 3f 00 00 00", "SetWidth { window: 7, ratio: 0.5 }"},
      {"81 a9 'set_width' 82 a6 'window' 07 a5 'ratio' c2", "invalid type: boolean `false`, expected f64"},
      {"81 a9 'set_width' 82 a6 'window' 07 a5 'ratio' cb 7f f8 00 00 00 00 00 00", "SetWidth { window: 7, ratio: NaN }"},
  };
  // Outcomes are compared as text, which lets the NaN ratio be checked although NaN never equals
  // itself. Wide forms pass when the value fits, so eight bytes of ff read as -1 and a float 32 of
  // 0.5 stays 0.5.
  expect_decodes<LayoutOp>(cases);
}

TEST(LayoutOpForm, ListsAreArraysInWireOrderAndFailWholeAtTheFirstBadElement) {
  // One unusable element fails the whole list, and the good ones before it are not returned. A
  // header of 92 with a single operation after it ends as lack of data and not as a shorter list.
  // In a byte string each byte is tried as an element, so c4 02 03 04 fails at the integer 3.
  const ReadCase cases[] = {
      {"90", "[]"},
      {"c4 00", "[]"},
      {"92 81 a4 'swap' 92 01 02 81 a5 'focus' 01", "[Swap(1, 2), Focus(1)]"},
      {"92 81 a5 'focus' 01 81 a4 'oops' 00",
       "unknown variant `oops`, expected one of `focus`, `swap`, `move_to_workspace`, `view`, `set_floating`, "
       "`set_managed`, `set_width`, `set_frame`, `stack`, `unstack`"},
      {"c4 02 03 04", "invalid type: integer `3`, expected enum LayoutOp"},
      {"80", "invalid type: map, expected a sequence"},
      {"a4 'view'", "invalid type: string \"view\", expected a sequence"},
      {"c0", "invalid type: unit value, expected a sequence"},
      {"c1", "unexpected MessagePack type: reserved"},
      {"92 81 a5 'focus' 01", "unexpected end of data"},
  };
  expect_decodes<std::vector<LayoutOp>>(cases);
}

// A set with one display, one row and one stacked column of two windows, focused on window -1.
WindowSet golden_set() {
  // The first window sets most fields, while the second leaves most at their defaults. The golden
  // bytes thus show both sides of the optional fields: role and frame present in one, nil in the
  // other.
  WindowRec first;
  first.id = -1;
  first.app_name = "Term";
  first.bundle_id = "com.t";
  first.role = "AXWindow";
  first.frame = Frame{-8, 25, 800, 600};
  first.managed = true;
  first.visible = true;
  first.focused = true;
  WindowRec second;
  second.id = 200;
  second.title = "x";
  second.floating = true;
  const ColumnSet column{ColumnKind::Stack, 0.5, 1, {first, second}};
  // The cast comes before the shift because 1 << 32 does not fit a 32-bit int. The result,
  // 4294967296, is one more than 32 bits can hold and forces the eight-byte form cf. The last
  // braces are the row's empty floating list.
  const WorkspaceSet row{1, std::uint64_t{1} << 32, true, {column}, {}};
  WindowSet set;
  // 70000 = 0x00011170 is past the 65535 of two bytes, so the display id takes the four-byte form
  // ce.
  set.displays = SharedList<DisplaySet>{DisplaySet{70000, Frame{0, 25, 1440, 875}, true, {row}}};
  set.focused = -1;
  return set;
}

// The headers follow the nesting: 82 for the set, 84 for the display and for its frame, 85 for the
// row, 84 for the column, 92 for its windows and 8b, eleven fields, for each window. The trailing
// 'floating' 90 belongs to the row and the final 'focused' ff, which is -1, to the set, so moving
// a piece changes its owner.
constexpr const char* kGoldenSet =
    "82 a8 'displays' 91 "
    "84 a2 'id' ce 00 01 11 70 a5 'frame' 84 a1 'x' 00 a1 'y' 19 a5 'width' cd 05 a0 a6 'height' cd 03 6b "
    "a6 'active' c3 aa 'workspaces' 91 "
    "85 a6 'number' 01 a9 'native_id' cf 00 00 00 01 00 00 00 00 a6 'active' c3 a7 'columns' 91 "
    "84 a4 'kind' a5 'stack' ab 'width_ratio' cb 3f e0 00 00 00 00 00 00 a8 'selected' 01 a7 'windows' 92 "
    "8b a2 'id' ff a8 'app_name' a4 'Term' a9 'bundle_id' a5 'com.t' a5 'title' a0 a4 'role' a8 'AXWindow' "
    "a7 'subrole' c0 a5 'frame' 84 a1 'x' f8 a1 'y' 19 a5 'width' cd 03 20 a6 'height' cd 02 58 "
    "a8 'floating' c2 a7 'managed' c3 a7 'visible' c3 a7 'focused' c3 "
    "8b a2 'id' cc c8 a8 'app_name' a0 a9 'bundle_id' a0 a5 'title' a1 'x' a4 'role' c0 a7 'subrole' c0 "
    "a5 'frame' c0 a8 'floating' c3 a7 'managed' c2 a7 'visible' c2 a7 'focused' c2 "
    "a8 'floating' 90 "
    "a7 'focused' ff";

// An absent focus is written as nil and not left out: 1 header byte, 10 for displays and 9 for
// focused make 20.
constexpr const char* kEmptySet = "82 a8 'displays' 90 a7 'focused' c0";

TEST(WindowSetForm, WritesTheseBytesWithoutTheEditRecordAndReadsThemBack) {
  EXPECT_EQ(bytes(kEmptySet).size(), 20u);
  EXPECT_EQ(hex(msgpack::encode(WindowSet{}).take()), hex(bytes(kEmptySet)));
  // Two edits on an empty set leave displays empty and focused at 3. The header is still 82, so
  // nothing else the edited set carries, its edit record included, gets into the bytes.
  const WindowSet edited = WindowSet{}.focus(3).view(2);
  EXPECT_EQ(hex(msgpack::encode(edited).take()), "82 a8 64 69 73 70 6c 61 79 73 90 a7 66 6f 63 75 73 65 64 03");

  // A selected value of 1 in a column without windows is written as it stands; the writer does not
  // adjust it to the list.
  EXPECT_EQ(hex(msgpack::encode(ColumnSet{ColumnKind::Tabs, 0.5, 1, {}}).take()),
            hex(bytes("84 a4 'kind' a4 'tabs' ab 'width_ratio' cb 3f e0 00 00 00 00 00 00 a8 'selected' 01 "
                      "a7 'windows' 90")));

  const WindowSet set = golden_set();
  // The edits are called on set, yet the next check encodes set itself and still finds the golden
  // bytes: unstack and focus return new sets and leave this one as it was.
  const std::vector<std::uint8_t> written = msgpack::encode(set.unstack(200).focus(200)).take();
  EXPECT_EQ(hex(msgpack::encode(set).take()), hex(bytes(kGoldenSet)));
  auto back = msgpack::decode<WindowSet>(bytes(kGoldenSet));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, set);
  // Checked apart from the equality above, so the absence of a record does not depend on what the
  // comparison covers.
  EXPECT_FALSE(back->edit_record);

  // msgpack-cxx, an independent decoder, takes the bytes as one whole value.
  const std::vector<std::uint8_t> golden = bytes(kGoldenSet);
  // unpack moves offset past the one value it read. Only when that equals the full size are there
  // no bytes left over after the map.
  std::size_t offset = 0;
  const auto handle = ::msgpack::unpack(reinterpret_cast<const char*>(golden.data()), golden.size(), offset);
  EXPECT_EQ(offset, golden.size());
  EXPECT_EQ(handle->type, ::msgpack::type::MAP);

  // Read back from an edited set, the record is empty again.
  auto reread = msgpack::decode<WindowSet>(written);
  ASSERT_TRUE(reread);
  EXPECT_FALSE(reread->edit_record);
  // The result of the edits survives the trip although the record of them does not.
  EXPECT_EQ(reread->focused, 200);
}

// Leaving out focused is fine in a map, where it reads as none, but not in an array: 91 90 fails
// on its length, and 92 90 c0 is needed to say the same. Map keys may come in any order, so 01 07
// before 00 90 is accepted.
TEST(WindowSetForm, ReaderTakesRecordsAsMapsArraysOrBytes) {
  // An 'ops' key gets no special treatment: its nested value is skipped like that of an unknown
  // key, and the set prints ops as None. The key cc 02 is an unsigned index past the last field
  // and is skipped too, whereas d0 00 is refused for its signed form. The id cf 00 00 00 01 00 00
  // 00 00 is 4294967296, one more than a u32 holds.
  const ReadCase cases[] = {
      {kEmptySet, "WindowSet { displays: [], focused: None, ops: None }"},
      {"81 a8 'displays' 90", "WindowSet { displays: [], focused: None, ops: None }"},
      {"81 a7 'focused' 07", "missing field `displays`"},
      {"82 01 07 00 90", "WindowSet { displays: [], focused: Some(7), ops: None }"},
      {"82 c4 07 'focused' 09 c4 08 'displays' 90", "WindowSet { displays: [], focused: Some(9), ops: None }"},
      {"84 a8 'displays' 90 a3 'ops' 92 91 81 a1 'x' 90 80 05 c3 cc 02 c0",
       "WindowSet { displays: [], focused: None, ops: None }"},
      {"82 d0 00 90 01 07", "invalid type: integer `0`, expected field identifier"},
      {"82 a8 'displays' 90 a8 'displays' 90", "duplicate field `displays`"},
      {"82 a8 'displays' 90 a8 'displays'", "duplicate field `displays`"},
      {"92 90 09", "WindowSet { displays: [], focused: Some(9), ops: None }"},
      {"92 90 c0", "WindowSet { displays: [], focused: None, ops: None }"},
      {"91 90", "invalid length 1, expected struct WindowSet with 2 elements"},
      {"93 90 09 c0", "array or map length mismatch: 2"},
      {"c4 00", "invalid length 0, expected struct WindowSet with 2 elements"},
      {"c4 02 00 01", "invalid type: integer `0`, expected a sequence"},
      {"c0", "invalid type: unit value, expected struct WindowSet"},
      {"a1 'x'", "invalid type: string \"x\", expected struct WindowSet"},
      {"81 a8 'displays' 80", "invalid type: map, expected a sequence"},
      {"81 a8 'displays' c4 00", "WindowSet { displays: [], focused: None, ops: None }"},
      {"81 a8 'displays' c4 01 05", "invalid type: integer `5`, expected struct DisplaySet"},
      {"82 a8 'displays' 90 a7 'focused' ce 80 00 00 00", "invalid value: integer `2147483648`, expected i32"},
      {"82 a8 'displays' 90 a7 'focused' d2 80 00 00 00",
       "WindowSet { displays: [], focused: Some(-2147483648), ops: None }"},
      {"82 a8 'displays' 90 a7 'focused' cb 40 00 00 00 00 00 00 00",
       "invalid type: floating point `2.0`, expected i32"},
      {"81 a8 'displays' 91 94 ce 00 01 11 70 94 00 00 01 02 c2 90",
       "WindowSet { displays: [DisplaySet { id: 70000, frame: Frame { x: 0, y: 0, width: 1, height: 2 }, "
       "active: false, workspaces: [] }], focused: None, ops: None }"},
      {"81 a8 'displays' 91 94 cf 00 00 00 01 00 00 00 00 94 00 00 01 02 c2 90",
       "invalid value: integer `4294967296`, expected u32"},
      {"81 a8 'displays' 91 c4 04 01 02 03 04", "invalid type: integer `2`, expected struct Frame"},
      {"81 a8 'displays' 91 c4 01 01", "invalid length 1, expected struct DisplaySet with 4 elements"},
  };
  expect_decodes<WindowSet>(cases);
}

// Reads one value of type T from the reader and does not check that the input ends there. As a
// plain function template it can be passed to expect_reads and also stored as a function pointer
// in a table.
template <class T>
std::string read_as(Reader& r) {
  T value{};
  auto read = msgpack_read(r, value);
  if (!read) return read.error().text();
  return fmt::format("{}", util::debug(value));
}

TEST(WindowSetForm, NestedRecordsColumnKindsAndFieldValues) {
  // A kind has no payload, so the bare name or index is enough, and the map form must pair it with
  // nil. Index 02 is tabs, counted from 0 in the order the unknown-variant message gives.
  const ReadCase kinds[] = {
      {"a4 'tabs'", "Tabs"},
      {"c4 04 'tabs'", "Tabs"},
      {"02", "Tabs"},
      {"81 a4 'tabs' c0", "Tabs"},
      {"81 03 c0", "Fullscreen"},
      {"a4 'Tabs'", "unknown variant `Tabs`, expected one of `single`, `stack`, `tabs`, `fullscreen`"},
      {"04", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"d0 02", "invalid type: integer `2`, expected variant identifier"},
      {"c0", "invalid type: unit value, expected variant identifier"},
      {"92 a4 'tabs' c0", "invalid type: sequence, expected variant identifier"},
      {"82 a4 'tabs' c0 a5 'stack' c0", "array or map length mismatch: 2"},
  };
  expect_reads(kinds, read_as<ColumnKind>);
  // A kind in map form must map to nothing; what the failure says is the decoder's business.
  const auto tabs_to_true = bytes("81 a4 'tabs' c3");
  Reader r(tabs_to_true);
  ColumnKind kind{};
  // Asserts the refusal alone, so the wording of the error may change without touching this test.
  EXPECT_FALSE(msgpack_read(r, kind));

  // The same zero is a kind in one place and not in another: as the array element 00 it is Single,
  // as a byte of a byte string it is refused. The selected value must be unsigned, so ff, which is
  // -1, fails, while width_ratio takes an integer and 01 becomes 1.0.
  const ReadCase columns[] = {
      {"94 a4 'tabs' 01 cc 02 90", "ColumnSet { kind: Tabs, width_ratio: 1.0, selected: 2, windows: [] }"},
      {"94 00 ca 3f 00 00 00 ff 90", "invalid value: integer `-1`, expected u64"},
      {"94 00 a1 'x' 00 90", "invalid type: string \"x\", expected f64"},
      {"84 a4 'kind' 00 ab 'width_ratio' 00 a8 'selected' 00 a7 'windows' c4 00",
       "ColumnSet { kind: Single, width_ratio: 0.0, selected: 0, windows: [] }"},
      {"84 a4 'kind' 00 ab 'width_ratio' 00 a8 'selected' 00 a7 'windows' c4 01 01",
       "invalid type: integer `1`, expected struct WindowRec"},
      // From a byte string, fields are filled in position order and a byte is no kind.
      {"c4 04 00 00 00 00", "invalid type: integer `0`, expected enum ColumnKind"},
      {"c4 01 02", "invalid type: integer `2`, expected enum ColumnKind"},
      {"c4 00", "invalid length 0, expected struct ColumnSet with 4 elements"},
      {"94 c3 00 00 90", "invalid type: boolean `true`, expected variant identifier"},
      {"91 c3", "invalid type: boolean `true`, expected variant identifier"},
      {"91 00", "invalid length 1, expected struct ColumnSet with 4 elements"},
  };
  expect_reads(columns, read_as<ColumnSet>);

  // The first case announces seven pairs but eight follow: reading stops after visible, so focused
  // counts as missing. When both id and title are absent, the message names id, the earlier field.
  // A string may also arrive as a byte string, as 'b' does, but it must be UTF-8: c3 opens a
  // two-byte character and 28 cannot continue it.
  const ReadCase windows[] = {
      {"87 a2 'id' 05 a8 'app_name' a1 'a' a9 'bundle_id' a1 'b' a5 'title' a1 't' a8 'floating' c2 "
       "a7 'managed' c3 a7 'visible' c3 a7 'focused' c2",
       "missing field `focused`"},
      {"88 a2 'id' 05 a8 'app_name' a1 'a' a9 'bundle_id' a1 'b' a5 'title' a1 't' a8 'floating' c2 "
       "a7 'managed' c3 a7 'visible' c3 a7 'focused' c2",
       "WindowRec { id: 5, app_name: \"a\", bundle_id: \"b\", title: \"t\", role: None, subrole: None, "
       "frame: None, floating: false, managed: true, visible: true, focused: false }"},
      {"87 a2 'id' 05 a8 'app_name' a1 'a' a9 'bundle_id' a1 'b' a8 'floating' c2 a7 'managed' c3 "
       "a7 'visible' c3 a7 'focused' c2",
       "missing field `title`"},
      {"86 a8 'app_name' a1 'a' a9 'bundle_id' a1 'b' a8 'floating' c2 a7 'managed' c3 a7 'visible' c3 "
       "a7 'focused' c2",
       "missing field `id`"},
      {"9b 05 a1 'a' c4 01 'b' a0 a1 'r' c0 94 01 02 03 04 c3 c3 c3 c3",
       "WindowRec { id: 5, app_name: \"a\", bundle_id: \"b\", title: \"\", role: Some(\"r\"), subrole: None, "
       "frame: Some(Frame { x: 1, y: 2, width: 3, height: 4 }), floating: true, managed: true, visible: true, "
       "focused: true }"},
      {"9b 05 a1 'a' a1 'b' a2 c3 28 c0 c0 c0 c3 c3 c3 c3", "invalid UTF-8 in a string"},
      {"9b 05 a1 'a' a1 'b' a0 c0 c0 c0 01 c3 c3 c3", "invalid type: integer `1`, expected a boolean"},
      {"c4 0b 05 00 00 00 00 00 00 00 00 00 00", "invalid type: integer `0`, expected a string"},
  };
  expect_reads(windows, read_as<WindowRec>);
}

// A record from an array or a byte string is filled field by field in position order: the first
// element that cannot fill its field fails with that field's message, and the length message
// comes only when the elements run out before such a field.
TEST(WindowSetForm, RecordsFromArraysAndBytesAreFilledInPositionOrder) {
  // The reader is a function pointer, so one table can mix cases for all the record types.
  struct Case {
    std::string (*read)(Reader&);
    const char* notation;
    const char* expected;
  };
  // The pairs show which message wins. For a WorkspaceSet, c4 02 01 02 fills number and native_id
  // and then runs out, so the length is reported. With a third byte, 01, active is tried and
  // refused as an integer, although two more fields would be lacking as well. The seven-element
  // WindowRec likewise fails at its frame and not on its length.
  const Case cases[] = {
      {read_as<WindowSet>, "c4 00", "invalid length 0, expected struct WindowSet with 2 elements"},
      {read_as<WindowSet>, "c4 01 05", "invalid type: integer `5`, expected a sequence"},
      {read_as<WindowSet>, "91 c3", "invalid type: boolean `true`, expected a sequence"},
      {read_as<WindowSet>, "91 90", "invalid length 1, expected struct WindowSet with 2 elements"},
      {read_as<DisplaySet>, "c4 01 01", "invalid length 1, expected struct DisplaySet with 4 elements"},
      {read_as<DisplaySet>, "c4 02 01 02", "invalid type: integer `2`, expected struct Frame"},
      {read_as<DisplaySet>, "92 01 c3", "invalid type: boolean `true`, expected struct Frame"},
      {read_as<DisplaySet>, "93 01 94 00 00 01 01 c2", "invalid length 3, expected struct DisplaySet with 4 elements"},
      {read_as<WorkspaceSet>, "c4 02 01 02", "invalid length 2, expected struct WorkspaceSet with 5 elements"},
      {read_as<WorkspaceSet>, "c4 03 01 02 01", "invalid type: integer `1`, expected a boolean"},
      {read_as<WorkspaceSet>, "92 01 a1 'x'", "invalid type: string \"x\", expected u64"},
      {read_as<WorkspaceSet>, "94 01 02 c3 90", "invalid length 4, expected struct WorkspaceSet with 5 elements"},
      {read_as<ColumnSet>, "c4 01 00", "invalid type: integer `0`, expected enum ColumnKind"},
      {read_as<ColumnSet>, "92 a4 'tabs' a1 'x'", "invalid type: string \"x\", expected f64"},
      {read_as<WindowRec>, "c4 01 05", "invalid length 1, expected struct WindowRec with 11 elements"},
      {read_as<WindowRec>, "c4 02 05 00", "invalid type: integer `0`, expected a string"},
      {read_as<WindowRec>, "92 05 c3", "invalid type: boolean `true`, expected a string"},
      {read_as<WindowRec>, "97 05 a1 'a' a1 'b' a0 c0 c0 01", "invalid type: integer `1`, expected struct Frame"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> input = bytes(c.notation);
    Reader r(input);
    EXPECT_EQ(c.read(r), c.expected) << c.notation;
  }
}

// Every proper prefix of a valid message runs out of data, however far it got.
template <class T>
void expect_every_prefix_ends_early(const std::vector<std::uint8_t>& message) {
  // The whole message has to decode first, or the failures below would prove nothing about cutting
  // it. An ASSERT in a helper leaves only the helper, so the calling test goes on with its next
  // message.
  ASSERT_TRUE(msgpack::decode<T>(message));
  // Starts at 0, the empty message, and stops one byte short of the full one.
  for (std::size_t n = 0; n < message.size(); ++n) {
    const std::vector<std::uint8_t> prefix(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(n));
    const auto read = msgpack::decode<T>(prefix);
    // Has to end the loop on an unexpected success, because error() is asked for right after. The
    // byte count in the text tells where the cut was.
    ASSERT_FALSE(read) << n << " bytes of " << hex(message);
    EXPECT_EQ(read.error().kind(), DecodeError::Kind::EndOfData) << n << " bytes of " << hex(message);
  }
}

TEST(WindowSetForm, EveryTruncatedMessageFailsAsEndOfData) {
  // All examples go into one list, so cuts fall inside each kind of payload and between
  // operations. With sixteen of them the count no longer fits the one-byte array header, which
  // ends at 15, and a cut can fall inside the longer header as well.
  std::vector<LayoutOp> ops;
  for (const OpExample& e : op_examples()) ops.push_back(e.op);
  expect_every_prefix_ends_early<std::vector<LayoutOp>>(msgpack::encode(ops).take());
  expect_every_prefix_ends_early<WindowSet>(bytes(kGoldenSet));
  expect_every_prefix_ends_early<WindowSet>(bytes(kEmptySet));
}

// A list header claiming far more elements than the message holds is not trusted for its room.
template <class T>
void expect_bounded_reservation(const char* notation) {
  // The message is built before tracking starts, so its own memory does not count.
  const auto message = bytes(notation);
  types::testing::start_tracking_allocations();
  const auto read = msgpack::decode<T>(message);
  // Tracking ends before the checks below, which may allocate for their messages. What it returns
  // may be at most 1 << 20 = 1048576 bytes.
  const std::size_t largest = types::testing::stop_tracking_allocations();
  ASSERT_FALSE(read) << notation;
  EXPECT_EQ(read.error().kind(), DecodeError::Kind::EndOfData) << notation;
  EXPECT_LE(largest, std::size_t{1} << 20) << notation;
}

TEST(WindowSetForm, ClaimedListLengthsReserveAtMostOneMebibyte) {
  // dd ff ff ff ff claims 4294967295 elements and just one follows. Room for the claim would take
  // gigabytes even at one byte each, so the reader must not reserve by the header alone. It reads
  // the one good element and then runs out of data.
  expect_bounded_reservation<std::vector<LayoutOp>>("dd ff ff ff ff 81 a5 'focus' 01");
  // The same claim one level down, on the displays list inside a set: the single display is
  // complete, so the failure comes at the second element.
  expect_bounded_reservation<WindowSet>("81 a8 'displays' dd ff ff ff ff 94 01 94 00 00 00 00 c3 90");
}

}  // namespace
}  // namespace drovik::types::windowset::codec_test
