#pragma once
// The user's XDG base directories.

#include <filesystem>
#include <optional>

#include "errors/errors.h"

namespace drovik::util {

// The home folder: HOME when it is set, not empty and absolute; the one rule of the program.
std::optional<std::filesystem::path> home_dir();

// XDG_STATE_HOME when it is set, not empty and absolute, else $HOME/.local/state.
// Fails (NotFound) when neither is usable; HOME counts only when it is not empty and absolute.
Result<std::filesystem::path> state_home();

// XDG_CONFIG_HOME when it is set, not empty and absolute, else $HOME/.config; fails like
// state_home().
Result<std::filesystem::path> config_home();

}  // namespace drovik::util
