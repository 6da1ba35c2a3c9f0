/*
 * Pins down how window records and their frames look as MessagePack, as two JSON texts and as
 * debug text, and which inputs their readers take or refuse. Two sample records, one full and one
 * bare, pass through the writers and are compared with bytes and texts spelled out by hand. The
 * reader tests go the other way: tables of byte notation are decoded and the result or the error
 * message is compared as text. The last test checks equality on lists of the same two records,
 * since a single changed field must make two lists differ.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>

#include "support.h"
#include "types/json/json_text.h"
#include "types/window_state.h"
#include "util/debug.h"

namespace drovik::types::state::window_state_test {
namespace {

using testing::bytes;
using testing::expect_reads;
using testing::hex;
using testing::outcome;
using testing::ReadCase;

// A window record with every field present, and one with the five optional fields absent.
WindowState full_window() {
  // The numbers land on different integer forms: -40 needs a signed byte, -200 two signed bytes,
  // 1920 and 1055 two unsigned bytes. Column 0 is a present zero, which has to stay distinct from
  // an absent column.
  return WindowState{.window_id = -40,
                     .bundle_id = "com.example.editor",
                     .app_name = "Editor",
                     .title = "notes.txt",
                     .role = "AXWindow",
                     .subrole = "AXStandardWindow",
                     .focused = true,
                     .floating = false,
                     .display_id = 1,
                     .frame = Frame{-200, 25, 1920, 1055},
                     .visible = true,
                     .column = 0};
}

// What is not set here comes from the default member values of WindowState, and the expected texts
// rely on them: false for the three flags and an empty bundle_id. As bundle_id is a plain string
// and no optional, it is written as a0, the empty string, and not as nil.
WindowState bare_window() {
  WindowState window;
  window.window_id = 7;
  window.app_name = "App";
  window.title = "T";
  return window;
}

// The unqualified msgpack_write call picks the overload for T, so one helper serves Frame and
// WindowState. The writer is local, so each call starts with an empty buffer.
template <class T>
std::vector<std::uint8_t> encode(const T& value) {
  msgpack::Writer w;
  msgpack_write(w, value);
  return w.take();
}

TEST(FrameForms, WriteTheDocumentedBytesAndTexts) {
  const Frame frame{10, -5, 800, 600};
  const auto body = encode(frame);
  // One header byte, then 3 bytes each for x and y, 9 for width (6 of key, 3 of value) and 10 for
  // height: 1 + 3 + 3 + 9 + 10 = 26.
  EXPECT_EQ(body.size(), 26u);
  // 10 and -5 fit in a single byte each (0a and fb), while 800 = 0x0320 and 600 = 0x0258 need the
  // marker cd and two bytes, high byte first.
  EXPECT_EQ(hex(body), "84 a1 78 0a a1 79 fb a5 77 69 64 74 68 cd 03 20 a6 68 65 69 67 68 74 cd 02 58");
  // The default nlohmann object sorts its keys, so height comes first here. compact_text keeps the
  // order of the fields in the record, so the two texts differ for the same value.
  EXPECT_EQ(nlohmann::json(frame).dump(), R"({"height":600,"width":800,"x":10,"y":-5})");
  EXPECT_EQ(json::compact_text(frame), R"({"x":10,"y":-5,"width":800,"height":600})");
  EXPECT_EQ(fmt::format("{}", util::debug(Frame{0, 25, 800, 600})), "Frame { x: 0, y: 25, width: 800, height: 600 }");
  EXPECT_EQ(fmt::format("{}", util::debug(std::optional<Frame>())), "None");
}

// Too few elements and too many give different messages: three report the length found, five
// report the length wanted. A byte string is looser, as its fifth byte ff is ignored. In a map,
// keys may be names or indexes, so 00 stands for x and 02 for width, and index 4, one past the
// last field, is skipped with its value. A float is refused even when it is whole, such as 1.0.
TEST(FrameForms, ReaderTakesMapsArraysAndByteStrings) {
  const ReadCase cases[] = {
      {"94 01 02 03 04", "Frame { x: 1, y: 2, width: 3, height: 4 }"},
      {"93 01 02 03", "invalid length 3, expected struct Frame with 4 elements"},
      {"95 01 02 03 04 05", "array or map length mismatch: 4"},
      {"84 00 01 a1 'y' 02 02 03 a6 'height' 04", "Frame { x: 1, y: 2, width: 3, height: 4 }"},
      {"85 a1 'x' 01 a1 'y' 02 a5 'width' 03 a6 'height' 04 a1 'x' 09", "duplicate field `x`"},
      {"85 04 c3 a1 'x' 01 a1 'y' 02 a5 'width' 03 a6 'height' 04", "Frame { x: 1, y: 2, width: 3, height: 4 }"},
      {"83 a1 'x' 01 a1 'width' 03 a6 'height' 04", "missing field `y`"},
      {"c4 05 01 02 03 04 ff", "Frame { x: 1, y: 2, width: 3, height: 4 }"},
      {"c4 03 01 02 03", "invalid length 3, expected struct Frame with 4 elements"},
      {"94 01 02 cb 3f f0 00 00 00 00 00 00 04", "invalid type: floating point `1.0`, expected i32"},
      {"94 ce 80 00 00 00 02 03 04", "invalid value: integer `2147483648`, expected i32"},
      {"94 d2 80 00 00 00 02 03 04", "Frame { x: -2147483648, y: 2, width: 3, height: 4 }"},
      {"a1 'x'", "invalid type: string \"x\", expected struct Frame"},
      {"c0", "invalid type: unit value, expected struct Frame"},
  };
  expect_reads(cases, [](msgpack::Reader& r) {
    Frame frame;
    // The return value carries only success or an error, and the record goes into the second
    // argument. So frame is printed only when v holds.
    auto v = msgpack_read(r, frame);
    return v ? fmt::format("{}", util::debug(frame)) : v.error().text();
  });
}

TEST(WindowStateForms, AbsentOptionalFieldsAreWrittenAsNilAndNull) {
  const auto body = encode(bare_window());
  // The header 8c is 0x80 plus 12: an absent optional still takes its entry, with c0 as value, so
  // the map has twelve entries whatever the record holds.
  EXPECT_EQ(hex(body), hex(bytes("8c a9 'window_id' 07 a9 'bundle_id' a0 a8 'app_name' a3 'App' a5 'title' a1 'T' "
                                 "a4 'role' c0 a7 'subrole' c0 a7 'focused' c2 a8 'floating' c2 "
                                 "aa 'display_id' c0 a5 'frame' c0 a7 'visible' c2 a6 'column' c0")));
  EXPECT_EQ(json::compact_text(bare_window()),
            R"({"window_id":7,"bundle_id":"","app_name":"App","title":"T","role":null,"subrole":null,)"
            R"("focused":false,"floating":false,"display_id":null,"frame":null,"visible":false,"column":null})");
  EXPECT_EQ(nlohmann::json(bare_window()).dump(),
            R"({"app_name":"App","bundle_id":"","column":null,"display_id":null,"floating":false,"focused":false,)"
            R"("frame":null,"role":null,"subrole":null,"title":"T","visible":false,"window_id":7})");
}

TEST(WindowStateForms, PresentFieldsTakeTheSmallestIntegerFormsAndReadBack) {
  const WindowState window = full_window();
  const auto body = encode(window);
  // Negative values use two's complement in the shortest signed form that holds them: -40 is d0
  // d8, and -200, below the -128 a byte can reach, is d1 ff 38. Non-negative ones use unsigned
  // forms: 25 is 19, 1920 is cd 07 80 and 1055 is cd 04 1f.
  EXPECT_EQ(hex(body),
            hex(bytes("8c a9 'window_id' d0 d8 a9 'bundle_id' b2 'com.example.editor' a8 'app_name' a6 'Editor' "
                      "a5 'title' a9 'notes.txt' a4 'role' a8 'AXWindow' a7 'subrole' b0 'AXStandardWindow' "
                      "a7 'focused' c3 a8 'floating' c2 aa 'display_id' 01 "
                      "a5 'frame' 84 a1 'x' d1 ff 38 a1 'y' 19 a5 'width' cd 07 80 a6 'height' cd 04 1f "
                      "a7 'visible' c3 a6 'column' 00")));
  // An independent decoder sees a map of twelve entries with a signed window id.
  const auto handle = ::msgpack::unpack(reinterpret_cast<const char*>(body.data()), body.size());
  // This has to stop the test on failure, because via is a union and the lines below read its map
  // member.
  ASSERT_EQ(handle->type, ::msgpack::type::MAP);
  EXPECT_EQ(handle->via.map.size, 12u);
  EXPECT_EQ(handle->via.map.ptr[0].val.as<int>(), -40);

  msgpack::Reader r(body);
  WindowState back;
  ASSERT_TRUE(msgpack_read(r, back));
  // Equality covers the optional fields too, so a present value read back as absent would fail
  // here.
  EXPECT_EQ(back, window);
  EXPECT_EQ(json::compact_text(window),
            R"({"window_id":-40,"bundle_id":"com.example.editor","app_name":"Editor","title":"notes.txt",)"
            R"("role":"AXWindow","subrole":"AXStandardWindow","focused":true,"floating":false,"display_id":1,)"
            R"("frame":{"x":-200,"y":25,"width":1920,"height":1055},"visible":true,"column":0})");
  EXPECT_EQ(fmt::format("{}", util::debug(window)),
            "WindowState { window_id: -40, bundle_id: \"com.example.editor\", app_name: \"Editor\", "
            "title: \"notes.txt\", role: Some(\"AXWindow\"), subrole: Some(\"AXStandardWindow\"), focused: true, "
            "floating: false, display_id: Some(1), frame: Some(Frame { x: -200, y: 25, width: 1920, height: 1055 }), "
            "visible: true, column: Some(0) }");
}

// The twelve values of bare_window() as an array, with `fifth` in place of `role`.
std::string window_array(const char* fifth) {
  // Gives the elements without an array header, so the caller must put one in front that matches
  // the count: 9c for these twelve, 9d when one more is appended.
  return fmt::format("07 a0 a3 'App' a1 'T' {} c0 c2 c2 c0 c0 c2 c0", fifth);
}

TEST(WindowStateForms, ReaderTable) {
  // Holds the seven fields that are not optional, again without a header. Each user adds its own
  // count: 87 for these alone, 88 with one more pair, 89 with two.
  const std::string required = "a9 'window_id' 07 a9 'bundle_id' a0 a8 'app_name' a3 'App' a5 'title' a1 'T' "
                               "a7 'focused' c2 a8 'floating' c2 a7 'visible' c2";
  const std::string without_title = "86 a9 'window_id' 07 a9 'bundle_id' a0 a8 'app_name' a3 'App' "
                                    "a7 'focused' c2 a8 'floating' c2 a7 'visible' c2";
  const std::string twelve = "9c " + window_array("c0");
  const std::string with_role = "9c " + window_array("a1 'r'");
  const std::string eleven = "9b 07 a0 a3 'App' a1 'T' c0 c0 c2 c2 c0 c0 c2";
  const std::string thirteen = "9d " + window_array("c0") + " c0";
  // Keys are positions in the record counted from 0, so 06 and 07 are focused and floating and 0a,
  // ten, is visible. The positions of the optional fields are left out.
  const std::string by_number = "87 00 07 01 a0 02 a3 'App' 03 a1 'T' 06 c2 07 c2 0a c2";
  // Both unknown keys come first, so the reader must skip each value whole, the nested array of a
  // map and a nil included, to find the next key. Index 0c is 12, one past the last field.
  const std::string with_extra = "89 a5 'extra' 92 81 a1 'x' c3 c0 0c 05 " + required;
  const std::string bare = "WindowState { window_id: 7, bundle_id: \"\", app_name: \"App\", title: \"T\", role: None, "
                           "subrole: None, focused: false, floating: false, display_id: None, frame: None, "
                           "visible: false, column: None }";
  const std::string swap_focused = "87 a9 'window_id' 07 a9 'bundle_id' a0 a8 'app_name' a3 'App' a5 'title' a1 'T' "
                                   "a7 'focused' 01 a8 'floating' c2 a7 'visible' c2";
  const std::string big_id = "87 a9 'window_id' ce 80 00 00 00 a9 'bundle_id' a0 a8 'app_name' a3 'App' "
                             "a5 'title' a1 'T' a7 'focused' c2 a8 'floating' c2 a7 'visible' c2";
  const std::string negative_display = "88 " + required + " aa 'display_id' ff";
  const std::string twice = "88 " + required + " a5 'title' a1 'U'";
  const std::string title_nil = "87 a9 'window_id' 07 a9 'bundle_id' a0 a8 'app_name' a3 'App' a5 'title' c0 "
                                "a7 'focused' c2 a8 'floating' c2 a7 'visible' c2";
  // A key in signed form is refused whatever its value. Taken as index 3 it would be a second
  // title and give the duplicate message instead.
  const std::string signed_key = "88 " + required + " d0 03 a1 'T'";
  const std::string all_required = "87 " + required;
  // The table keeps bare pointers from c_str(), so the strings above have to be named locals that
  // live until expect_reads returns. In the last case a byte string is refused outright, whereas a
  // Frame can be filled from one.
  const ReadCase cases[] = {
      {all_required.c_str(), bare.c_str()},
      {without_title.c_str(), "missing field `title`"},
      {by_number.c_str(), bare.c_str()},
      {with_extra.c_str(), bare.c_str()},
      {twelve.c_str(), bare.c_str()},
      {eleven.c_str(), "invalid length 11, expected struct WindowState with 12 elements"},
      {thirteen.c_str(), "array or map length mismatch: 12"},
      {swap_focused.c_str(), "invalid type: integer `1`, expected a boolean"},
      {big_id.c_str(), "invalid value: integer `2147483648`, expected i32"},
      {negative_display.c_str(), "invalid value: integer `-1`, expected u32"},
      {twice.c_str(), "duplicate field `title`"},
      {title_nil.c_str(), "invalid type: unit value, expected a string"},
      {signed_key.c_str(), "invalid type: integer `3`, expected field identifier"},
      {"c4 0c 00 00 00 00 00 00 00 00 00 00 00 00", "invalid type: byte array, expected struct WindowState"},
  };
  expect_reads(cases, [](msgpack::Reader& r) {
    WindowState window;
    auto v = msgpack_read(r, window);
    return v ? fmt::format("{}", util::debug(window)) : v.error().text();
  });

  // The fifth element of the array form is role, so a1 'r' in that place must arrive there as a
  // present value.
  const auto role_bytes = bytes(with_role);
  msgpack::Reader role_reader(role_bytes);
  WindowState with_role_window;
  ASSERT_TRUE(msgpack_read(role_reader, with_role_window));
  EXPECT_EQ(with_role_window.role, "r");
}

// A byte string stands for a list of its bytes: none gives an empty list, while the byte 07 is
// tried as a record and refused as an integer.
TEST(WindowStateForms, ListsAreArraysAndAnEmptyByteStringIsAnEmptyList) {
  const ReadCase cases[] = {
      {"90", "[]"},
      {"c4 00", "[]"},
      {"c4 01 07", "invalid type: integer `7`, expected struct WindowState"},
      {"80", "invalid type: map, expected a sequence"},
      {"c0", "invalid type: unit value, expected a sequence"},
  };
  testing::expect_decodes<std::vector<WindowState>>(cases);
}

TEST(WindowStateEquality, EveryFieldCountsExactly) {
  // Builds a new pair of records on each call, so one edit cannot leak into the next case. The
  // edit gets the list by reference and may change its length or order as well as a field.
  const auto changed = [](auto edit) {
    std::vector<WindowState> list = {bare_window(), full_window()};
    edit(list);
    return list;
  };
  const std::vector<WindowState> base = {bare_window(), full_window()};
  struct Case {
    const char* what;
    std::vector<WindowState> other;
    bool equal;
  };
  // Edits that reach through an optional use l[1], the full record, because l[0] has no frame to
  // dereference. Clearing a column of 0 shows that absent and zero differ, and an empty role
  // likewise differs from none.
  const Case cases[] = {
      {"a copy", base, true},
      {"title case", changed([](auto& l) { l[1].title = "Notes.txt"; }), false},
      {"frame x by one", changed([](auto& l) { l[1].frame->x += 1; }), false},
      {"empty role against none", changed([](auto& l) { l[0].role = ""; }), false},
      {"no column against column 0", changed([](auto& l) { l[1].column.reset(); }), false},
      {"visibility", changed([](auto& l) { l[0].visible = true; }), false},
      {"one record fewer", changed([](auto& l) { l.pop_back(); }), false},
      {"records swapped", changed([](auto& l) { std::swap(l[0], l[1]); }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(base == c.other, c.equal) << c.what;
}

}  // namespace
}  // namespace drovik::types::state::window_state_test
