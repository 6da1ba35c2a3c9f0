/*
 * Checks flatten_tag, which turns an object whose single member names a variant into one flat
 * object carrying that name under a given tag. Cases are parsed, flattened and compared as dumped
 * text, so the expected strings have their keys in the sorted order in which nlohmann's default
 * object keeps them.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "types/json/json.h"

namespace drovik::types::json::json_test {
namespace {

struct Case {
  const char* input;
  const char* tag;
  const char* expected;
};

TEST(FlattenTag, MovesTheVariantNameIntoTheTagMember) {
  // Content that is null or {} leaves just the tag, and other non-object content goes under
  // "value". On a name clash the content wins: {"List":[1]} with the tag "value" gives
  // {"value":[1]}. Input without exactly one member passes through unchanged.
  const Case cases[] = {
      {R"({"Applied":{"changed":true}})", "outcome", R"({"changed":true,"outcome":"Applied"})"},
      {R"({"WindowFocused":null})", "event", R"({"event":"WindowFocused"})"},
      {R"({"Quiet":{}})", "event", R"({"event":"Quiet"})"},
      {R"({"Count":3})", "event", R"({"event":"Count","value":3})"},
      {R"({"Flag":false})", "event", R"({"event":"Flag","value":false})"},
      {R"({"Name":"x"})", "event", R"({"event":"Name","value":"x"})"},
      {R"({"List":[1,{"a":{}}]})", "event", R"({"event":"List","value":[1,{"a":{}}]})"},
      {R"({"List":[1]})", "value", R"({"value":[1]})"},
      {R"({"Conflict":{"event":"mine","x":1}})", "event", R"({"event":"mine","x":1})"},
      {R"({"Deep":{"inner":{"Tagged":{"y":2}}}})", "event", R"({"event":"Deep","inner":{"Tagged":{"y":2}}})"},
      {R"({"case":{"active":1,"title":"t","display_id":2,"bundle_id":"b"}})", "event",
       R"({"active":1,"bundle_id":"b","display_id":2,"event":"case","title":"t"})"},
      {R"({"V":{"a":1}})", "", R"({"":"V","a":1})"},
      {R"("Bare")", "event", R"("Bare")"},
      {"12", "event", "12"},
      {"true", "event", "true"},
      {"null", "event", "null"},
      {"[1,2]", "event", "[1,2]"},
      {"{}", "event", "{}"},
      {R"({"a":1,"b":2})", "event", R"({"a":1,"b":2})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flatten_tag(nlohmann::json::parse(c.input), c.tag).dump(), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace drovik::types::json::json_test
