#pragma once
// Questions about the machine: the system appearance, and where a symbolic link leads.

#include <filesystem>
#include <optional>

namespace drovik::util {

// True when the macOS appearance is dark: the user defaults hold any text for
// "AppleInterfaceStyle". Opens its own autorelease pool, so any caller may use it.
bool is_dark_mode();

// The absolute, fully resolved path of the final target when `path` itself is a symbolic link;
// none for anything else, and for a link that leads nowhere.
std::optional<std::filesystem::path> symlink_target(const std::filesystem::path& path);

}  // namespace drovik::util
