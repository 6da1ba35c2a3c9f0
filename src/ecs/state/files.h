#pragma once
// Where the program keeps its state files, and how each one is written: the folder "drovik" of
// the user's XDG state directory, created when a file is written, and every file replaced whole
// through a temporary sibling.

#include <filesystem>
#include <string_view>

#include "errors/errors.h"

namespace drovik::ecs::state {

inline constexpr std::string_view kNoStateFolder = "XDG state directory should be available";

// The folder "drovik" of the XDG state directory; NotFound with kNoStateFolder when there is
// none (no usable XDG_STATE_HOME and no HOME). Nothing is created.
Result<std::filesystem::path> state_folder();

// Creates the file's folder and its missing ancestors, then replaces the file with `contents`.
Result<void> write_state_file(const std::filesystem::path& path, std::string_view contents);

// The whole file as text; fails when it cannot be read or is not UTF-8.
Result<std::string> read_state_file(const std::filesystem::path& path);

}  // namespace drovik::ecs::state
