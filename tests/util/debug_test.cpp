/*
 * Pins the debug text of structs, optionals, lists and strings in the one-line and the indented
 * form. Small local types each supply a debug_fmt overload that feeds a DebugWriter, and nested
 * values are printed through the same mechanism.
 */
#include "util/debug.h"

#include <gtest/gtest.h>

namespace drovik::util::debug_test {
namespace {

struct Point {
  int x;
  int y;
};
// Must stay in the namespace of its type, because the templates in the header find it by
// argument-dependent lookup.
void debug_fmt(DebugWriter& w, const Point& p) { w.debug_struct("Point").field("x", p.x).field("y", p.y).finish(); }

struct Holder {
  std::optional<Point> at;
  std::vector<std::string> names;
};
void debug_fmt(DebugWriter& w, const Holder& h) {
  w.debug_struct("Holder").field("at", h.at).field("names", h.names).finish();
}

// Has no fields, so its text is the bare name without braces.
struct Unit {};
void debug_fmt(DebugWriter& w, const Unit&) { w.debug_struct("Unit").finish(); }

TEST(Debug, CompactForms) {
  EXPECT_EQ(fmt::format("{}", debug(Point{0, 25})), "Point { x: 0, y: 25 }");
  EXPECT_EQ(fmt::format("{}", debug(Holder{Point{1, 2}, {"a", "b\"c"}})),
            R"(Holder { at: Some(Point { x: 1, y: 2 }), names: ["a", "b\"c"] })");
  EXPECT_EQ(fmt::format("{}", debug(Holder{std::nullopt, {}})), "Holder { at: None, names: [] }");
  EXPECT_EQ(fmt::format("{}", debug(Unit{})), "Unit");
  // A whole floating-point number keeps its ".0", which tells it apart from an integer.
  EXPECT_EQ(fmt::format("{}", debug(std::optional<double>(2.0))), "Some(2.0)");
}

TEST(Debug, PrettyFormIndentsNestedValues) {
  EXPECT_EQ(fmt::format("{}", debug_pretty(Holder{Point{1, 2}, {"a"}})),
            "Holder {\n"
            "    at: Some(\n"
            "        Point {\n"
            "            x: 1,\n"
            "            y: 2,\n"
            "        },\n"
            "    ),\n"
            "    names: [\n"
            "        \"a\",\n"
            "    ],\n"
            "}");
}

TEST(Debug, QuotingEscapesControlCharacters) {
  EXPECT_EQ(quote_debug("a\tb\nc\\d\x1b"), R"("a\tb\nc\\d\u{1b}")");
  // The length is given explicitly because a plain C string would end at the zero byte and be
  // empty.
  EXPECT_EQ(quote_debug(std::string_view("\0", 1)), R"("\0")");
  EXPECT_EQ(quote_debug("é"), "\"é\"");
}

}  // namespace
}  // namespace drovik::util::debug_test
