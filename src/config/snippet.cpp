/*
 * Picks the snippet language by whether a configuration path is present, and escapes text byte by
 * byte for double-quoted literals.
 */
#include "config/snippet.h"

namespace drovik::config::snippet {

SnippetDialect dialect_for(const std::optional<std::filesystem::path>& configuration_file) {
  return configuration_file ? SnippetDialect::Toml : SnippetDialect::Lua;
}

std::string quote(std::string_view text) {
  std::string out;
  // Only a first estimate: each escaped character takes two bytes, so the result can outgrow it.
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace drovik::config::snippet
