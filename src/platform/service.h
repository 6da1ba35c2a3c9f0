#pragma once
// The per-user login agent that starts the daemon: its property list, and the service-control
// tool ("/bin/launchctl") that loads, restarts and stops it. Every operation runs on the calling
// thread and waits for each run of the tool.

#include <string>

#include "errors/errors.h"

namespace drovik::platform::service {

// The agent's descriptor, built by the command line (and by tests) and only read here. Paths
// are the OS's bytes.
struct Service {
  // The service label, a fixed reverse-DNS identifier.
  std::string name;
  // The user's numeric id, in decimal.
  std::string user_id;
  // "gui/" and the user id.
  std::string domain_target;
  // The domain target, "/", the label.
  std::string service_target;
  // The home folder, "/Library/LaunchAgents/", the label, ".plist".
  std::string plist_path;
  // "/tmp/", the label, "_", the user id, ".err.log" and ".out.log".
  std::string error_log_path;
  std::string output_log_path;
  // The running executable.
  std::string program;
  std::string home;

  // Writes the property list unless a regular file is there already (a warning, and success).
  // Anything else at its path is an error.
  Result<void> install() const;
  // Stops the agent (a failure is only a warning) and deletes the property list; without one,
  // a warning and success, and the tool is not run.
  Result<void> uninstall() const;
  // Installs when needed, creates the missing log files, then kick-starts the agent when
  // launchd has it loaded, else enables and bootstraps it. The first run of the tool that exits
  // unsuccessfully fails with "launchctl {args} failed with {status}: {error output}".
  Result<void> start() const;
  // Boots the agent out when it is loaded, else sends it SIGTERM. Fails when the tool cannot be
  // run, and when a loaded agent's boot-out exits unsuccessfully ("launchctl bootout {args}
  // failed with ..."): the agent is then still there to start the daemon again. The status of
  // the SIGTERM is not examined: an agent that is not loaded has nothing to stop.
  Result<void> stop() const;
};

// The property list `install` writes, for the installing process's environment.
std::string agent_property_list(const Service& service);

}  // namespace drovik::platform::service
