/*
 * Pins the byte form of the request and response messages, the text they print as, and how the
 * reader treats odd or broken input. Tables of cases drive the tests: bytes() turns a notation of
 * hex pairs and quoted text into raw bytes, which are then compared with the encoder's output or
 * fed to the decoder. The last test covers the service name taken from the environment, and its
 * fixture puts back the process-wide variable that the cases change.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.h"
#include "types/wire.h"
#include "util/debug.h"

namespace drovik::types::wire::wire_test {
namespace {

using commands::Direction;
using commands::Operation;
using testing::bytes;
using testing::expect_decodes;
using testing::hex;
using testing::outcome;
using testing::ReadCase;

// One message with its expected encoding and its expected debug text. In the notation a quoted
// part stands for its letters alone, so the length byte in front is written out: a7 'Command' is a
// string header for seven bytes, then the seven letters.
template <class T>
struct Example {
  T message;
  const char* notation;
  const char* text;
};

// Checks writer and reader separately against the same notation. Decoding starts from the expected
// bytes and not from the encoder's output, so an error made alike on both sides can't cancel out.
// A failed ASSERT returns from this helper and skips its remaining examples, but the calling test
// goes on.
template <class T>
void expect_examples(const std::vector<Example<T>>& examples) {
  for (const auto& e : examples) {
    const auto expected = bytes(e.notation);
    auto body = MessagePack::encode(e.message);
    // The assertion must come before the dereference below, since a failed encode holds no body.
    ASSERT_TRUE(body) << e.text;
    EXPECT_EQ(hex(*body), hex(expected)) << e.text;
    auto back = MessagePack::decode<T>(expected);
    ASSERT_TRUE(back) << e.text;
    EXPECT_EQ(*back, e.message) << e.text;
    EXPECT_EQ(fmt::format("{}", util::debug(e.message)), e.text);
  }
}

TEST(WireMessages, RequestsWriteTheseBodiesAndReadBack) {
  // A variant without a payload is a bare string: a9 is a0 plus the 9 letters of WindowSet. A
  // variant with a payload is a map of one entry, 81, from its name to the payload. An empty
  // WindowSetApply still carries its list as 90, and two operations make it 92.
  expect_examples<Request>({
      {Request::WindowSet{}, "a9 57 69 6e 64 6f 77 53 65 74", "WindowSet"},
      {Request::Subscribe{}, "a9 53 75 62 73 63 72 69 62 65", "Subscribe"},
      {Request::Command{commands::Command::Quit{}}, "81 a7 43 6f 6d 6d 61 6e 64 a4 71 75 69 74", "Command(Quit)"},
      {Request::Command{commands::Command::Window{Operation::Focus{Direction::East}}},
       "81 a7 'Command' 81 a6 'window' 81 a5 'focus' a4 'east'", "Command(Window(Focus(East)))"},
      {Request::Query{state::StateQueryKind::State}, "81 a5 51 75 65 72 79 a5 73 74 61 74 65", "Query(State)"},
      {Request::WindowSetApply{}, "81 ae 'WindowSetApply' 90", "WindowSetApply([])"},
      {Request::WindowSetApply{{windowset::LayoutOp::Focus{5}, windowset::LayoutOp::View{2}}},
       "81 ae 'WindowSetApply' 92 81 a5 'focus' 05 81 a4 'view' 81 a9 'workspace' 02",
       "WindowSetApply([Focus(5), View { workspace: 2 }])"},
      {Request::ScriptState{script_state::ScriptStateRequest::Get{"k"}},
       "81 ab 'ScriptState' 81 a3 'Get' 81 a3 'key' a1 'k'", "ScriptState(Get { key: \"k\" })"},
  });
}

TEST(WireMessages, ResponsesWriteTheseBodiesAndReadBack) {
  // The two absent options are treated differently. The map header 82 announces just displays and
  // focused; focused is written as nil, c0, while ops is left out of the bytes and still reads
  // back as None.
  expect_examples<Response>({
      {Response::Error{"x"}, "81 a5 45 72 72 6f 72 a1 78", "Error(\"x\")"},
      {Response::WindowSet{windowset::WindowSet{}},
       "81 a9 57 69 6e 64 6f 77 53 65 74 82 a8 64 69 73 70 6c 61 79 73 90 a7 66 6f 63 75 73 65 64 c0",
       "WindowSet(WindowSet { displays: [], focused: None, ops: None })"},
  });
}

TEST(WireMessages, RequestReaderAcceptsKeysByNameBytesOrUnsignedIndex) {
  // Indexes count variants in the order of the error text, from Command at 0 to Subscribe at 5. An
  // unsigned 5 is accepted, but d0 05 is a signed integer and is refused even though its value is
  // the same. A unit variant may come bare or as a map entry holding nil, the map must have
  // exactly one entry in either header size, and bytes after a complete message are ignored.
  const ReadCase cases[] = {
      {"81 a9 'WindowSet' c0", "WindowSet"},
      {"81 a9 'WindowSet' 00", "invalid type: integer `0`, expected unit"},
      {"a5 'Query'", "invalid type: unit variant, expected newtype variant"},
      {"05", "Subscribe"},
      {"ce 00 00 00 02", "WindowSet"},
      {"06", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {"d0 05", "invalid type: integer `5`, expected variant identifier"},
      {"c4 09 'Subscribe'", "Subscribe"},
      {"a9 'subscribe'",
       "unknown variant `subscribe`, expected one of `Command`, `Query`, `WindowSet`, `WindowSetApply`, "
       "`ScriptState`, `Subscribe`"},
      {"81 00 a4 'quit'", "Command(Quit)"},
      {"81 03 c4 00", "WindowSetApply([])"},
      {"82 05 c0 02 c0", "array or map length mismatch: 2"},
      {"de 00 01 a9 'Subscribe' c0", "Subscribe"},
      {"c0", "invalid type: unit value, expected variant identifier"},
      {"", "unexpected end of data"},
      {"a9 'Subscribe' c1 c1", "Subscribe"},
  };
  expect_decodes<Request>(cases);
}

TEST(WireMessages, ResponseReaderFailsWithTheOneDecodeFailure) {
  // In order: no data, a missing payload, two entries instead of one, a payload of the wrong type,
  // an index past the last variant, and text that is not UTF-8, because c3 needs a continuation
  // byte and 28 is none.
  const char* failures[] = {
      "",
      "a5 'Error'",
      "82 a5 'Error' a1 'x' a5 'Error' a1 'y'",
      "81 a5 'Error' 05",
      "81 04 a1 'x'",
      "81 a5 'Error' a2 c3 28",
  };
  for (const char* notation : failures) {
    auto r = MessagePack::decode<Response>(bytes(notation));
    ASSERT_FALSE(r) << notation;
    EXPECT_EQ(fmt::format("{}", r.error()), "the message did not decode as the expected type");
  }
  // The lower-level decoder keeps the detailed reason, which MessagePack::decode replaces with its
  // single message.
  EXPECT_EQ(outcome(msgpack::decode<Response>(bytes("04"))),
            "invalid value: integer `4`, expected variant index 0 <= i < 4");
  // Index 3 selects Error, and the two ff bytes after the complete value don't make the decode
  // fail.
  auto extra = MessagePack::decode<Response>(bytes("81 03 a1 'x' ff ff"));
  ASSERT_TRUE(extra);
  EXPECT_EQ(*extra, Response(Response::Error{"x"}));
  EXPECT_EQ(fmt::format("{}", CodecError::encode()), "the value could not be encoded");
}

TEST(WireMessages, ResponseTextHasAMultiLineForm) {
  // The payload gets its own indented line and a trailing comma, and its inner quotes stay
  // escaped.
  EXPECT_EQ(fmt::format("{}", util::debug_pretty(Response(Response::Error{"no \"such\" window"}))),
            "Error(\n    \"no \\\"such\\\" window\",\n)");
}

// Sets DROVIK_MACH_SERVICE for one test and restores it afterwards.
class ServiceName : public ::testing::Test {
 protected:
  // The value is copied into a string because the pointer from getenv may not outlive a later
  // setenv.
  void SetUp() override {
    if (const char* v = std::getenv("DROVIK_MACH_SERVICE")) saved_ = v;
  }
  // An unset variable must be unset again and not set to empty, as service_name() tells the two
  // apart.
  void TearDown() override {
    if (saved_) setenv("DROVIK_MACH_SERVICE", saved_->c_str(), 1);
    else unsetenv("DROVIK_MACH_SERVICE");
  }
  // Empty when the variable was not set before the test.
  std::optional<std::string> saved_;
};

TEST_F(ServiceName, ComesFromTheEnvironmentWhenItIsValidUtf8) {
  // Only an unset variable or invalid UTF-8 gives the default label. An empty value and
  // surrounding spaces are kept as they are.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, std::string(kServiceLabel)},
      {"", ""},
      {" my.service ", " my.service "},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff", std::string(kServiceLabel)},
  };
  for (const auto& [value, expected] : cases) {
    if (value) setenv("DROVIK_MACH_SERVICE", value->c_str(), 1);
    else unsetenv("DROVIK_MACH_SERVICE");
    // The expected name changes from case to case within one process, so service_name() must read
    // the environment at each call and not remember an earlier answer.
    EXPECT_EQ(service_name(), expected);
  }
}

}  // namespace
}  // namespace drovik::types::wire::wire_test
