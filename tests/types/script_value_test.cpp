/*
 * Checks how ScriptValue compares, and how it is written and read in two shapes: tagged, where a
 * value carries its variant name as in {"Int":5}, and plain JSON, where a number's spelling
 * decides its kind. Tables pair an input with the expected bytes, text or error, and the loop
 * below each table runs its rows. Results are mostly compared as diagnostic text from debug and
 * outcome, because == takes 0.0 and -0.0 as equal and a NaN as unequal to itself.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>

#include "support.h"
#include "types/json/json_text.h"
#include "types/script_value.h"
#include "util/debug.h"

namespace drovik::types::script_value::script_value_test {
namespace {

using testing::bytes;
using testing::expect_decodes;
using testing::hex;
using testing::ReadCase;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

ScriptValue integer(std::int64_t v) { return ScriptValue::integer(v); }
ScriptValue real(double v) { return ScriptValue::real(v); }
ScriptValue str(std::string v) { return ScriptValue::str(std::move(v)); }
ScriptValue list(ScriptValue::List v) { return ScriptValue::list(std::move(v)); }
ScriptValue map(ScriptValue::Map v) { return ScriptValue::map(std::move(v)); }

// Shows the variant and the sign of a zero, as in Int(2), Float(2.0) and Float(-0.0), so comparing
// two such texts is stricter on those points than ==.
std::string debug(const ScriptValue& v) { return fmt::format("{}", util::debug(v)); }

// What a text reads as, in the diagnostic form, or the decode error.
template <class Result>
std::string outcome(const Result& r) {
  return r ? debug(*r) : r.error().text();
}

// Reads one tagged value, then has finish() confirm that the text ends there. Without that step
// {"Str":"x"} x would pass as Str("x"); with it, the x at column 13 is reported as trailing
// characters.
json::DecodeResult<ScriptValue> read_tagged_text(std::string_view text) {
  json::TextReader r(text, 128);
  ScriptValue value;
  if (auto v = ScriptValue::deserialize(r, value); !v) return std::unexpected(v.error());
  if (auto v = r.finish(); !v) return std::unexpected(v.error());
  return value;
}

// Lists nested `levels` deep around one integer, as plain JSON text.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

// Equal values hold the same variant and equal contents: Int 1 and Float 1.0 differ, list order
// counts, and the order in which a map was built does not. Doubles follow IEEE rules, so a NaN
// inside a list makes it unequal even to a list built the same way.
TEST(ScriptValueEquality, FollowsVariantsAndIeeeComparison) {
  struct Case {
    const char* what;
    ScriptValue a, b;
    bool equal;
  };
  const Case cases[] = {
      {"integer and float of one value", integer(1), real(1.0), false},
      {"NaN and itself", real(kNaN), real(kNaN), false},
      {"zero and minus zero", real(0.0), real(-0.0), true},
      {"null and null", ScriptValue(), ScriptValue(), true},
      {"null and false", ScriptValue(), ScriptValue::boolean(false), false},
      {"texts differ by case", str("a"), str("A"), false},
      {"maps built in other orders", map({{"b", integer(2)}, {"a", integer(1)}}),
       map({{"a", integer(1)}, {"b", integer(2)}}), true},
      {"lists in other orders", list({integer(1), integer(2)}), list({integer(2), integer(1)}), false},
      {"a NaN inside a list", list({real(kNaN)}), list({real(kNaN)}), false},
      {"maps with one value apart", map({{"a", integer(1)}}), map({{"a", real(1)}}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.what;
}

TEST(ScriptValueTagged, ExamplesWriteAndReadBothWays) {
  struct Case {
    ScriptValue value;
    const char* notation;
    const char* json;
  };
  // A value is a one-entry map from variant name to payload, except Null, which is its bare name.
  // For integer(200), 81 opens the map, a3 49 6e 74 is the three-byte text Int, and cc c8 is 200
  // as an unsigned 8-bit number. 5 and -1 fit in a single byte, while a Float takes cb and eight
  // bytes even for 2.0.
  const Case cases[] = {
      {ScriptValue(), "a4 4e 75 6c 6c", R"("Null")"},
      {ScriptValue::boolean(true), "81 a4 42 6f 6f 6c c3", R"({"Bool":true})"},
      {integer(5), "81 a3 49 6e 74 05", R"({"Int":5})"},
      {integer(-1), "81 a3 49 6e 74 ff", R"({"Int":-1})"},
      {integer(200), "81 a3 49 6e 74 cc c8", R"({"Int":200})"},
      {integer(std::numeric_limits<std::int64_t>::min()), "81 a3 'Int' d3 80 00 00 00 00 00 00 00",
       R"({"Int":-9223372036854775808})"},
      {real(1.5), "81 a5 46 6c 6f 61 74 cb 3f f8 00 00 00 00 00 00", R"({"Float":1.5})"},
      {real(2.0), "81 a5 46 6c 6f 61 74 cb 40 00 00 00 00 00 00 00", R"({"Float":2.0})"},
      {real(-0.0), "81 a5 'Float' cb 80 00 00 00 00 00 00 00", R"({"Float":-0.0})"},
      {real(1e300), "81 a5 'Float' cb 7e 37 e4 3c 88 00 75 9c", R"({"Float":1e+300})"},
      {str("hi"), "81 a3 53 74 72 a2 68 69", R"({"Str":"hi"})"},
      {list({integer(1), ScriptValue()}), "81 a4 4c 69 73 74 92 81 a3 49 6e 74 01 a4 4e 75 6c 6c",
       R"({"List":[{"Int":1},"Null"]})"},
      {map({{"a", ScriptValue::boolean(true)}}), "81 a3 4d 61 70 81 a1 61 81 a4 42 6f 6f 6c c3",
       R"({"Map":{"a":{"Bool":true}}})"},
      {list({}), "81 a4 4c 69 73 74 90", R"({"List":[]})"},
      {map({}), "81 a3 4d 61 70 80", R"({"Map":{}})"},
  };
  for (const Case& c : cases) {
    msgpack::Writer w;
    c.value.serialize(w);
    // Passing the notation through bytes and hex gives both sides one spelling, so 'Int' in quotes
    // and 49 6e 74 compare alike.
    EXPECT_EQ(hex(w.bytes()), hex(bytes(c.notation))) << c.json;
    // Debug texts are compared here because == would accept a -0.0 that came back as 0.0.
    EXPECT_EQ(outcome(msgpack::decode<ScriptValue>(bytes(c.notation))), debug(c.value));
    EXPECT_EQ(json::compact_text(c.value), c.json);
    // One expected string serves both JSON writers, since no map in the table has more than one
    // member and member order plays no part.
    EXPECT_EQ(nlohmann::json(c.value).dump(), c.json);
    EXPECT_EQ(outcome(read_tagged_text(c.json)), debug(c.value));
  }
}

TEST(ScriptValueTagged, NonFiniteFloatsTravelInMessagesButBecomeNullInJson) {
  const ScriptValue values[] = {real(kInf), real(-kInf), real(kNaN)};
  for (const ScriptValue& v : values) {
    msgpack::Writer w;
    v.serialize(w);
    auto back = msgpack::decode<ScriptValue>(w.bytes());
    ASSERT_TRUE(back);
    // Bit patterns are compared because NaN == NaN is false. They also show that the sign of minus
    // infinity survives.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<double>(back->value())),
              std::bit_cast<std::uint64_t>(std::get<double>(v.value())));
    EXPECT_EQ(json::compact_text(v), R"({"Float":null})");
    EXPECT_EQ(nlohmann::json(v).dump(), R"({"Float":null})");
  }
  EXPECT_EQ(hex(msgpack::encode(real(kInf)).bytes()), hex(bytes("81 a5 46 6c 6f 61 74 cb 7f f0 00 00 00 00 00 00")));
  // The writer's null for them cannot be read back: the store refuses such values (script_state).
  EXPECT_EQ(outcome(read_tagged_text(R"({"Float":null})")), "invalid type: null, expected f64");
}

TEST(ScriptValueTagged, MessagePackReaderTable) {
  // A variant may be given by text, by binary bytes or by position, counted from 0 in the order
  // the last row lists: 81 01 c3 is Bool(true). d0 00 also means 0 but is refused, as a signed
  // form does not identify a variant. A Float accepts the integer 5 and a 32-bit float, while an
  // Int refuses even 1.0, and also 9223372036854775808, one past its maximum. When a map key
  // repeats, the last value wins.
  const ReadCase cases[] = {
      {"00", "Null"},
      {"81 00 c0", "Null"},
      {"81 a4 'Null' c3", "invalid type: boolean `true`, expected unit"},
      {"81 01 c3", "Bool(true)"},
      {"a4 'Bool'", "invalid type: unit variant, expected newtype variant"},
      {"82 01 c3 02 05", "array or map length mismatch: 2"},
      {"81 a3 'Int' cf 80 00 00 00 00 00 00 00", "invalid value: integer `9223372036854775808`, expected i64"},
      {"81 a3 'Int' cb 3f f0 00 00 00 00 00 00", "invalid type: floating point `1.0`, expected i64"},
      {"81 a5 'Float' 05", "Float(5.0)"},
      {"81 a5 'Float' ca 3f c0 00 00", "Float(1.5)"},
      {"81 c4 03 'Str' a1 'x'", "Str(\"x\")"},
      {"81 04 05", "invalid type: integer `5`, expected a string"},
      {"81 05 c4 01 00", "invalid type: byte array, expected a sequence"},
      {"81 06 82 a1 'k' 81 a3 'Int' 01 a1 'k' 81 a3 'Int' 02", "Map({\"k\": Int(2)})"},
      {"81 06 81 01 00", "invalid type: integer `1`, expected a string"},
      {"07", "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"d0 00", "invalid type: integer `0`, expected variant identifier"},
      {"a5 'Nulls'",
       "unknown variant `Nulls`, expected one of `Null`, `Bool`, `Int`, `Float`, `Str`, `List`, `Map`"},
  };
  expect_decodes<ScriptValue>(cases);

  // Nesting beyond the message budget fails cleanly instead of exhausting the stack.
  std::vector<std::uint8_t> deep;
  for (int i = 0; i < 600; ++i) {
    for (std::uint8_t b : bytes("81 a4 'List' 91")) deep.push_back(b);
  }
  // This innermost 00 is Null by position. It completes the message (600 levels of seven bytes,
  // plus one), so depth is the only ground for refusing it.
  deep.push_back(0x00);
  EXPECT_EQ(outcome(msgpack::decode<ScriptValue>(deep)), "nesting depth limit exceeded");
}

TEST(ScriptValueTagged, JsonTextReaderTable) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The object form must have exactly one member, so {} and two members both fail by length. Null
  // passes bare or as {"Null":null}, but a variant with a payload cannot be given by name alone. A
  // Float of -0 keeps its sign.
  const Case cases[] = {
      {R"("Null")", "Null"},
      {R"({"Null":null})", "Null"},
      {R"({"Null":false})", "invalid type: boolean `false`, expected unit"},
      {R"("Int")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Int":1,"Str":"x"})", "invalid length 2, expected enum ScriptValue"},
      {R"({})", "invalid length 0, expected enum ScriptValue"},
      {R"({"Int":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"Int":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"Int":-9223372036854775808})", "Int(-9223372036854775808)"},
      {R"({"Float":1})", "Float(1.0)"},
      {R"({"Float":-0})", "Float(-0.0)"},
      {R"({"Bool":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"Map":{"a":{"Int":1},"a":{"Int":2}}})", "Map({\"a\": Int(2)})"},
      {" { \"List\" : [ \"Null\" , {\"Str\":\"\\u00e9\"} ] } ", "List([Null, Str(\"\xc3\xa9\")])"},
      {R"({"Str":"x"} x)", "trailing characters at line 1 column 13"},
      {R"(["Null"])", "invalid type: sequence, expected enum ScriptValue"},
      {R"({"Tuple":[]})",
       "unknown variant `Tuple`, expected one of `Null`, `Bool`, `Int`, `Float`, `Str`, `List`, `Map`"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(read_tagged_text(c.text)), c.expected) << c.text;
}

TEST(ScriptValueTagged, PrettyTextIsTheCompactTextLaidOutAsNlohmannDoes) {
  const ScriptValue value = map({{"count", integer(3)},
                                 {"empty", list({})},
                                 {"nested", list({ScriptValue(), map({{"x", real(0.1)}}), map({})})},
                                 {"name", str("tab\there")}});
  std::string pretty;
  // The 2 must match the indent passed to nlohmann's dump below, or the two texts differ in
  // layout.
  json::TextWriter w(pretty, 2);
  value.serialize(w);
  EXPECT_EQ(pretty, nlohmann::json(value).dump(2));
  EXPECT_EQ(json::compact_text(value), nlohmann::json(value).dump());
  EXPECT_EQ(outcome(read_tagged_text(pretty)), debug(value));
  EXPECT_EQ(fmt::format("{}", util::debug(value)),
            "Map({\"count\": Int(3), \"empty\": List([]), \"name\": Str(\"tab\\there\"), "
            "\"nested\": List([Null, Map({\"x\": Float(0.1)}), Map({})])})");
}

TEST(ScriptValuePlain, JsonTextReadsWithTheKindEachNumberIsWrittenIn) {
  struct Case {
    std::string text;
    const char* expected;
  };
  // An integer literal is an Int while it fits 64 signed bits and a Float beyond:
  // 9223372036854775807 is an Int, one more is Float(9.223372036854776e18). A point or exponent
  // also makes a Float, and so does -0, whose sign an integer cannot hold. Range is judged on the
  // whole number and not on its exponent: -18e307 is -1.8e308, just past the largest double of
  // about 1.797e308.
  const Case cases[] = {
      {"9223372036854775807", "Int(9223372036854775807)"},
      {"9223372036854775808", "Float(9.223372036854776e18)"},
      {"-9223372036854775808", "Int(-9223372036854775808)"},
      {"-9223372036854775809", "Float(-9.223372036854776e18)"},
      {"18446744073709551615", "Float(1.8446744073709552e19)"},
      {"100000000000000000000000", "Float(1e23)"},
      {"1.0", "Float(1.0)"},
      {"1e2", "Float(100.0)"},
      {"-0", "Float(-0.0)"},
      {"-0.0", "Float(-0.0)"},
      {"0", "Int(0)"},
      // Beyond a double's range: too small reads as a zero of its sign, or as the denormal it is;
      // too large is refused.
      {"1e-400", "Float(0.0)"},
      {"-0.00001e-399", "Float(-0.0)"},
      {"3e-324", "Float(5e-324)"},
      {"1e400", "number 1e400 out of range at line 1 column 1"},
      {"-18e307", "number -18e307 out of range at line 1 column 1"},
      {"[0.00000000000000000001e330]", "number 0.00000000000000000001e330 out of range at line 1 column 2"},
      {R"({"b":1,"a":[true,null,"x"]})", "Map({\"a\": List([Bool(true), Null, Str(\"x\")]), \"b\": Int(1)})"},
      {R"({"k":1,"k":2})", "Map({\"k\": Int(2)})"},
      {nested_arrays(62), nullptr},
      {nested_arrays(63), "lists and maps are nested deeper than 62 levels"},
      {"[1,]", "expected value at line 1 column 4"},
      {"01", "trailing characters at line 1 column 2"},
      {"{\"a\" 1}", "expected ':' at line 1 column 6"},
      {"\"\\ud800\"", "unpaired surrogate in string at line 1 column 1"},
      {"\"\\ud83d\\ude00\"", "Str(\"\xf0\x9f\x98\x80\")"},
      {"\"a\x01\"", "control character in string at line 1 column 3"},
      {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
      {"[1\n,\n2", "expected ',' or ']' at line 3 column 2"},
      {"", "unexpected end of text at line 1 column 1"},
  };
  for (const Case& c : cases) {
    const auto value = ScriptValue::from_json_text(c.text);
    // A null expectation marks the deepest text still accepted, where only success and depth are
    // checked. 62 brackets give a nesting of 62, so the integer inside adds no level.
    if (c.expected == nullptr) {
      ASSERT_TRUE(value) << value.error().text();
      EXPECT_EQ(value->nesting(), 62u);
    } else {
      EXPECT_EQ(outcome(value), c.expected) << c.text;
    }
  }
  // Reads the sign from the double itself, so the check does not depend on the debug printer.
  EXPECT_TRUE(std::signbit(std::get<double>(ScriptValue::from_json_text("-0")->value())));
}

TEST(ScriptValuePlain, ConversionsOfJsonValues) {
  struct Case {
    nlohmann::json json;
    const char* expected;
  };
  // Size decides the kind, not the type nlohmann stores the number in: an unsigned
  // 9223372036854775807 still fits an Int, while the largest uint64 becomes a Float, rounded to
  // 1.8446744073709552e19.
  const Case cases[] = {
      {nlohmann::json(std::numeric_limits<std::uint64_t>::max()), "Float(1.8446744073709552e19)"},
      {nlohmann::json(std::uint64_t{9223372036854775807u}), "Int(9223372036854775807)"},
      {nlohmann::json(-3), "Int(-3)"},
      {nlohmann::json(2.0), "Float(2.0)"},
      {nlohmann::json::parse(R"({"b":[1,"x"],"a":null})"), "Map({\"a\": Null, \"b\": List([Int(1), Str(\"x\")])})"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug(ScriptValue::from(c.json)), c.expected) << c.json.dump();

  // The plain form drops the tags, so a NaN or an infinity becomes a bare null and its kind is
  // lost. Float 2.0 keeps its decimal point, without which it would read back as Int 2. Members
  // are sorted by byte value, so B comes before a.
  const struct {
    ScriptValue value;
    const char* printed;
  } written[] = {
      {real(kNaN), "null"},
      {real(-kInf), "null"},
      {real(2.0), "2.0"},
      {integer(2), "2"},
      {real(1.5), "1.5"},
      {map({{"a", integer(1)}, {"B", list({real(kInf), ScriptValue::boolean(false)})}}), R"({"B":[null,false],"a":1})"},
  };
  for (const auto& w : written) EXPECT_EQ(script_value_to_json(w.value).dump(), w.printed) << w.printed;
  // A typed value, stored and read back, prints as typed but for its shortest float form.
  EXPECT_EQ(script_value_to_json(*ScriptValue::from_json_text("[1.50, 7, -0]")).dump(), "[1.5,7,-0.0]");
}

}  // namespace
}  // namespace drovik::types::script_value::script_value_test
