// The session file: the writer's exact bytes, round trips, and what the reader accepts and
// refuses, with the names its errors carry.
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ecs/restore/saved.h"
#include "ecs/state/record.h"
#include "source_paths.h"

namespace drovik::ecs::state::state_record_test {
namespace {

// Pins the text form of the session record from both sides. Hand-built records go through to_text
// and are held against exact bytes, while texts go through from_text and give either a record or
// an error whose wording is checked in part. The string builders wrap one another, so a case can
// put a single odd window or column into an otherwise valid document. The last test reuses one of
// the built records for the restore helpers that walk columns and collect match keys.
std::string golden(const char* name) {
  // Binary mode keeps line ends as they are on disk. A file that cannot be opened yields an empty
  // string, so the failure shows up in the comparison.
  std::ifstream in(std::string(DROVIK_SOURCE_DIR) + "/tests/golden/ecs/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

SavedWindow notes() {
  return SavedWindow{2417, 812, {0, 593058}, "test.sample.Notes", "Shopping list", "", "AXWindow", "AXStandardWindow"};
}

// The title holds a quote, a backslash, a line break and a non-ASCII letter, so each round trip
// also tests escaping. Pid and bundle id are the same for all ids, which leaves the id alone to
// tell match keys apart.
SavedWindow window(std::int32_t id) {
  return SavedWindow{id, 10, {1, 2}, "b", "t\"\\\n\u00e9", "i", "r", "s"};
}

// Must agree with the golden state.json value for value; a change here needs the same change
// there. The second strip is empty to show how a row without columns is written.
DrovikState sample() {
  DrovikState s;
  s.timestamp = 1767225600;
  s.active_display_id = 1;
  s.displays.push_back(SavedDisplay{1, SavedRect{0, 38, 1512, 982}, true, {3}});
  s.workspaces.push_back(SavedWorkspace{
      3, 1, 0, {SavedStrip{0, {SavedColumn{SavedColumn::Single{notes()}}}}, SavedStrip{1, {}}}});
  return s;
}

// Every kind of column and row, lists of one kept as lists of one.
DrovikState every_kind() {
  DrovikState s;
  s.timestamp = 7;
  // Window ids run from 1 to 6 in reading order, through stacks and tab groups alike; the helper
  // test at the end relies on this. The display and the active row are left unset so that their
  // null form makes the round trip too.
  s.workspaces.push_back(SavedWorkspace{
      9,
      std::nullopt,
      std::nullopt,
      {SavedStrip{4,
                  {SavedColumn{SavedColumn::Stack{{SavedStackItem{SavedStackItem::Single{window(1)}},
                                                   SavedStackItem{SavedStackItem::Tabs{{window(2), window(3)}}}}}},
                   SavedColumn{SavedColumn::Tabs{{window(4)}}}, SavedColumn{SavedColumn::Fullscreen{window(5)}},
                   SavedColumn{SavedColumn::Stack{{SavedStackItem{SavedStackItem::Tabs{{window(6)}}}}}}}}}});
  return s;
}

// Writer and reader are both held against the same stored bytes. A round trip alone would miss a
// mistake that the two share, such as a misspelt key.
TEST(SessionFile, TheSampleIsWrittenByteForByte) {
  EXPECT_EQ(sample().to_text(), golden("state.json"));
  auto read = DrovikState::from_text(golden("state.json"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, sample());
}

TEST(SessionFile, WriteReadWriteGivesTheSameRecordAndBytes) {
  // The default record covers the case where nothing has been filled in.
  for (const DrovikState& s : {sample(), every_kind(), DrovikState{}}) {
    const std::string text = s.to_text();
    // The text ends at the closing brace, without a final line break.
    EXPECT_NE(text.back(), '\n');
    auto read = DrovikState::from_text(text);
    ASSERT_TRUE(read) << read.error().text() << "\n" << text;
    EXPECT_EQ(*read, s);
    // Equal records are not enough: writing again must give the same bytes, so key order and
    // spacing are fixed as well.
    EXPECT_EQ(read->to_text(), text);
  }
}

TEST(SessionFile, AnEmptyWorldWritesNullAndEmptyLists) {
  DrovikState s;
  s.timestamp = 5;
  // An unset optional is written as null and not dropped, and an empty list stays on one line,
  // while everything else is indented by two spaces.
  EXPECT_EQ(s.to_text(),
            "{\n  \"version\": 2,\n  \"timestamp\": 5,\n  \"active_display_id\": null,\n  \"displays\": [],\n"
            "  \"workspaces\": []\n}");
}

// A valid window with its psn in object form; many of the refusal cases use the array form
// instead, so both are read.
constexpr const char* kWindow =
    R"({"window_id": 1, "pid": 2, "psn": {"high": 0, "low": 3}, "bundle_id": "b", "title": "t", "identifier": "",)"
    R"( "role": "", "subrole": ""})";

// The extra text goes in right after the timestamp and must bring its own leading comma. With no
// extra, the result is the smallest document the reader accepts.
std::string root(const std::string& workspaces, const std::string& extra = "") {
  return R"({"version": 2, "timestamp": 1)" + extra + R"(, "workspaces": )" + workspaces + "}";
}

// The argument lands between the brackets of the column list, so it may hold several columns
// separated by commas, as the case with every column kind does.
std::string with_column(const std::string& column) {
  return root(R"([{"workspace_id": 3, "strips": [{"virtual_index": 0, "columns": [)" + column + "]}]}]");
}

// Wraps the window in a Single column, the shortest way to get an odd window in front of the
// reader.
std::string with_window(const std::string& w) { return with_column(R"({"Single": )" + w + "}"); }

std::string nested(int depth) {
  // `depth` levels counting the root, the innermost an array inside an unknown key.
  std::string open, close;
  // Starts at 1 because the root object is already the first level: nested(3) puts two arrays,
  // [[]], under the unknown key.
  for (int i = 1; i < depth; ++i) {
    open += "[";
    close += "]";
  }
  return R"({"version": 2, "timestamp": 1, "workspaces": [], "x": )" + open + close + "}";
}

TEST(SessionFile, ReaderAcceptsAndRefuses) {
  const std::string w = kWindow;
  // The name does double duty: it labels a failure and is also what must_fail looks up, so the two
  // spellings have to agree.
  struct Case {
    std::string name;
    std::string text;
    // Empty: accepted. Otherwise a part of the error text.
    std::string error;
  };
  // A record may be given as an object or as an array of its fields in order, but the array must
  // have the exact length. Unknown keys are skipped even when repeated, while a repeated known key
  // is refused. A missing active_display_id or displays is accepted, yet displays may not be null.
  // Integers must be written as integers: 812.0 and 3e0 are refused although their values are
  // whole. 2147483648 is one more than a signed 32-bit id can hold. Nesting is accepted at 127
  // levels and refused at 128.
  const std::vector<Case> cases = {
      {"minimal", root("[]"), ""},
      {"version 1 still parses", R"({"version": 1, "timestamp": 1, "workspaces": []})", ""},
      {"no version", R"({"timestamp": 1, "workspaces": []})", "missing field `version`"},
      {"no workspaces", R"({"version": 2, "timestamp": 1})", "missing field `workspaces`"},
      {"displays null", root("[]", R"(, "displays": null)"), "expected a sequence"},
      {"active display null", root("[]", R"(, "active_display_id": null)"), ""},
      {"unknown key skipped, twice", root("[]", R"(, "comment": {"a": [1, 2]}, "comment": 3)"), ""},
      {"duplicate key", root("[]", R"(, "timestamp": 2)"), "duplicate field `timestamp`"},
      {"keys are case-sensitive", R"({"Version": 2, "timestamp": 1, "workspaces": []})", "missing field `version`"},
      {"root as array", R"([2, 1, null, [], []])", ""},
      {"root array short", R"([2, 1, null, []])", "struct DrovikState with 5 elements"},
      {"root array long", R"([2, 1, null, [], [], 0])", "struct DrovikState with 5 elements"},
      {"root not a record", "3", "struct DrovikState"},
      {"rect as array", root("[]", R"(, "displays": [{"display_id": 1, "bounds": [0, 1, 2, 3], "active": false, "workspace_ids": []}])"), ""},
      {"rect array short", root("[]", R"(, "displays": [{"display_id": 1, "bounds": [0, 1, 2], "active": false, "workspace_ids": []}])"), "struct SavedRect with 4 elements"},
      {"rect wrong kind", root("[]", R"(, "displays": [{"display_id": 1, "bounds": "x", "active": false, "workspace_ids": []}])"), "struct SavedRect"},
      {"display as short array", root("[]", R"(, "displays": [[1, [0, 1, 2, 3], true]])"), "struct SavedDisplay with 4 elements"},
      {"display missing active", root("[]", R"(, "displays": [{"display_id": 1, "bounds": [0, 1, 2, 3], "workspace_ids": []}])"), "missing field `active`"},
      {"workspace as array", root(R"([[3, null, null, []]])"), ""},
      {"workspace short array", root(R"([[3, null]])"), "struct SavedWorkspace with 4 elements"},
      {"strip short array", root(R"([{"workspace_id": 3, "strips": [[0]]}])"), "struct SavedStrip with 2 elements"},
      {"strip wrong kind", root(R"([{"workspace_id": 3, "strips": [1]}])"), "struct SavedStrip"},
      {"negative unsigned", root(R"([{"workspace_id": -3, "strips": []}])"), "expected u64"},
      {"id past signed 32 bits", with_window(R"({"window_id": 2147483648, "pid": 2, "psn": [0, 3], "bundle_id": "", "title": "", "identifier": "", "role": "", "subrole": ""})"), "expected i32"},
      {"fraction", with_window(R"({"window_id": 1, "pid": 812.0, "psn": [0, 3], "bundle_id": "", "title": "", "identifier": "", "role": "", "subrole": ""})"), "floating point"},
      {"exponent", root(R"([{"workspace_id": 3e0, "strips": []}])"), "expected u64"},
      {"string for number", root(R"([{"workspace_id": "3", "strips": []}])"), "expected u64"},
      {"null for required", root(R"([{"workspace_id": null, "strips": []}])"), "expected u64"},
      {"window missing title", with_window(R"({"window_id": 1, "pid": 2, "psn": [0, 3], "bundle_id": "", "identifier": "", "role": "", "subrole": ""})"), "missing field `title`"},
      {"window as short array", with_window(R"([1, 2, [0, 3], "", "", "", ""])"), "struct SavedWindow with 8 elements"},
      {"window wrong kind", with_window("true"), "struct SavedWindow"},
      {"psn missing low", with_window(R"({"window_id": 1, "pid": 2, "psn": {"high": 0}, "bundle_id": "", "title": "", "identifier": "", "role": "", "subrole": ""})"), "missing field `low`"},
      {"psn short array", with_window(R"({"window_id": 1, "pid": 2, "psn": [0], "bundle_id": "", "title": "", "identifier": "", "role": "", "subrole": ""})"), "struct ProcessSerialNumber with 2 elements"},
      {"psn wrong kind", with_window(R"({"window_id": 1, "pid": 2, "psn": 5, "bundle_id": "", "title": "", "identifier": "", "role": "", "subrole": ""})"), "struct ProcessSerialNumber"},
      {"every column kind", with_column(R"({"Stack": [{"Single": )" + w + R"(}, {"Tabs": [)" + w + R"(]}]}, {"Tabs": []}, {"Fullscreen": )" + w + "}"), ""},
      {"column as bare string", with_column(R"("Single")"), "enum SavedColumn"},
      {"column with a second key", with_column(R"({"Single": )" + w + R"(, "Tabs": []})"), "enum SavedColumn"},
      {"column name in lower case", with_column(R"({"single": )" + w + "}"), "expected one of `Single`, `Stack`, `Tabs`, `Fullscreen`"},
      {"empty column object", with_column("{}"), "enum SavedColumn"},
      {"stack row of a column kind", with_column(R"({"Stack": [{"Fullscreen": )" + w + "}]}"), "expected `Single` or `Tabs`"},
      {"trailing whitespace", root("[]") + " \r\n\t", ""},
      {"trailing text", root("[]") + "x", ""},
      {"trailing comma", R"({"version": 2, "timestamp": 1, "workspaces": [],})", ""},
      {"comment", R"({"version": 2, /* c */ "timestamp": 1, "workspaces": []})", ""},
      {"empty", "", ""},
      {"whitespace only", "  \n", ""},
      {"127 levels", nested(127), ""},
      {"128 levels", nested(128), ""},
  };
  // The syntax failures have no fixed wording; these only must fail.
  const std::set<std::string> must_fail = {"trailing text", "trailing comma", "comment", "empty", "whitespace only",
                                           "128 levels"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = DrovikState::from_text(c.text);
    // Asked first because these cases leave the error empty, which the next branch would take to
    // mean accepted.
    if (must_fail.contains(c.name)) {
      EXPECT_FALSE(read);
    } else if (c.error.empty()) {
      EXPECT_TRUE(read) << read.error().text();
    } else {
      // Has to stop the test here: the next line reads the error, which exists only when parsing
      // failed.
      ASSERT_FALSE(read);
      EXPECT_NE(read.error().text().find(c.error), std::string::npos) << read.error().text();
    }
  }
}

// A key left out and a key set to null must give the same record, so files that lack the optional
// keys still load.
TEST(SessionFile, AbsentAndNullOptionalsReadAsNone) {
  auto missing = DrovikState::from_text(R"({"version": 2, "timestamp": 1, "workspaces": [{"workspace_id": 3, "strips": []}]})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->active_display_id, std::nullopt);
  // The displays list has no null form to fall back on; leaving it out gives an empty list.
  EXPECT_TRUE(missing->displays.empty());
  EXPECT_EQ(missing->workspaces.at(0).display_id, std::nullopt);
  auto null = DrovikState::from_text(
      R"({"version": 2, "timestamp": 1, "active_display_id": null, "workspaces": [{"workspace_id": 3, "display_id": null, "active_virtual_index": null, "strips": []}]})");
  ASSERT_TRUE(null);
  // Comparing whole records also covers active_virtual_index, which is not looked at by itself
  // above.
  EXPECT_EQ(*null, *missing);
}

TEST(SavedRecordHelpers, ColumnWindowsInOrderAndHardKeys) {
  const DrovikState s = every_kind();
  const auto& columns = s.workspaces[0].strips[0].columns;
  std::vector<std::int32_t> ids;
  for (const auto& column : columns) {
    // The helper returns pointers to saved windows, not copies, so the record must stay alive
    // while they are used. Stack rows are walked top to bottom and tabs in their listed order.
    for (const SavedWindow* w : restore::saved_windows_in_column(column)) ids.push_back(w->window_id);
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));

  DrovikState twice = s;
  // The same six windows now appear twice, which must add no keys, since equal windows give equal
  // keys.
  twice.workspaces.push_back(s.workspaces[0]);
  SavedWindow negative = window(-5);
  // Goes into the copy alone; s is const and keeps its six windows.
  twice.workspaces[1].strips[0].columns.emplace_back(SavedColumn::Single{negative});
  const auto keys = restore::saved_hard_match_keys(twice.workspaces);
  // Thirteen saved windows give seven keys: ids 1 to 6 once each, and the negative one.
  EXPECT_EQ(keys.size(), 7u);
  // The saved signed id and the window server's unsigned one are the same 32 bits.
  EXPECT_TRUE(keys.contains(restore::WindowHardMatchKey{0xFFFFFFFBu, 10, "b"}));
  // Id 1 with pid 10 is present under bundle "b", so the bundle id has to be part of the key for
  // this lookup to fail.
  EXPECT_FALSE(keys.contains(restore::WindowHardMatchKey{1, 10, "other"}));
}

}  // namespace
}  // namespace drovik::ecs::state::state_record_test
