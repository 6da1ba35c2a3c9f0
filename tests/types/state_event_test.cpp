/*
 * Checks that StateEvent variants are written to exact MessagePack bytes, read back, and printed
 * as one flat JSON object with the variant name under "event". The first test prints the decoded
 * copy, so one row covers the writer, the reader and the JSON conversion. The second gives the
 * reader hand-made messages, both accepted and refused. The active state is a shared fixture in
 * three matching forms: active_row_two, kActiveText and active_bytes have to change together.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.h"
#include "types/json/json.h"
#include "types/json/json_text.h"
#include "types/state_event.h"
#include "types/wire.h"
#include "util/debug.h"

namespace drovik::types::state::state_event_test {
namespace {

using testing::bytes;
using testing::expect_decodes;
using testing::hex;
using testing::ReadCase;

// The line the client prints for an event.
std::string line(const StateEvent& event) { return json::value_text(json::flatten_tag(nlohmann::json(event), "event")); }

ActiveState active_row_two() {
  ActiveState active;
  active.display_id = 1;
  active.virtual_workspace_number = 2;
  return active;
}

// Members stand in name order here, while active_bytes has them in the order MessagePack writes
// them. This text reaches fmt::format as an argument, so its braces stay single where those in the
// format strings are doubled.
constexpr const char* kActiveText =
    R"({"display_id":1,"focused_app_name":null,"focused_bundle_id":null,"focused_window_id":null,)"
    R"("focused_window_title":null,"native_workspace_id":null,"virtual_workspace_number":2})";

TEST(StateEvents, EveryVariantWritesReadsBackAndPrintsItsMembersInNameOrder) {
  // Only three members are set, so the others show their defaults: empty texts, false flags and
  // null options.
  WindowState shown;
  shown.window_id = 4;
  shown.app_name = "A";
  shown.visible = true;
  struct Case {
    StateEvent event;
    const char* notation;
    std::string printed;
  };
  const std::string active_bytes =
      "87 aa 'display_id' 01 b3 'native_workspace_id' c0 b8 'virtual_workspace_number' 02 "
      "b1 'focused_window_id' c0 b1 'focused_bundle_id' c0 b0 'focused_app_name' c0 b4 'focused_window_title' c0";
  // The title row shows what is escaped. In MessagePack the text is raw, and b1 gives its length
  // of 17 bytes, with the accented letter counting as two. In JSON the quotes, backslash, newline
  // and byte 01 are escaped, while the accented letter stays as UTF-8.
  const Case cases[] = {
      {StateEvent::VirtualWorkspaceChanged{active_row_two()},
       "81 b9 'virtual_workspace_changed' 81 a6 'active' ",
       fmt::format(R"({{"active":{},"event":"virtual_workspace_changed"}})", kActiveText)},
      {StateEvent::WindowsChanged{2, active_row_two()},
       "81 af 'windows_changed' 82 b8 'virtual_workspace_number' 02 a6 'active' ",
       fmt::format(R"({{"active":{},"event":"windows_changed","virtual_workspace_number":2}})", kActiveText)},
      {StateEvent::WindowFocused{},
       "81 ae 'window_focused' 84 a9 'window_id' c0 a9 'bundle_id' c0 a5 'title' c0 b8 'virtual_workspace_number' c0",
       R"({"bundle_id":null,"event":"window_focused","title":null,"virtual_workspace_number":null,"window_id":null})"},
      {StateEvent::WindowFocused{-5, "com.x", "T", 1},
       "81 ae 'window_focused' 84 a9 'window_id' fb a9 'bundle_id' a5 'com.x' a5 'title' a1 'T' "
       "b8 'virtual_workspace_number' 01",
       R"({"bundle_id":"com.x","event":"window_focused","title":"T","virtual_workspace_number":1,"window_id":-5})"},
      {StateEvent::OnScreenChanged{{shown}, active_row_two()},
       "81 b1 'on_screen_changed' 82 a7 'windows' 91 8c a9 'window_id' 04 a9 'bundle_id' a0 a8 'app_name' a1 'A' "
       "a5 'title' a0 a4 'role' c0 a7 'subrole' c0 a7 'focused' c2 a8 'floating' c2 aa 'display_id' c0 "
       "a5 'frame' c0 a7 'visible' c3 a6 'column' c0 a6 'active' ",
       fmt::format(R"({{"active":{},"event":"on_screen_changed","windows":[{{"app_name":"A","bundle_id":"",)"
                   R"("column":null,"display_id":null,"floating":false,"focused":false,"frame":null,"role":null,)"
                   R"("subrole":null,"title":"","visible":true,"window_id":4}}]}})",
                   kActiveText)},
      {StateEvent::WindowTitleChanged{9, "say \"hi\"\\\n\x01 caf\xc3\xa9"},
       "81 b4 'window_title_changed' 82 a9 'window_id' 09 a5 'title' b1 'say \"hi\"\\' 0a 01 ' caf' c3 a9",
       R"({"event":"window_title_changed","title":"say \"hi\"\\\n\u0001 caf)" "\xc3\xa9" R"(","window_id":9})"},
      {StateEvent::DisplayChanged{}, "81 af 'display_changed' 81 aa 'display_id' c0",
       R"({"display_id":null,"event":"display_changed"})"},
      {StateEvent::DisplayChanged{3}, "81 af 'display_changed' 81 aa 'display_id' 03",
       R"({"display_id":3,"event":"display_changed"})"},
  };
  for (const Case& c : cases) {
    std::string notation = c.notation;
    // A trailing space in a notation marks an event that ends with the active state, whose bytes
    // are appended here. A complete notation must not end in a space, or it would gain a second
    // body.
    if (notation.back() == ' ') notation += active_bytes;
    auto body = wire::MessagePack::encode(c.event);
    ASSERT_TRUE(body);
    EXPECT_EQ(hex(*body), hex(bytes(notation))) << c.printed;
    auto back = wire::MessagePack::decode<StateEvent>(*body);
    ASSERT_TRUE(back) << c.printed;
    // The decoded event is compared by encoding it again, so a member lost in reading shows up as
    // different bytes.
    EXPECT_EQ(hex(*wire::MessagePack::encode(*back)), hex(*body));
    EXPECT_EQ(line(*back), c.printed);
  }
}

TEST(StateEvents, ReaderTable) {
  // An event body may be a map keyed by name or position, or a sequence of members in order. An
  // empty map leaves display_id as None, but an empty sequence is refused for its length, even
  // though that member is optional. Binary data counts as a sequence of small integers: c4 02 07
  // 08 gives display_id 7 and the surplus 08 is ignored, whereas the array 92 07 08 is refused.
  // Unknown names are skipped together with their values, and repeated ones are errors.
  const ReadCase cases[] = {
      {"81 af 'display_changed' 80", "DisplayChanged { display_id: None }"},
      {"81 05 91 07", "DisplayChanged { display_id: Some(7) }"},
      {"81 c4 0f 'display_changed' c4 02 07 08", "DisplayChanged { display_id: Some(7) }"},
      {"81 05 c4 00", "invalid length 0, expected struct variant StateEvent::DisplayChanged with 1 element"},
      {"81 05 92 07 08", "array or map length mismatch: 1"},
      {"81 05 81 aa 'display_id' d2 ff ff ff ff", "invalid value: integer `-1`, expected u32"},
      {"81 b9 'virtual_workspace_changed' 80", "missing field `active`"},
      {"81 04 92 05 a1 't'", "WindowTitleChanged { window_id: 5, title: \"t\" }"},
      {"81 04 91 05", "invalid length 1, expected struct variant StateEvent::WindowTitleChanged with 2 elements"},
      {"81 04 93 05 a1 't' c0", "array or map length mismatch: 2"},
      {"81 04 82 01 a1 't' 00 05", "WindowTitleChanged { window_id: 5, title: \"t\" }"},
      {"81 04 83 a5 'other' 91 c0 a9 'window_id' 05 a5 'title' a1 't'",
       "WindowTitleChanged { window_id: 5, title: \"t\" }"},
      {"81 04 82 a9 'window_id' 05 a9 'window_id' 06", "duplicate field `window_id`"},
      {"81 04 82 a9 'window_id' c0 a5 'title' a1 't'", "invalid type: unit value, expected i32"},
      {"81 04 c4 02 05 06", "invalid type: integer `6`, expected a string"},
      {"81 02 80",
       "WindowFocused { window_id: None, bundle_id: None, title: None, virtual_workspace_number: None }"},
      {"81 06 80", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {"81 d0 04 80", "invalid type: integer `4`, expected variant identifier"},
      {"82 05 80 05 80", "array or map length mismatch: 2"},
      {"af 'display_changed'", "invalid type: unit variant, expected struct variant"},
      {"81 ae 'display_change' 80",
       "unknown variant `display_change`, expected one of `virtual_workspace_changed`, `windows_changed`, "
       "`window_focused`, `on_screen_changed`, `window_title_changed`, `display_changed`"},
  };
  expect_decodes<StateEvent>(cases);
}

}  // namespace
}  // namespace drovik::types::state::state_event_test
