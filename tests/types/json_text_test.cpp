/*
 * Checks the streaming JSON text writer and reader. The writer is held against nlohmann's own
 * printer, byte for byte, and then against the inputs that printer refuses. The reader is checked
 * for what it keeps of a number's spelling, for its nesting budget and for the exact text and
 * column of its errors.
 */
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "types/json/json_text.h"

namespace drovik::types::json::json_text_test {
namespace {

std::string written(const nlohmann::json& v, std::optional<std::size_t> indent) {
  std::string out;
  TextWriter w(out, indent);
  write_value(w, v);
  // A counting writer has no output string and only adds up sizes. It must be given the same
  // indent, or the two sizes would differ for a reason other than a mistake in counting.
  TextWriter counter = TextWriter::counter(indent);
  write_value(counter, v);
  EXPECT_EQ(counter.size(), out.size());
  return out;
}

TEST(JsonTextWriter, WritesJsonValuesAsNlohmannPrintsThemCompactAndPretty) {
  const nlohmann::json values[] = {
      nlohmann::json::object(),
      nlohmann::json::array(),
      nlohmann::json(nullptr),
      nlohmann::json("quote \" backslash \\ slash / tab \t newline \n bell \x07 delete \x7f caf\xc3\xa9"),
      nlohmann::json::array({0.1, 2.0, 1e15, 1e16, 1e-5, -0.0, 5e-324, std::numeric_limits<double>::max(),
                             std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()}),
      nlohmann::json::parse(R"({"b":[1,{"c":{}},[]],"a":{"x":null,"y":[true,false]},"":""})"),
  };
  for (const auto& v : values) {
    EXPECT_EQ(value_text(v), v.dump());
    EXPECT_EQ(written(v, std::nullopt), v.dump());
    EXPECT_EQ(written(v, 2), v.dump(2));
    EXPECT_EQ(written(v, 4), v.dump(4));
  }
}

TEST(JsonTextWriter, NonFiniteNumbersAreNullAndBadUtf8IsReplaced) {
  std::string out;
  TextWriter w(out);
  w.begin_array();
  w.number(std::numeric_limits<double>::infinity());
  w.number(std::numeric_limits<double>::quiet_NaN());
  // The literal is split because a hex escape takes in each hex digit that follows, and b is one.
  // The lone byte ff comes out as U+FFFD, the three bytes ef bf bd.
  w.string("a\xff" "b");
  w.end_array();
  EXPECT_EQ(out, "[null,null,\"a\xef\xbf\xbd" "b\"]");
  // Where nlohmann's own printer gives up.
  const nlohmann::json bad("a\xff");
  EXPECT_THROW((void)bad.dump(), nlohmann::json::type_error);
  EXPECT_EQ(value_text(bad), "\"a\xef\xbf\xbd\"");
}

struct NumberCase {
  const char* text;
  bool integral;
  bool negative;
  // The absolute value of an integer spelling, empty when the text has a fraction or exponent or
  // when it exceeds 64 bits. 18446744073709551616 is 2^64, so it stays integral with no magnitude
  // and only real holds it.
  std::optional<std::uint64_t> magnitude;
  double real;
  std::optional<std::int64_t> i64;
};

TEST(JsonTextReader, NumbersKeepHowTheyWereWritten) {
  const NumberCase cases[] = {
      {"0", true, false, 0, 0.0, 0},
      {"-0", true, true, 0, -0.0, 0},
      {"-0.0", false, true, std::nullopt, -0.0, std::nullopt},
      {"12e-1", false, false, std::nullopt, 1.2, std::nullopt},
      {"1E+2", false, false, std::nullopt, 100.0, std::nullopt},
      {"9223372036854775808", true, false, 9223372036854775808u, 9223372036854775808.0, std::nullopt},
      {"-9223372036854775808", true, true, 9223372036854775808u, -9223372036854775808.0,
       std::numeric_limits<std::int64_t>::min()},
      {"18446744073709551616", true, false, std::nullopt, 18446744073709551616.0, std::nullopt},
      {"-1e-999", false, true, std::nullopt, -0.0, std::nullopt},
  };
  for (const NumberCase& c : cases) {
    TextReader r(c.text, 1);
    auto head = r.next();
    ASSERT_TRUE(head) << c.text;
    ASSERT_EQ(head->kind, TextReader::Kind::Number) << c.text;
    const Number& n = head->number;
    EXPECT_EQ(n.integral, c.integral) << c.text;
    EXPECT_EQ(n.negative, c.negative) << c.text;
    EXPECT_EQ(n.magnitude, c.magnitude) << c.text;
    // The bits are compared because -0.0 == 0.0 holds. Only this way does a lost sign show for -0,
    // or for -1e-999, which underflows to minus zero.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(n.real), std::bit_cast<std::uint64_t>(c.real)) << c.text;
    EXPECT_EQ(n.as_i64(), c.i64) << c.text;
    EXPECT_TRUE(r.finish()) << c.text;
  }
}

// Only containers use up the budget: [[1]] passes with 2 although the number sits inside two
// lists, and a third list fails.
TEST(JsonTextReader, StepsOverValuesWithinItsDepthBudget) {
  const struct {
    const char* text;
    std::size_t budget;
    const char* error;  // none: the text is one value
  } cases[] = {
      {R"( {"a":[1,{"b":"\"}"}],"c":{}} )", 3, nullptr},
      {R"([[1]])", 2, nullptr},
      {R"([[[1]]])", 2, "nesting depth limit exceeded"},
      {R"({"a":1,})", 3, "expected member name at line 1 column 8"},
      {R"({"a":1 "b":2})", 3, "expected ',' or '}' at line 1 column 8"},
      {"[tru]", 3, "expected value at line 1 column 2"},
      {"\"\\x\"", 3, "invalid escape in string at line 1 column 1"},
      {"[1] [2]", 3, "trailing characters at line 1 column 5"},
  };
  for (const auto& c : cases) {
    TextReader r(c.text, c.budget);
    auto skipped = r.skip();
    // Text after the value is an error of finish, not of skip: for "[1] [2]" skip ends after the
    // first list and finish reports column 5. A failed skip keeps its own error.
    auto result = skipped ? r.finish() : skipped;
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.text << ": " << result.error().text();
      EXPECT_EQ(r.depth(), 0u);
    } else {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error().text(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace drovik::types::json::json_text_test
