#pragma once
// Window-rule snippets that the copy-rule command writes for the user to paste: the language they
// are written in, and the escaping of texts inside their double-quoted literals.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace drovik::config::snippet {

// World resource; any value other than Toml gives the Lua form.
enum class SnippetDialect : std::uint8_t { Toml = 0, Lua = 1 };

// Lua exactly when the process has no TOML configuration file.
SnippetDialect dialect_for(const std::optional<std::filesystem::path>& configuration_file);

// Tab, line feed, carriage return, double quote and backslash become \t, \n, \r, \" and \\;
// everything else is copied unchanged. No surrounding quotes.
std::string quote(std::string_view text);

}  // namespace drovik::config::snippet
