#pragma once
// The subcommands that manage how the daemon is started, without talking to it: the login
// agent (install, uninstall, reinstall, start, stop, restart) and the "Drovik.app" launcher
// (install-app, uninstall-app). Every failure is an IO error, which ends the process with
// status 1.

#include <cstdint>

#include "errors/errors.h"
#include "platform/service.h"

namespace drovik::main {

// The agent's descriptor, built anew for each command: always the service label (whatever
// DROVIK_MACH_SERVICE names), the real user id, the user's home folder and the running
// executable.
Result<platform::service::Service> service_descriptor();

enum class ServiceCommand : std::uint8_t { Install, Uninstall, Reinstall, Start, Stop, Restart };
enum class LauncherCommand : std::uint8_t { Install, Uninstall };

// Builds the descriptor and runs the command's operations in order; reinstall and restart stop
// at the first failure.
Result<void> run_service_command(ServiceCommand command);
Result<void> run_launcher_command(LauncherCommand command);

// After a start that failed: stops the login agent, so that it does not start the daemon again
// and again. The daemon's exit status: 1 when the agent was stopped; 0, with an error in the
// log, when it could not be (or its descriptor could not be built), because its keep-alive
// starts the daemon again after an unsuccessful exit only.
int stop_agent_after_failed_start();

}  // namespace drovik::main
