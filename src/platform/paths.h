#pragma once
// Where the program finds the user's home folder and its own executable, with the errors the
// service and launcher commands report when either is missing.

#include <filesystem>

#include "errors/errors.h"

namespace drovik::platform {

// HOME when set, not empty and absolute; else the I/O error "Cannot find home directory.".
Result<std::filesystem::path> home_directory();

// The running executable's path as the OS reports it (at most 4096 bytes with its NUL); else the
// I/O error "Cannot find current executable path.".
Result<std::filesystem::path> current_executable_path();

}  // namespace drovik::platform
