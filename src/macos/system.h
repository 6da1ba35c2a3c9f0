#pragma once
// Running programs: the path of the running executable and detached starts of other programs.

#include <span>
#include <string>

#include "errors/errors.h"

namespace drovik::macos::system {

// The size of the buffer the executable path is read into, its terminating NUL included.
inline constexpr std::size_t executable_path_capacity = 4096;

// The running executable's path. Generic "Cannot find current executable path." when the path
// does not fit into executable_path_capacity bytes or the OS gives no terminating NUL.
Result<std::string> executable_path();

// Starts `program` with `args` (not counting the program itself) with the three standard
// streams on the null device, in a process group of its own, with this process's environment
// and working directory. Neither waits for it nor keeps a handle. The OS error when it cannot
// be started.
Result<void> spawn_detached(const std::string& program, std::span<const std::string> args);

}  // namespace drovik::macos::system
