#pragma once
// Where the program keeps its state files, and how each one is written: the folder "drovik" of
// the user's XDG state directory, created when a file is written, and every file replaced whole
// through a temporary sibling.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "errors/errors.h"

namespace drovik::ecs::state {

inline constexpr std::string_view kNoStateFolder = "XDG state directory should be available";

// The folder "drovik" of the XDG state directory; NotFound with kNoStateFolder when there is
// none (no usable XDG_STATE_HOME and no HOME). Nothing is created.
Result<std::filesystem::path> state_folder();

// Creates the file's folder and its missing ancestors, then replaces the file with `contents`.
Result<void> write_state_file(const std::filesystem::path& path, std::string_view contents);

// The caps of the state files: far above what the program writes (the script-state store holds
// at most 1 MiB of values), so that only a stray file is refused.
inline constexpr std::size_t kMaxSessionFileBytes = 32u << 20;
inline constexpr std::size_t kMaxScriptStateFileBytes = 32u << 20;
inline constexpr std::size_t kMaxPreferenceFileBytes = 64u << 10;

// The whole file as text; fails when it cannot be read (not a regular file, over `max_bytes`)
// or is not UTF-8.
Result<std::string> read_state_file(const std::filesystem::path& path, std::size_t max_bytes);

// Whether something (of any kind) is at `path`: a file that is there but cannot be used is kept
// aside, a missing one is no news.
bool something_at(const std::filesystem::path& path);

// Moves a file that exists but cannot be used out of the way of the next save, to its name with
// ".bad" appended (replacing an older one). Gives the new path, or none when nothing was there.
Result<std::optional<std::filesystem::path>> keep_aside(const std::filesystem::path& path);

}  // namespace drovik::ecs::state
