#pragma once
// Running programs: the path of the running executable, detached starts of other programs, and
// programs run to their end with their output captured.

#include <optional>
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

// How a program that ran came to its end: its exit code, or the signal that ended it.
struct ExitStatus {
  static ExitStatus exited(int exit_code) { return ExitStatus{exit_code, 0}; }
  static ExitStatus signaled(int by_signal) { return ExitStatus{std::nullopt, by_signal}; }

  bool success() const { return code == 0; }

  // None when a signal ended the program.
  std::optional<int> code;
  // 0 when the program exited.
  int signal = 0;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// What a program that ran wrote, and how it ended.
struct ProgramOutput {
  ExitStatus status;
  std::string output;
  std::string error_output;
  friend bool operator==(const ProgramOutput&, const ProgramOutput&) = default;
};

// Runs `program` with `args` (not counting the program itself), its standard input on the null
// device, and waits for it to end, capturing its standard output and standard error. The OS
// error (errno) when it cannot be started.
Result<ProgramOutput> run_program(const std::string& program, std::span<const std::string> args);

}  // namespace drovik::macos::system
