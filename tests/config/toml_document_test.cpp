// Failures of the TOML configuration document: the first faulty value rejects the whole
// document, reported with its position, its source line and the exact message.

#include "config/toml_document.h"

#include <random>

#include <gtest/gtest.h>

#include "golden.h"
#include "util/debug.h"

namespace drovik::config::toml_document_test {
namespace {

// One document that must be rejected and the report it must give. Line and column count from 1,
// and the column is mostly that of the faulty value, not of its key: in "active = 5" the 5 is the
// tenth character, so the column is 10.
struct Refused {
  // Read as a C string, so the document ends at the first null byte and a row cannot contain one.
  const char* text;
  unsigned line;
  unsigned column;
  // Compared with the last line of the report alone, so it must not hold a real line break. Where
  // a message mentions one, it is the two characters backslash and n.
  const char* message;
};

// The error text is the report; its first line holds the position and its last the message.
void expect_refused(const Refused& c) {
  // All the tables share the checks below, so without the trace a failure would not tell which
  // document caused it.
  SCOPED_TRACE(c.text);
  const auto document = read_toml_document(c.text);
  // A fatal failure leaves only this helper, so the caller's loop still goes on to its next row.
  // It must come before error() is used, which needs a result without a value.
  ASSERT_FALSE(document.has_value());
  // Syntax errors and faulty values share this one kind, so only the text tells them apart.
  EXPECT_EQ(document.error().kind(), Error::Kind::Generic);
  const std::string& report = document.error().text();
  // If the report had no line break, find and rfind would both give npos and each check would
  // compare the whole text. The position and the message differ, so such a report cannot pass
  // both.
  EXPECT_EQ(report.substr(0, report.find('\n')),
            fmt::format("TOML parse error at line {}, column {}", c.line, c.column));
  EXPECT_EQ(report.substr(report.rfind('\n') + 1), c.message);
}

// Two sorts of fault meet here. A value of the wrong kind is named together with what was
// expected, while an array standing for a struct is read element by element and then refused for
// its length. In "active = [{}, 5]" the 5 at column 15 fails first, although the length would have
// been right.
TEST(DocumentErrors, WrongKindsAndShapes) {
  const Refused cases[] = {
      {"[decorations]\nactive = 5", 2, 10, "invalid type: integer `5`, expected struct GeneralDecorationsOptions"},
      // Keys are visited in byte order: active is reported although inactive comes first.
      {"[decorations]\ninactive = \"x\"\nactive = 5", 3, 10,
       "invalid type: integer `5`, expected struct GeneralDecorationsOptions"},
      {"[decorations]\nworkspace_menu_status = 1", 2, 25, "invalid type: integer `1`, expected a boolean"},
      {"[decorations.inactive.border]\nenabled = \"yes\"", 2, 11, "invalid type: string \"yes\", expected a boolean"},
      {"[decorations]\nactive = [{}]", 2, 10, "invalid length 1, expected struct GeneralDecorationsOptions with 2 elements"},
      {"[decorations.active]\nborder = [true, \"#fff\", \"#000\", 1, 2]", 2, 10,
       "invalid length 5, expected struct GeneralBorderOptions with 6 elements"},
      {"[decorations]\nmenu = [true, \"default\", [], 90, {}]", 2, 8,
       "invalid length 5, expected struct MenubarOptions with 6 elements"},
      {"[swipe]\ngesture = [3, \"Natural\", true, false, 2]", 2, 11,
       "invalid length 5, expected struct GestureOptions with 6 elements"},
      // An element is read before the length is known.
      {"[decorations]\nactive = [{}, 5]", 2, 15, "invalid type: integer `5`, expected struct GeneralDimOptions"},
      {"options = \"fast\"", 1, 11, "invalid type: string \"fast\", expected struct MainOptions"},
      {"bindings = 5", 1, 12, "invalid type: integer `5`, expected a map"},
      {"windows = [1]", 1, 11, "invalid type: sequence, expected a map"},
      {"[windows]\nfoo = 5", 2, 7, "invalid type: integer `5`, expected struct WindowParams"},
      {"[padding]\ntop = true", 2, 7, "invalid type: boolean `true`, expected u16"},
      {"restore = 1979-05-27\n[options]\nsliver_width = 1979-05-27", 3, 16, "invalid type: datetime, expected u16"},
      {"[options]\npreset_stack_heights = [0.5, \"x\"]", 2, 30, "invalid type: string \"x\", expected f64"},
      {"[options]\npreset_column_widths = 0.5", 2, 24, "invalid type: floating point `0.5`, expected a sequence"},
      {"[decorations.menu]\ncolors = \"red\"", 2, 10, "invalid type: string \"red\", expected a sequence"},
      {"[options]\nborder_color = 0xFF8000", 2, 16, "invalid type: integer `16744448`, expected a string"},
      {"[windows.a]\ntitle = \"x\"\nborder_radius = \"auto\"", 3, 17, "invalid type: string \"auto\", expected f64"},
  };
  for (const Refused& c : cases) expect_refused(c);
}

// A float where an integer is wanted is an "invalid type", even when it is whole, as 5.0 is. An
// integer outside the range is an "invalid value": 70000 is above the u16 limit of 65535, 40000
// above the i16 limit of 32767, and 2147483648 and 4294967296 are one past the i32 and u32 limits.
TEST(DocumentErrors, NumbersOutOfTheirRange) {
  // Where a fraction is expected an integer is taken as a number, so 0 fails for its size and not
  // for its type. Negative zero equals zero and is refused with it. In arrays the column picks the
  // element: inf at column 25 is the first width, nan at column 30 the second. An overflowing
  // literal is pointed at from its sign, as -1e400 at column 9.
  const Refused cases[] = {
      {"[options]\nsliver_width = 5.0", 2, 16, "invalid type: floating point `5.0`, expected u16"},
      {"[options]\nsliver_width = -1", 2, 16, "invalid value: integer `-1`, expected u16"},
      {"[options]\nsliver_width = 70000", 2, 16, "invalid value: integer `70000`, expected u16"},
      {"[options]\nhorizontal_mouse_warp = 40000", 2, 25, "invalid value: integer `40000`, expected i16"},
      {"[options]\nhorizontal_mouse_warp_offset = 2147483648", 2, 32,
       "invalid value: integer `2147483648`, expected i32"},
      // Counts and sizes name "usize", the older key of the finger count included.
      {"[options]\nswipe_gesture_fingers = -3", 2, 25, "invalid value: integer `-3`, expected usize"},
      {"[options]\nswipe_gesture_fingers = 2.5", 2, 25, "invalid type: floating point `2.5`, expected usize"},
      {"default_workspaces = -1", 1, 22, "invalid value: integer `-1`, expected u32"},
      {"default_workspaces = 4294967296", 1, 22, "invalid value: integer `4294967296`, expected u32"},
      {"[restore]\nstartup_grace_ms = -5", 2, 20, "invalid value: integer `-5`, expected u64"},
      {"[swipe.gesture]\nfingers_count = -1", 2, 17, "invalid value: integer `-1`, expected usize"},
      {"[swipe.gesture]\nfingers_count = 3.0", 2, 17, "invalid type: floating point `3.0`, expected usize"},
      {"[swipe.gesture]\nfingers_count = 2.5", 2, 17, "invalid type: floating point `2.5`, expected usize"},
      {"[windows.a]\ntitle = \"\"\nindex = nan", 3, 9, "invalid type: floating point `NaN`, expected usize"},
      {"[windows.a]\ntitle = \"\"\nindex = -3", 3, 9, "invalid value: integer `-3`, expected usize"},
      // Literals the TOML text itself cannot hold, pointed at where they start.
      {"[options]\nanimation_speed = 1e400", 2, 19, "floating-point number overflowed"},
      {"x = [1, -1e400]", 1, 9, "floating-point number overflowed"},
      {"[swipe]\nsensitivity = 0x1p2000", 2, 15, "floating-point number overflowed"},
      {"[options]\nsliver_width = 99999999999999999999", 2, 16,
       "Error while parsing decimal integer: '99999999999999999999' is not representable in 64 bits"},
      {"[swipe.gesture]\npage_distance_cm = 0", 2, 20, "page_distance_cm must be finite and greater than zero"},
      {"[swipe.gesture]\npage_distance_cm = -1.5", 2, 20, "page_distance_cm must be finite and greater than zero"},
      {"[swipe.gesture]\npage_distance_cm = inf", 2, 20, "page_distance_cm must be finite and greater than zero"},
      {"[swipe.gesture]\npage_distance_cm = nan", 2, 20, "page_distance_cm must be finite and greater than zero"},
      {"[swipe.gesture]\npage_distance_cm = -0.0", 2, 20, "page_distance_cm must be finite and greater than zero"},
      // Widths and heights as fractions of the display: finite and above 0.
      {"[options]\npreset_column_widths = [inf, 0.5]", 2, 25,
       "invalid value: floating point `inf`, expected a finite ratio above 0"},
      {"[options]\npreset_column_widths = [0.5, nan]", 2, 30,
       "invalid value: floating point `NaN`, expected a finite ratio above 0"},
      {"[options]\npreset_column_widths = [-0.5]", 2, 25,
       "invalid value: floating point `-0.5`, expected a finite ratio above 0"},
      {"[options]\npreset_stack_heights = [0.5, 0]", 2, 30, "invalid value: integer `0`, expected a finite ratio above 0"},
      {"[windows.a]\ntitle = \"x\"\nwidth = -inf", 3, 9,
       "invalid value: floating point `-inf`, expected a finite ratio above 0"},
  };
  for (const Refused& c : cases) expect_refused(c);
}

// Words are matched with their case, so "Ignore" and "natural" are refused. The wording follows
// the number of choices: a single one stands alone, two are joined by "or", and three or more
// follow "one of".
TEST(DocumentErrors, WordsAndAlternatives) {
  // A word written as a table needs exactly one key, and a wrong count is reported at the opening
  // brace. A fault in the name or the content is reported at the key's value: Sideways starts at
  // column 15, but the report says 26. A character is one code point, so an e followed by U+0301
  // is refused although it displays as one sign. Untagged alternatives point at the whole value:
  // in ["alt - b", 1] column 18 is the bracket, not the 1.
  const Refused cases[] = {
      {"[restore]\nmissing_windows = \"Ignore\"", 2, 19, "unknown variant `Ignore`, expected `ignore`"},
      {"[restore]\nmissing_windows = 5", 2, 19, "wanted string or table"},
      {"[options]\nswipe_gesture_direction = \"natural\"", 2, 27,
       "unknown variant `natural`, expected `Natural` or `Reversed`"},
      {"[swipe.gesture]\ndirection = \"reversed\"", 2, 13,
       "unknown variant `reversed`, expected `Natural` or `Reversed`"},
      {"[decorations.menu]\norientation = \"Flipped\"", 2, 15,
       "unknown variant `Flipped`, expected `default` or `flipped`"},
      {"[decorations.menu.descriptor]\nstyle = \"icon\"", 2, 9,
       "unknown variant `icon`, expected one of `symbol`, `text`, `both`, `hidden`"},
      {"[decorations.menu.indicator]\nstyle = \"Mono\"", 2, 9,
       "unknown variant `Mono`, expected one of `mono`, `multi`, `paged`"},
      {"[decorations.menu.indicator]\nformat = \"bold\"", 2, 10,
       "unknown variant `bold`, expected one of `default`, `roman`, `unicode`, `marked`"},
      // A word written as a table.
      {"[swipe.gesture]\ndirection = {}", 2, 13, "wanted exactly 1 element, found 0 elements"},
      {"[swipe.gesture]\ndirection = { Natural = {}, Reversed = {} }", 2, 13,
       "wanted exactly 1 element, more than 1 element"},
      {"[swipe.gesture]\ndirection = { Sideways = {} }", 2, 26, "unknown variant `Sideways`, expected `Natural` or `Reversed`"},
      {"[swipe.gesture]\ndirection = { Natural = { a = 1 } }", 2, 25, "expected empty table"},
      {"[swipe.gesture]\ndirection = { Natural = [1] }", 2, 25, "expected empty array"},
      {"[swipe.gesture]\ndirection = { Natural = 1 }", 2, 25, "expected table, found integer"},
      // Characters.
      {"[decorations.menu.indicator]\nactive_character = \"ab\"", 2, 20, "invalid value: string \"ab\", expected a character"},
      {"[decorations.menu.indicator]\nactive_character = \"\"", 2, 20, "invalid value: string \"\", expected a character"},
      {"[decorations.menu.indicator]\ninactive_character = \"e\\u0301\"", 2, 22,
       "invalid value: string \"e\u0301\", expected a character"},
      {"[decorations.menu.indicator]\nactive_character = 7", 2, 20, "invalid type: integer `7`, expected a character"},
      // Untagged alternatives hide the reasons of the forms they tried.
      {"[bindings]\nwindow_balance = 5", 2, 18, "data did not match any variant of untagged enum OneOrMore"},
      {"[bindings]\nwindow_balance = \"alt - b - c\"", 2, 18, "data did not match any variant of untagged enum OneOrMore"},
      {"[bindings]\nwindow_balance = \"Alt - b\"", 2, 18, "data did not match any variant of untagged enum OneOrMore"},
      {"[bindings]\nwindow_balance = [\"alt - b\", 1]", 2, 18, "data did not match any variant of untagged enum OneOrMore"},
      {"[bindings]\nwindow_balance = {}", 2, 18, "data did not match any variant of untagged enum OneOrMore"},
      {"[windows.a]\ntitle = \"\"\nwidth = \"Complement_Focused\"", 3, 9,
       "data did not match any variant of untagged enum InitialWindowWidth"},
      {"[windows.a]\ntitle = \"\"\nwidth = true", 3, 9, "data did not match any variant of untagged enum InitialWindowWidth"},
      // Border radii.
      {"[options]\nborder_radius = \"circle\"", 2, 17, "invalid border_radius value: circle. Expected a number or \"auto\""},
      {"[options]\nborder_radius = \" auto\"", 2, 17, "invalid border_radius value:  auto. Expected a number or \"auto\""},
      {"[decorations.active.border]\nradius = \"8\"", 2, 10, "invalid border_radius value: 8. Expected a number or \"auto\""},
      {"[decorations.active.border]\nradius = true", 2, 10, "data did not match any variant of untagged enum BorderRadiusValue"},
      {"[decorations.active.border]\nradius = [8]", 2, 10, "data did not match any variant of untagged enum BorderRadiusValue"},
      // Readers of single keys report their own messages.
      {"[options]\nmouse_resize_modifier = \"alt + foo\"", 2, 25,
       "Invalid configuration: drovik::config::parse_modifiers: Invalid modifier: foo"},
      {"[swipe.scroll]\nmodifier = \"cmd+\"", 2, 12, "Invalid configuration: drovik::config::parse_modifiers: Invalid modifier: "},
      {"[swipe.scroll]\nvertical_modifier = 3", 2, 21, "invalid type: integer `3`, expected a string"},
      {"[windows.a]\nbundle_id = \"x\"", 1, 1, "missing field `title`"},
      {"[windows.a]\ntitle = \"(abc\"", 2, 9, "missing ): (abc"},
      {"[windows.a]\ntitle = 5", 2, 9, "invalid type: integer `5`, expected a string"},
      {"[windows.a]\ntitle = \"x\"\nbindings_passthrough = \"cmd - q\"", 3, 24,
       "invalid type: string \"cmd - q\", expected a sequence"},
  };
  for (const Refused& c : cases) expect_refused(c);
}

TEST(DocumentErrors, TheFirstFaultyKeyInByteOrderIsReported) {
  // Sections at the root and keys within a table are both visited in byte order of their names.
  expect_refused({"[swipe]\nsensitivity = \"x\"\n[options]\nsliver_width = -1\n[decorations]\nactive = 1\n", 6, 10,
                  "invalid type: integer `1`, expected struct GeneralDecorationsOptions"});
  expect_refused({"[options]\nsliver_width = -1\nanimation_speed = \"x\"\n", 3, 19,
                  "invalid type: string \"x\", expected f64"});
}

// These faults come from parsing the text itself, yet they must have the same error kind and
// report layout as faulty values, since expect_refused checks both alike.
TEST(DocumentErrors, TomlSyntaxErrorsAreReportedTheSameWay) {
  // The unclosed header is 8 characters long, so column 9 is the line break where the bracket was
  // expected. The message spells that break as an escape, which keeps it on one line.
  expect_refused({"[options\nsliver_width = 1", 1, 9,
                  "Error while parsing table header: expected ']', saw '\\n'"});
  expect_refused({"[options]\nsliver_width = 1\nsliver_width = 2", 3, 16,
                  "Error while parsing key-value pair: cannot redefine existing integer 'sliver_width'"});
}

// Compares whole reports, including the source line and the carets between the position and the
// message, which expect_refused passes over.
TEST(DocumentErrors, TheReportShowsTheSourceLineWithCaretsUnderTheValue) {
  // In the second row the quote before Both is character 36 but byte 37, since é takes two bytes,
  // and six carets cover the word with its quotes. In the third, line number 10 has two digits, so
  // the empty gutter grows from two spaces to three, and 16 carets span the header. In the last,
  // five carets cover "[ {}," and stop at the line's end.
  const struct {
    const char* text;
    const char* report;
  } cases[] = {
      {"[decorations]\nactive = 5\n",
       "TOML parse error at line 2, column 10\n"
       "  |\n"
       "2 | active = 5\n"
       "  |          ^\n"
       "invalid type: integer `5`, expected struct GeneralDecorationsOptions"},
      // Columns count characters, not bytes; carets cover the whole value; CR LF line ends.
      {"# één\r\n[decorations.menu]\r\ndescriptor = { text = \"é\", style = \"Both\" }\r\n",
       "TOML parse error at line 3, column 36\n"
       "  |\n"
       "3 | descriptor = { text = \"é\", style = \"Both\" }\n"
       "  |                                    ^^^^^^\n"
       "unknown variant `Both`, expected one of `symbol`, `text`, `both`, `hidden`"},
      // A table given by its header is shown by the header; the gutter widens with the number.
      {"\n\n\n\n\n\n\n\n\n[windows.editor]\nrole = \"AXWindow\"\n",
       "TOML parse error at line 10, column 1\n"
       "   |\n"
       "10 | [windows.editor]\n"
       "   | ^^^^^^^^^^^^^^^^\n"
       "missing field `title`"},
      // A value over several lines is marked to the end of its first line.
      {"[decorations]\nactive = [ {},\n]\n",
       "TOML parse error at line 2, column 10\n"
       "  |\n"
       "2 | active = [ {},\n"
       "  |          ^^^^^\n"
       "invalid length 1, expected struct GeneralDecorationsOptions with 2 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto document = read_toml_document(c.text);
    // Here a fatal failure ends the whole test, so the rows after it are not checked, unlike in
    // the tables that go through expect_refused.
    ASSERT_FALSE(document.has_value());
    // display() puts the name of the error kind before the text that text() returns, so the rows
    // leave that prefix out. The exact comparison also shows that the report ends without a line
    // break.
    EXPECT_EQ(document.error().display(), std::string("Generic error: ") + c.report);
  }
}

// The byte 0xFF never occurs in UTF-8, so the document is refused. The report still quotes its
// line, with U+FFFD in place of that byte, so the quoted line is valid UTF-8.
TEST(DocumentErrors, ABrokenLineIsShownWithoutItsUnsafeBytes) {
  // A hex escape takes in every hex digit that follows it. The backslash of the escaped quote ends
  // this one at ff; a letter such as b there would become part of it.
  const auto document = read_toml_document("x = \"a\xff\"\n");
  ASSERT_FALSE(document.has_value());
  // The closing quote straight after U+FFFD shows that one bad byte gives one replacement and that
  // the rest of the line is kept.
  EXPECT_NE(document.error().text().find("1 | x = \"a\uFFFD\""), std::string::npos) << document.error().text();
}

// Code points the TOML library's white-space tables leave out (U+00E9, U+0416, U+2CB0, U+FE70)
// and one they hold (U+00A0), where white space may stand: each is a syntax error with its
// position, never taken for white space, and never a fault of the classifier itself.
TEST(DocumentErrors, NonAsciiCharactersWhereWhiteSpaceMayStandAreRefused) {
  // Each character is tried in two places, after the value and between the key and the equals
  // sign, which makes ten documents.
  for (const char* c : {"\u00E9", "\u0416", "\u2CB0", "\uFE70", "\u00A0"})
    for (const std::string& text : {fmt::format("sliver_width = 1{}\n", c), fmt::format("sliver_width {}= 1\n", c)}) {
      SCOPED_TRACE(text);
      const auto document = read_toml_document(text);
      ASSERT_FALSE(document.has_value());
      // Searching backwards from index 0 can match only at the start, so this is a prefix test.
      // The column is left open because it differs between the two places.
      EXPECT_EQ(document.error().text().rfind("TOML parse error at line 1, column ", 0), 0u) << document.error().text();
    }
}

// No partial document: a document with one byte replaced by a byte that TOML allows nowhere
// (a control character, or a byte that is never UTF-8) reads either exactly as the original
// (the byte fell where it does not count) or not at all. Other replacement bytes may give any
// document, but must never upset the reader.
TEST(DocumentErrors, ACorruptedByteNeverGivesAPartialDocument) {
  // A golden document is used so that the byte changes fall on many keys and kinds of value.
  const std::string original = golden("every_key.toml");
  const auto expected = read_toml_document(original);
  // The loop dereferences expected for its comparisons, so the unchanged document has to read
  // correctly first.
  ASSERT_TRUE(expected.has_value());
  // Tab, line feed and carriage return are missing because TOML allows them as white space or line
  // ends. The element type is unsigned because values above 0x7F would not fit a signed char.
  const unsigned char never_valid[] = {0x00, 0x01, 0x08, 0x0B, 0x0C, 0x1B, 0x7F, 0xC0, 0xF8, 0xFF};
  // The fixed seed gives the same bytes on every run, so a failure at some position can be
  // repeated. The draws are reduced with % because the results of the standard distributions
  // differ between libraries.
  std::mt19937 random(20240611);
  std::size_t refused = 0;
  for (std::size_t position = 0; position < original.size(); ++position) {
    // A fresh copy for each position keeps every document exactly one byte away from the original.
    std::string corrupted = original;
    corrupted[position] = static_cast<char>(never_valid[random() % std::size(never_valid)]);
    const auto document = read_toml_document(corrupted);
    if (document) {
      // Comparing the whole document exposes a value that was silently dropped or replaced by a
      // default.
      EXPECT_EQ(*document, *expected) << "byte " << position;
    } else {
      ++refused;
      EXPECT_EQ(document.error().text().rfind("TOML parse error at line ", 0), 0u) << document.error().text();
    }
    // This overwrites the first replacement at the same position, so again a single byte differs,
    // or none if the draw gives the original byte. The result is discarded because any outcome is
    // allowed as long as the reader returns.
    corrupted[position] = static_cast<char>(random() % 256);
    (void)read_toml_document(corrupted);
  }
  // Without this bound, a reader that skipped bad bytes and always gave the original document
  // would pass. For 1001 bytes the division gives 500, so at least 501 positions must be refused.
  EXPECT_GT(refused, original.size() / 2);
}

}  // namespace
}  // namespace drovik::config::toml_document_test
