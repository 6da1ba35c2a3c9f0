#pragma once
// The simulated desktop's side of running programs to their end: no process is started. The
// system tools the program calls ("/bin/launchctl", "/usr/bin/codesign", "/usr/bin/tccutil")
// answer from a script a test installs, and unscripted they exit 0 without output; any other
// program fails to start with ENOENT unless a test scripts it. A fault injected on
// Call::RunProgram (named by the program's path) is a start failure with its code (0: ENOENT).
// Every run is a record in the call log: the program as its name, the arguments as an array of
// strings, 0 or the start failure as its status, and how it ended as its detail.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "macos/sim/desktop.h"
#include "macos/system.h"

namespace drovik::macos::sim {

// What one scripted run gives.
struct ProgramAnswer {
  static ProgramAnswer exit(int code, std::string error_output = {}, std::string output = {}) {
    return ProgramAnswer{system::ExitStatus::exited(code), std::move(output), std::move(error_output), 0};
  }
  static ProgramAnswer killed(int signal) { return ProgramAnswer{system::ExitStatus::signaled(signal), {}, {}, 0}; }
  // The program does not start: errno `error`.
  static ProgramAnswer cannot_start(int error) { return ProgramAnswer{{}, {}, {}, error}; }

  system::ExitStatus status = system::ExitStatus::exited(0);
  std::string output;
  std::string error_output;
  int start_error = 0;
};

// Answers one run from its arguments (the program itself not included). Called without the
// desktop's lock, so it may use the driver.
using ProgramScript = std::function<ProgramAnswer(const std::vector<std::string>& args)>;

// From now on runs of `program` answer from `script`; an empty script removes it.
void script_program(Desktop& desktop, const std::string& program, ProgramScript script);

// One recorded run.
struct ProgramRun {
  std::string program;
  std::vector<std::string> args;
  // 0 when the program started, else the errno of the start failure.
  std::int32_t start_error = 0;
  friend bool operator==(const ProgramRun&, const ProgramRun&) = default;
};

// The runs asked of the desktop, oldest first.
std::vector<ProgramRun> program_runs(const Desktop& desktop);

}  // namespace drovik::macos::sim
