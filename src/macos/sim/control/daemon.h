#pragma once
// The desktop the daemon runs on when it runs on Linux: described by the JSON file that
// DROVIK_SIM_DESKTOP names, else the built-in one; with DROVIK_SIM_CONTROL naming a path, the
// control path is served there for the life of the process. With DROVIK_SIM_EXIT_SNAPSHOT
// naming a file, the program's own windows as the process ends are written there, for what the
// control path can no longer be asked; with DROVIK_SIM_EXIT_WINDOWS, the applications' windows;
// with DROVIK_SIM_EXIT_CALLS, the call log (what the process asked of the OS to its end).

#include "errors/errors.h"

namespace drovik::macos::sim::control {

// Installs the process desktop and starts the control server as the environment asks. The
// error names the file and line of a bad description, or the socket that cannot be served.
Result<void> start_daemon_desktop();

// At the very end of the process: writes the program windows' snapshot (the answer of the
// "program_windows" op), the applications' windows (the answer of "windows") and the call log
// (the answer of "call_log") when start_daemon_desktop ran and the environment names files for
// them.
void end_daemon_desktop();

}  // namespace drovik::macos::sim::control
