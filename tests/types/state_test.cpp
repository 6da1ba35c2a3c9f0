/*
 * Checks which windows count as on screen, how the state records are written and read as
 * MessagePack and JSON, and how query kinds and payloads wrap them. One sample document feeds the
 * golden-file tests, so changing any of its values changes the expected files too. Three JSON
 * paths are held against each other: compact_text keeps the member order of MessagePack, nlohmann
 * sorts members by name, and value_text must match nlohmann. The reader tables then feed in
 * hand-made messages and expect a debug form or an error text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>

#include "support.h"
#include "types/json/json_text.h"
#include "types/state.h"
#include "util/debug.h"

namespace drovik::types::state::state_test {
namespace {

using testing::bytes;
using testing::expect_decodes;
using testing::golden;
using testing::hex;
using testing::ReadCase;

// Builds a window of which only the tested parts vary. Without an x it gets no frame at all, which
// is how the ordering test makes a frameless window.
WindowState window(std::int32_t id, std::string title, std::optional<std::uint32_t> display,
                   std::optional<std::int32_t> x, bool visible = true) {
  WindowState w;
  w.window_id = id;
  w.bundle_id = "com.example.app";
  w.app_name = "App";
  w.title = std::move(title);
  w.display_id = display;
  if (x) w.frame = Frame{*x, 25, 800, 600};
  w.visible = visible;
  return w;
}

// Two native spaces, the first with two rows; the focused window lies in the active row.
QueryState sample_document() {
  QueryState doc;
  doc.timestamp = 1765500000;
  // The focused id and title repeat those of the editor window below, so the document agrees with
  // itself.
  doc.active = ActiveState{.display_id = 1,
                           .native_workspace_id = 3,
                           .virtual_workspace_number = 1,
                           .focused_window_id = -5,
                           .focused_bundle_id = "com.example.editor",
                           .focused_app_name = "Editor",
                           .focused_window_title = "a \"quoted\" title"};
  WindowState editor = window(-5, "a \"quoted\" title", 1, 0);
  editor.bundle_id = "com.example.editor";
  editor.app_name = "Editor";
  editor.role = "AXWindow";
  editor.subrole = "AXStandardWindow";
  editor.focused = true;
  editor.column = 0;
  WindowState floating = window(12, "Palette", 1, 1500);
  floating.floating = true;
  WindowState parked = window(9, "Terminal", 1, 1915, false);
  parked.column = 1;
  // The row number 1 occurs twice, under different native spaces, so a number alone does not
  // identify a row. 4294967296 is one more than 32 bits can hold, so the native id needs a 64-bit
  // form. The last window has neither display nor frame and covers the null members.
  doc.virtual_workspaces = {
      VirtualWorkspaceState{1, 3, true, {editor, parked, floating}},
      VirtualWorkspaceState{2, 3, false, {}},
      VirtualWorkspaceState{1, 4294967296, false, {window(30, "Mail", std::nullopt, std::nullopt, false)}},
  };
  return doc;
}

std::vector<std::uint8_t> encode(const QueryPayload& payload) {
  msgpack::Writer w;
  msgpack_write(w, payload);
  return w.take();
}

TEST(QueryStateOnScreen, SelectsVisibleWindowsByDisplayThenXThenId) {
  struct Case {
    const char* what;
    std::vector<std::vector<WindowState>> rows;
    std::vector<std::string> order;  // titles
  };
  // Windows sort by display, then x, then id, and an absent value comes before any present one. In
  // the second row "nowhere" has no display and leads, "one" follows on display 1, and the two on
  // display 2 share x 100, so id 3 precedes id 7. An absent x sorts even before -50.
  const Case cases[] = {
      {"nothing visible", {{window(1, "hidden", 1, 0, false)}, {}}, {}},
      {"display, then window id at equal x",
       {{window(7, "seven", 2, 100), window(3, "three", 2, 100)},
        {window(5, "one", 1, 500), window(8, "nowhere", std::nullopt, std::nullopt)}},
       {"nowhere", "one", "three", "seven"}},
      {"no frame before a negative x", {{window(1, "left", 4, -50), window(2, "frameless", 4, std::nullopt)}},
       {"frameless", "left"}},
      {"equal keys keep document order, duplicates stay",
       {{window(4, "first", 1, 10)}, {window(4, "second", 1, 10), window(4, "first", 1, 10)}},
       {"first", "second", "first"}},
      {"invisible windows never count", {{window(1, "shown", 1, 0), window(2, "sliver", 1, -10, false)}}, {"shown"}},
  };
  for (const Case& c : cases) {
    QueryState doc;
    std::uint32_t number = 1;
    // Rows are numbered from 1 and all marked inactive, so the selection rests on each window's
    // own visible flag and not on its row being active.
    for (const auto& windows : c.rows) doc.virtual_workspaces.push_back({number++, 1, false, windows});
    std::vector<std::string> titles;
    // Titles are collected because ids cannot tell apart the windows that share id 4.
    for (const WindowState* w : doc.on_screen()) titles.push_back(w->title);
    EXPECT_EQ(titles, c.order) << c.what;
  }
}

TEST(QueryStateForms, ActiveStateWithNothingActive) {
  const ActiveState none;
  msgpack::Writer w;
  msgpack_write(w, none);
  EXPECT_EQ(hex(w.bytes()),
            hex(bytes("87 aa 'display_id' c0 b3 'native_workspace_id' c0 b8 'virtual_workspace_number' c0 "
                      "b1 'focused_window_id' c0 b1 'focused_bundle_id' c0 b0 'focused_app_name' c0 "
                      "b4 'focused_window_title' c0")));
  // Nothing is left out when unset: all seven members are written as null. This text has them in
  // MessagePack order, the nlohmann text below in name order.
  EXPECT_EQ(json::compact_text(none),
            R"({"display_id":null,"native_workspace_id":null,"virtual_workspace_number":null,)"
            R"("focused_window_id":null,"focused_bundle_id":null,"focused_app_name":null,"focused_window_title":null})");
  EXPECT_EQ(nlohmann::json(none).dump(),
            R"({"display_id":null,"focused_app_name":null,"focused_bundle_id":null,"focused_window_id":null,)"
            R"("focused_window_title":null,"native_workspace_id":null,"virtual_workspace_number":null})");
}

// The whole document in every written form; the golden files pin the bytes and texts.
TEST(QueryStateForms, DocumentMatchesTheGoldenForms) {
  const QueryState doc = sample_document();
  msgpack::Writer w;
  msgpack_write(w, doc);
  // The first 25 bytes are also checked on their own below: 1 for the map header, 8 for the name
  // version, 1 for its value, 10 for the name timestamp and 5 for its value.
  const std::vector<std::uint8_t> body = w.take();
  // The newline is added to match the one that ends the golden file.
  EXPECT_EQ(hex(body) + "\n", golden("query_state.msgpack.hex"));
  EXPECT_EQ(nlohmann::json(doc).dump() + "\n", golden("query_state.value.json"));
  EXPECT_EQ(json::compact_text(doc) + "\n", golden("query_state.text.json"));

  // Version 1 is one byte; a present-day timestamp needs uint 32; the negative id a signed form.
  EXPECT_EQ(hex(std::vector<std::uint8_t>(body.begin(), body.begin() + 25)),
            hex(bytes("84 a7 'version' 01 a9 'timestamp' ce 69 3b 64 60")));
  // The leading :: selects the MessagePack library instead of the project's own msgpack namespace,
  // so the bytes are parsed by code independent of the writer.
  const auto handle = ::msgpack::unpack(reinterpret_cast<const char*>(body.data()), body.size());
  // Members are reached by position: index 2 is active, the third in the document, and index 3 in
  // it is focused_window_id. Reordering either record breaks this line.
  EXPECT_EQ(handle->via.map.ptr[2].val.via.map.ptr[3].val.as<int>(), -5);

  msgpack::Reader r(body);
  QueryState back;
  ASSERT_TRUE(msgpack_read(r, back));
  EXPECT_EQ(back, doc);
}

// The client prints a payload's value straight as text: byte for byte what nlohmann prints of the
// value form, members sorted by name at every level.
TEST(QueryStateForms, PayloadValueTextIsTheValueFormsText) {
  const QueryState doc = sample_document();
  EXPECT_EQ(value_text(QueryPayload::State{doc}) + "\n", golden("query_state.value.json"));

  // Mixes characters that JSON must escape with multi-byte ones that pass through unchanged. The
  // column set below is the largest 64-bit unsigned number, which a signed conversion would turn
  // negative, and the empty role must print as "" and not as null.
  WindowState odd = window(-2147483647, "tab\tnew\nline \x01 \\ caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", 4294967295u, -2147483647);
  odd.bundle_id = "";
  odd.role = "";
  odd.column = 18446744073709551615u;
  odd.frame = Frame{-1, -2, 0, 2147483647};
  // The value is the payload's content alone, as value_text prints no variant name.
  struct Case {
    const char* what;
    QueryPayload payload;
    nlohmann::json value;
  };
  const Case cases[] = {
      {"state", QueryPayload::State{doc}, doc},
      {"empty state", QueryPayload::State{}, QueryState{}},
      {"rows", QueryPayload::VirtualWorkspaces{doc.virtual_workspaces}, doc.virtual_workspaces},
      {"no rows", QueryPayload::VirtualWorkspaces{}, std::vector<VirtualWorkspaceState>{}},
      {"active", QueryPayload::Active{doc.active}, doc.active},
      {"nothing active", QueryPayload::Active{}, ActiveState{}},
      {"on screen, odd texts and extreme numbers", QueryPayload::OnScreen{{odd, window(1, "", 1, 0)}},
       std::vector<WindowState>{odd, window(1, "", 1, 0)}},
  };
  for (const Case& c : cases) EXPECT_EQ(value_text(c.payload), c.value.dump()) << c.what;
}

TEST(QueryStateForms, RecordReaders) {
  // A map may leave members out, but an array must hold all seven, so 96 with six nulls fails. A
  // key can also be a position: 03 is focused_window_id, and giving it twice is a duplicate. The
  // value d0 fb is -5 in signed 8-bit form.
  const ReadCase active[] = {
      {"81 aa 'display_id' 05",
       "ActiveState { display_id: Some(5), native_workspace_id: None, virtual_workspace_number: None, "
       "focused_window_id: None, focused_bundle_id: None, focused_app_name: None, focused_window_title: None }"},
      {"82 a5 'other' 93 01 02 03 aa 'display_id' 05",
       "ActiveState { display_id: Some(5), native_workspace_id: None, virtual_workspace_number: None, "
       "focused_window_id: None, focused_bundle_id: None, focused_app_name: None, focused_window_title: None }"},
      {"97 c0 c0 c0 d0 fb c0 c0 c0",
       "ActiveState { display_id: None, native_workspace_id: None, virtual_workspace_number: None, "
       "focused_window_id: Some(-5), focused_bundle_id: None, focused_app_name: None, focused_window_title: None }"},
      {"96 c0 c0 c0 c0 c0 c0", "invalid length 6, expected struct ActiveState with 7 elements"},
      {"82 03 01 03 02", "duplicate field `focused_window_id`"},
      {"81 aa 'display_id' cf 00 00 00 01 00 00 00 00", "invalid value: integer `4294967296`, expected u32"},
      {"c4 00", "invalid type: byte array, expected struct ActiveState"},
  };
  expect_decodes<ActiveState>(active);

  // Each message is a list of one row. Empty binary data passes as an empty windows list, yet
  // ActiveState above refuses it as a whole record.
  const ReadCase workspaces[] = {
      {"91 84 a6 'number' 01 b3 'native_workspace_id' 03 a6 'active' c3 a7 'windows' 90",
       "[VirtualWorkspaceState { number: 1, native_workspace_id: 3, active: true, windows: [] }]"},
      {"91 94 02 03 c2 c4 00",
       "[VirtualWorkspaceState { number: 2, native_workspace_id: 3, active: false, windows: [] }]"},
      {"91 93 01 03 c3", "invalid length 3, expected struct VirtualWorkspaceState with 4 elements"},
      {"91 83 a6 'number' 01 b3 'native_workspace_id' 03 a6 'active' c3", "missing field `windows`"},
      {"91 94 01 03 01 90", "invalid type: integer `1`, expected a boolean"},
  };
  expect_decodes<std::vector<VirtualWorkspaceState>>(workspaces);

  // The active member itself is required although all its own members are optional: leaving it out
  // fails, while the empty map 80 gives one full of None.
  const ReadCase documents[] = {
      {"83 a7 'version' 01 a9 'timestamp' 00 b2 'virtual_workspaces' 90", "missing field `active`"},
      {"93 01 00 80", "invalid length 3, expected struct QueryState with 4 elements"},
      {"94 01 00 80 90",
       "QueryState { version: 1, timestamp: 0, active: ActiveState { display_id: None, native_workspace_id: None, "
       "virtual_workspace_number: None, focused_window_id: None, focused_bundle_id: None, focused_app_name: None, "
       "focused_window_title: None }, virtual_workspaces: [] }"},
      {"a5 'state'", "invalid type: string \"state\", expected struct QueryState"},
  };
  expect_decodes<QueryState>(documents);
}

TEST(QueryKindAndPayload, VariantsReadByNameNameBytesOrPosition) {
  // Kinds use lower-case names with hyphens, unlike the payloads below, whose names match the C++
  // types, so 'active' is a kind and 'Active' a payload. A kind can also come as a one-entry map
  // with a null value.
  const ReadCase kinds[] = {
      {"b2 'virtual-workspaces'", "VirtualWorkspaces"},
      {"01", "VirtualWorkspaces"},
      {"c4 09 'on-screen'", "OnScreen"},
      {"81 a6 'active' c0", "Active"},
      {"b1 'VirtualWorkspaces'",
       "unknown variant `VirtualWorkspaces`, expected one of `state`, `virtual-workspaces`, `active`, `on-screen`"},
      {"04", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"d0 01", "invalid type: integer `1`, expected variant identifier"},
      {"c3", "invalid type: boolean `true`, expected variant identifier"},
  };
  expect_decodes<StateQueryKind>(kinds);

  // The first message is positional throughout: 03 selects OnScreen, 91 opens a list of one, and
  // 9c holds a window's twelve members in order, from id 7 to a null column.
  const ReadCase payloads[] = {
      {"81 03 91 9c 07 a0 a3 'App' a1 'T' c0 c0 c2 c2 c0 c0 c3 c0",
       "OnScreen([WindowState { window_id: 7, bundle_id: \"\", app_name: \"App\", title: \"T\", role: None, "
       "subrole: None, focused: false, floating: false, display_id: None, frame: None, visible: true, "
       "column: None }])"},
      {"81 b1 'VirtualWorkspaces' 90", "VirtualWorkspaces([])"},
      {"a6 'Active'", "invalid type: unit variant, expected newtype variant"},
      {"81 a6 'active' 80", "unknown variant `active`, expected one of `State`, `VirtualWorkspaces`, `Active`, "
                            "`OnScreen`"},
  };
  expect_decodes<QueryPayload>(payloads);

  struct Written {
    QueryPayload payload;
    const char* notation;
  };
  const Written written[] = {
      {QueryPayload::OnScreen{}, "81 a8 'OnScreen' 90"},
      {QueryPayload::VirtualWorkspaces{}, "81 b1 'VirtualWorkspaces' 90"},
      {QueryPayload::Active{[] {
         ActiveState active;
         active.display_id = 2;
         return active;
       }()},
       "81 a6 'Active' 87 aa 'display_id' 02 b3 'native_workspace_id' c0 b8 'virtual_workspace_number' c0 "
       "b1 'focused_window_id' c0 b1 'focused_bundle_id' c0 b0 'focused_app_name' c0 b4 'focused_window_title' c0"},
  };
  for (const Written& w : written) EXPECT_EQ(hex(encode(w.payload)), hex(bytes(w.notation))) << w.notation;
  // A new kind has to be added to this list by hand, along with its name in the expected text.
  const StateQueryKind all[] = {StateQueryKind::State, StateQueryKind::VirtualWorkspaces, StateQueryKind::Active,
                                StateQueryKind::OnScreen};
  std::string names;
  for (StateQueryKind kind : all) {
    msgpack::Writer w;
    msgpack_write(w, kind);
    names += hex(w.bytes()) + "; ";
  }
  EXPECT_EQ(names, hex(bytes("a5 'state'")) + "; " + hex(bytes("b2 'virtual-workspaces'")) + "; " +
                       hex(bytes("a6 'active'")) + "; " + hex(bytes("a9 'on-screen'")) + "; ");
}

}  // namespace
}  // namespace drovik::types::state::state_test
