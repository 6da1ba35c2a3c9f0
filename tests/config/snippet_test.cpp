/*
 * Runs quote over pairs of text and expected result: line feed, tab, carriage return, double quote
 * and backslash each come back as a two-character escape, and other text, the empty string
 * included, comes back unchanged.
 */
#include "config/snippet.h"

#include <gtest/gtest.h>

namespace drovik::config::snippet::snippet_test {
namespace {

TEST(Snippet, QuoteEscapesOnlyTheFiveCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"abc", "abc"},
      {"", ""},
      {"a\nb", "a\\nb"},
      {"tab\there\r\n", "tab\\there\\r\\n"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir\\", "C:\\\\dir\\\\"},
      // Other control characters, single quotes and non-ASCII text pass unchanged.
      {std::string_view("\x01\x7f'\0", 4), std::string_view("\x01\x7f'\0", 4)},
      {"Écran – ☃", "Écran – ☃"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote(text), quoted) << text;
}

}  // namespace
}  // namespace drovik::config::snippet::snippet_test
