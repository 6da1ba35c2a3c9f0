/*
 * Checks the script state store, its writes and the messages that carry them. A write names a key,
 * a new value or a removal, and a precondition; applying it gives Applied, Conflict or an error
 * text, and the tests look at both that result and the entries left behind. Further tests cover
 * the limits on key length, store size and nesting, the flat JSON form of an outcome, and the
 * MessagePack form of requests and responses. Messages are written in one fixed form but read in
 * several.
 */
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.h"
#include "types/json/json_text.h"
#include "types/script_state.h"
#include "types/wire.h"
#include "util/debug.h"

namespace drovik::types::script_state::script_state_test {
namespace {

using testing::bytes;
using testing::expect_decodes;
using testing::hex;
using testing::ReadCase;

ScriptValue integer(std::int64_t v) { return ScriptValue::integer(v); }
ScriptValue real(double v) { return ScriptValue::real(v); }
ScriptValue str(std::string v) { return ScriptValue::str(std::move(v)); }

// An empty value means removal of the key. Without a third argument the write has no precondition.
ScriptStateWrite write(std::string key, std::optional<ScriptValue> value, Expected expected = Expected::Anything{}) {
  return ScriptStateWrite{std::move(key), std::move(value), std::move(expected)};
}

// An empty value here demands that the key be absent, which is different from demanding that it
// hold a Null value.
Expected exactly(std::optional<ScriptValue> value) { return Expected::Exactly{std::move(value)}; }

// The outcome of a write as text: the outcome's diagnostic form or the failure.
std::string apply(ScriptState& state, const ScriptStateWrite& w) {
  auto outcome = state.apply(w);
  return outcome ? fmt::format("{}", util::debug(*outcome)) : outcome.error();
}

std::string content(const ScriptState& state) { return fmt::format("{}", util::debug(state.entries())); }

// Lists nested `levels` deep around one integer.
ScriptValue nested(std::size_t levels) {
  ScriptValue v = integer(1);
  // Each pass moves the value so far into a new list of one element, so nested(0) is the bare
  // integer and nested(2) is a list in a list.
  for (std::size_t i = 0; i < levels; ++i) v = ScriptValue::list({std::move(v)});
  return v;
}

TEST(ScriptStateApply, KeysAreOneTo512Bytes) {
  struct Case {
    std::string key;
    const char* expected;
  };
  std::string euros;
  // The sign takes three bytes in UTF-8, so 200 of them make 600 bytes. A limit that counted
  // characters would let this key through.
  for (int i = 0; i < 200; ++i) euros += "\xe2\x82\xac";
  const Case cases[] = {
      {"", "key must not be empty"},
      {std::string(512, 'k'), "Applied { changed: true }"},
      {std::string(513, 'k'), "key is 513 bytes, over the 512 byte limit"},
      {euros, "key is 600 bytes, over the 512 byte limit"},
  };
  for (const Case& c : cases) {
    ScriptState state;
    EXPECT_EQ(apply(state, write(c.key, integer(1))), c.expected) << c.key.size();
  }
}

TEST(ScriptStateApply, PreconditionsAndChanges) {
  struct Case {
    const char* what;
    ScriptState::Map before;
    ScriptStateWrite write;
    const char* outcome;
    const char* after;
  };
  const ScriptState::Map holds_one = {{"k", integer(1)}};
  // A conflict leaves the entries untouched and reports what the key holds now. Integer 1 and
  // float 1.0 are different values: one does not satisfy a demand for the other, and storing one
  // over the other counts as a change. NaN equals nothing, so demanding it always conflicts. Minus
  // zero equals zero, so that write changes nothing and the stored 0.0 stays.
  const Case cases[] = {
      {"absent required, key absent", {}, write("k", integer(1), exactly(std::nullopt)), "Applied { changed: true }",
       "{\"k\": Int(1)}"},
      {"absent required, key present", holds_one, write("k", integer(2), exactly(std::nullopt)),
       "Conflict { current: Some(Int(1)) }", "{\"k\": Int(1)}"},
      {"conflicting removal keeps the key", holds_one, write("k", std::nullopt, exactly(std::nullopt)),
       "Conflict { current: Some(Int(1)) }", "{\"k\": Int(1)}"},
      {"value required, key absent", {}, write("k", integer(1), exactly(integer(1))), "Conflict { current: None }",
       "{}"},
      {"value required, key absent, removal", {}, write("k", std::nullopt, exactly(integer(1))),
       "Conflict { current: None }", "{}"},
      {"value required and held", holds_one, write("k", integer(2), exactly(integer(1))), "Applied { changed: true }",
       "{\"k\": Int(2)}"},
      {"integer required, float held", {{"k", real(1.0)}}, write("k", integer(2), exactly(integer(1))),
       "Conflict { current: Some(Float(1.0)) }", "{\"k\": Float(1.0)}"},
      {"NaN required", {{"k", real(1.0)}}, write("k", integer(2), exactly(real(std::nan("")))),
       "Conflict { current: Some(Float(1.0)) }", "{\"k\": Float(1.0)}"},
      {"removal of an absent key", {}, write("k", std::nullopt), "Applied { changed: false }", "{}"},
      {"removal of a present key", holds_one, write("k", std::nullopt), "Applied { changed: true }", "{}"},
      {"the value already held", holds_one, write("k", integer(1)), "Applied { changed: false }", "{\"k\": Int(1)}"},
      {"a float over an equal integer", holds_one, write("k", real(1.0)), "Applied { changed: true }",
       "{\"k\": Float(1.0)}"},
      {"minus zero over zero", {{"k", real(0.0)}}, write("k", real(-0.0)), "Applied { changed: false }",
       "{\"k\": Float(0.0)}"},
      {"a new key beside others", {{"a", integer(1)}, {"z", integer(3)}}, write("m", integer(2)),
       "Applied { changed: true }", "{\"a\": Int(1), \"m\": Int(2), \"z\": Int(3)}"},
  };
  for (const Case& c : cases) {
    // Each case gets its own store, built from a copy, so an earlier write cannot influence a
    // later case.
    ScriptState state(c.before);
    EXPECT_EQ(apply(state, c.write), c.outcome) << c.what;
    EXPECT_EQ(content(state), c.after) << c.what;
  }

  // The same write twice: stored, then a conflict showing what it stored.
  ScriptState state;
  // The precondition asks for an absent key, so the first application makes it false for the
  // second. Sending such a write again therefore cannot store twice, and the conflict shows the
  // sender the value already there.
  const ScriptStateWrite once = write("k", str("v"), exactly(std::nullopt));
  EXPECT_EQ(apply(state, once), "Applied { changed: true }");
  EXPECT_EQ(apply(state, once), "Conflict { current: Some(Str(\"v\")) }");
}

TEST(ScriptStateApply, StoreTextIsAtMost1048576Bytes) {
  // {"k":{"Str":"..."}} is 16 bytes around the text.
  constexpr std::size_t kLimit = ScriptState::kMaxStoreBytes;
  ScriptState state({{"k", integer(1)}});
  // 1048561 characters plus the 16 bytes around them are 1048577, one byte too many. The refused
  // write must leave the old integer in place.
  EXPECT_EQ(apply(state, write("k", str(std::string(kLimit - 16 + 1, 'x')))),
            "store would be 1048577 bytes, over the 1048576 byte limit");
  EXPECT_EQ(content(state), "{\"k\": Int(1)}");
  EXPECT_EQ(apply(state, write("k", str(std::string(kLimit - 16, 'x')))), "Applied { changed: true }");
  // The size that apply checks is that of the compact text, and a store of exactly the limit is
  // still accepted.
  EXPECT_EQ(json::compact_text(state).size(), kLimit);

  // Over the limit already: storing writes that leave it over fail, the same value included;
  // removals still work.
  ScriptState over({{"big", str(std::string(kLimit, 'x'))}});
  const ScriptValue same = over.entries().at("big");
  // An unchanged value would normally give changed: false, but the size is checked even then.
  EXPECT_EQ(apply(over, write("big", same)), "store would be 1048594 bytes, over the 1048576 byte limit");
  // A write that makes the store one byte smaller still fails, because the result is what counts
  // and not the direction of the change.
  EXPECT_EQ(apply(over, write("big", str(std::string(kLimit - 1, 'x')))),
            "store would be 1048593 bytes, over the 1048576 byte limit");
  // The new entry adds ,"small":{"Int":1}, which is 18 bytes, so 1048594 grows to 1048612.
  EXPECT_EQ(apply(over, write("small", integer(1))),
            "store would be 1048612 bytes, over the 1048576 byte limit");
  EXPECT_EQ(apply(over, write("big", std::nullopt)), "Applied { changed: true }");
}

TEST(ScriptStateApply, RefusesValuesTheStoreFileCouldNotReadBack) {
  // One bad entry is enough to refuse the whole map; the good entry is not stored on its own.
  ScriptValue::Map with_nan = {{"ok", integer(1)}, {"bad", real(std::nan(""))}};
  struct Case {
    const char* what;
    ScriptValue value;
    const char* outcome;
  };
  const Case cases[] = {
      {"NaN", real(std::nan("")), "value could not be stored: a float that is not finite cannot be written as JSON"},
      {"infinity in a map", ScriptValue::map(with_nan),
       "value could not be stored: a float that is not finite cannot be written as JSON"},
      {"63 levels", nested(63), "value could not be stored: lists and maps are nested deeper than 62 levels"},
      {"62 levels", nested(62), "Applied { changed: true }"},
  };
  for (const Case& c : cases) {
    ScriptState state({{"k", integer(1)}});
    const std::string outcome = apply(state, write("k", c.value));
    EXPECT_EQ(outcome, c.outcome) << c.what;
    // In this table only the refusals begin with "value". For them the earlier integer must still
    // be there, while the accepted case has replaced it.
    if (outcome.starts_with("value")) {
      EXPECT_EQ(content(state), "{\"k\": Int(1)}") << c.what;
    }
  }

  // The deepest storable value still reads back from a store file held to 128 levels.
  ScriptState state;
  ASSERT_TRUE(state.apply(write("deep", nested(62))));
  std::string file;
  // The text is built by hand as an object with a version and a state member, so the nested value
  // sits below two further objects, and those count against the reader's budget too.
  json::TextWriter w(file, 2);
  w.begin_object();
  w.key("version");
  w.uinteger(1);
  w.key("state");
  json_write(w, state);
  w.end_object();
  json::TextReader r(file, 128);
  // The calls must follow the text exactly. next() opens the outer object, a key is read, next()
  // consumes the version number, the following key is read, and next() opens the state object.
  // After the key "deep" the reader stands just before the value, which is where deserialize has
  // to start.
  ASSERT_TRUE(r.next());
  ASSERT_EQ(r.next_key()->value(), "version");
  ASSERT_TRUE(r.next());
  ASSERT_EQ(r.next_key()->value(), "state");
  ASSERT_TRUE(r.next());
  ASSERT_EQ(r.next_key()->value(), "deep");
  ScriptValue back;
  ASSERT_TRUE(ScriptValue::deserialize(r, back));
  EXPECT_EQ(back, nested(62));
}

TEST(WriteOutcomeJson, IsOneFlatObject) {
  struct Case {
    WriteOutcome outcome;
    const char* text;
  };
  // The variant name goes into the outcome member in lower case beside the variant's own fields. A
  // conflict with no current value gives null, while a key that holds a script Null gives the text
  // "Null", so a receiver can tell the two apart.
  const Case cases[] = {
      {WriteOutcome::Applied{true}, R"({"changed":true,"outcome":"applied"})"},
      {WriteOutcome::Applied{false}, R"({"changed":false,"outcome":"applied"})"},
      {WriteOutcome::Conflict{std::nullopt}, R"({"current":null,"outcome":"conflict"})"},
      {WriteOutcome::Conflict{integer(5)}, R"({"current":{"Int":5},"outcome":"conflict"})"},
      {WriteOutcome::Conflict{ScriptValue()}, R"({"current":"Null","outcome":"conflict"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.outcome.to_json().dump(), c.text);
}

TEST(ScriptStateMessages, WrittenForms) {
  struct Case {
    wire::Request request;
    const char* notation;
  };
  // Messages are written with names, never with indices or as arrays. The outer map names the
  // message group and the inner one the request. A removal still writes its value member, as nil,
  // and a precondition is a bare name when it carries nothing and otherwise a map of one entry.
  const Case requests[] = {
      {wire::Request::ScriptState{ScriptStateRequest::Get{"k"}}, "81 ab 'ScriptState' 81 a3 'Get' 81 a3 'key' a1 'k'"},
      {wire::Request::ScriptState{ScriptStateRequest::Write{write("k", integer(5), exactly(std::nullopt))}},
       "81 ab 'ScriptState' 81 a5 'Write' 83 a3 'key' a1 'k' a5 'value' 81 a3 'Int' 05 "
       "a8 'expected' 81 a7 'exactly' c0"},
      {wire::Request::ScriptState{ScriptStateRequest::Write{write("k", std::nullopt)}},
       "81 ab 'ScriptState' 81 a5 'Write' 83 a3 'key' a1 'k' a5 'value' c0 a8 'expected' a8 'anything'"},
  };
  for (const Case& c : requests) {
    auto body = wire::MessagePack::encode(c.request);
    ASSERT_TRUE(body);
    // The notation goes through bytes() and hex() so that both sides are plain hex text and a
    // failure shows the differing bytes.
    EXPECT_EQ(hex(*body), hex(bytes(c.notation)));
    // Decoding must give back an equal request, so no part of it is lost in the written form.
    EXPECT_EQ(wire::MessagePack::decode<wire::Request>(*body), c.request);
  }
  struct Answer {
    wire::Response response;
    const char* notation;
  };
  // A lookup that finds nothing is answered with nil in place of the value, and a conflict over an
  // absent key has nil as its current member.
  const Answer answers[] = {
      {wire::Response::ScriptState{ScriptStateResponse::Value{integer(5)}},
       "81 ab 'ScriptState' 81 a5 'Value' 81 a3 'Int' 05"},
      {wire::Response::ScriptState{ScriptStateResponse::Value{}}, "81 ab 'ScriptState' 81 a5 'Value' c0"},
      {wire::Response::ScriptState{ScriptStateResponse::Write{WriteOutcome::Applied{true}}},
       "81 ab 'ScriptState' 81 a5 'Write' 81 a7 'applied' 81 a7 'changed' c3"},
      {wire::Response::ScriptState{ScriptStateResponse::Write{WriteOutcome::Conflict{}}},
       "81 ab 'ScriptState' 81 a5 'Write' 81 a8 'conflict' 81 a7 'current' c0"},
  };
  for (const Answer& a : answers) {
    auto body = wire::MessagePack::encode(a.response);
    ASSERT_TRUE(body);
    EXPECT_EQ(hex(*body), hex(bytes(a.notation)));
    EXPECT_EQ(wire::MessagePack::decode<wire::Response>(*body), a.response);
  }
}

TEST(ScriptStateMessages, ReaderTable) {
  // The reader accepts more than the writer produces: indices for names, arrays for maps, and
  // unknown members. In the entry with 84, 'other' and index 03 are stepped over and index 02 is
  // the precondition, whose 81 01 c0 means exactly nothing. The value may be missing from a map,
  // where it reads as None, but the array form needs all three elements. Binaries are refused as
  // records here.
  const ReadCase requests[] = {
      {"81 a5 'Write' 82 a3 'key' a1 'k' a8 'expected' a8 'anything'",
       "Write(ScriptStateWrite { key: \"k\", value: None, expected: Anything })"},
      {"81 a5 'Write' 82 a5 'value' 00 a8 'expected' a8 'anything'", "missing field `key`"},
      {"81 a5 'Write' 82 a3 'key' a1 'k' a5 'value' 00", "missing field `expected`"},
      {"81 a5 'Write' 84 a3 'key' a1 'k' a5 'other' 81 00 00 02 81 01 c0 03 c3",
       "Write(ScriptStateWrite { key: \"k\", value: None, expected: Exactly(None) })"},
      {"81 01 93 a1 'k' 81 a3 'Int' 05 81 a7 'exactly' 81 a4 'Bool' c2",
       "Write(ScriptStateWrite { key: \"k\", value: Some(Int(5)), expected: Exactly(Some(Bool(false))) })"},
      {"81 01 92 a1 'k' c0", "invalid length 2, expected struct ScriptStateWrite with 3 elements"},
      {"81 01 94 a1 'k' c0 a8 'anything' c0", "array or map length mismatch: 3"},
      {"81 01 c4 03 00 00 00", "invalid type: byte array, expected struct ScriptStateWrite"},
      {"81 01 a1 'k'", "invalid type: string \"k\", expected struct ScriptStateWrite"},
      {"81 01 93 a1 'k' c0 a7 'exactly'", "invalid type: unit variant, expected newtype variant"},
      {"81 01 93 a1 'k' c0 81 a8 'anything' 00", "invalid type: integer `0`, expected unit"},
      {"81 01 93 a1 'k' c0 02", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      // A whole precondition of the wrong kind is refused by its name; a key of the wrong kind
      // inside its one-entry map is still an identifier.
      {"81 01 93 a1 'k' c0 c3", "invalid type: boolean `true`, expected enum Expected"},
      {"81 01 93 a1 'k' c0 c0", "invalid type: unit value, expected enum Expected"},
      {"81 01 93 a1 'k' c0 92 00 c0", "invalid type: sequence, expected enum Expected"},
      {"81 01 83 a3 'key' a1 'k' a5 'value' c0 a8 'expected' d0 00", "invalid type: integer `0`, expected enum Expected"},
      {"81 01 93 a1 'k' c0 81 c3 c0", "invalid type: boolean `true`, expected variant identifier"},
      // The array form is filled in position order: a wrong element fails before a short array.
      {"81 01 92 c3 c0", "invalid type: boolean `true`, expected a string"},
      {"81 00 91 a1 'k'", "Get { key: \"k\" }"},
      {"81 00 90", "invalid length 0, expected struct variant ScriptStateRequest::Get with 1 element"},
      {"81 00 c4 01 6b", "invalid type: byte array, expected struct variant ScriptStateRequest::Get"},
      {"a3 'Get'", "invalid type: unit variant, expected struct variant"},
      {"81 a3 'get' 80", "unknown variant `get`, expected `Get` or `Write`"},
  };
  expect_decodes<ScriptStateRequest>(requests);

  // c0 means that there is no value, while the name 'Null' is a value that happens to be Null.
  // Conflict may leave out current and then has None, but Applied without changed is an error,
  // because a missing flag has no neutral reading.
  const ReadCase responses[] = {
      {"81 a5 'Value' c0", "Value(None)"},
      {"81 00 a4 'Null'", "Value(Some(Null))"},
      {"81 01 81 00 91 c2", "Write(Applied { changed: false })"},
      {"81 01 81 00 90", "invalid length 0, expected struct variant WriteOutcome::Applied with 1 element"},
      {"81 01 81 00 80", "missing field `changed`"},
      {"81 01 81 a8 'conflict' 80", "Write(Conflict { current: None })"},
      {"81 01 81 01 c4 01 00", "invalid type: byte array, expected struct variant WriteOutcome::Conflict"},
      {"81 01 a7 'applied'", "invalid type: unit variant, expected struct variant"},
  };
  expect_decodes<ScriptStateResponse>(responses);
}

}  // namespace
}  // namespace drovik::types::script_state::script_state_test
