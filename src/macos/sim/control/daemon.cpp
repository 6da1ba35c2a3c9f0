#include "macos/sim/control/daemon.h"

#include <cstdlib>
#include <fstream>
#include <memory>

#include "macos/sim/control/ops.h"
#include "macos/sim/control/server.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"

namespace drovik::macos::sim::control {

namespace {
bool started = false;
// Calls a daemon's desktop remembers: a few megabytes, however long it runs.
constexpr std::size_t kDaemonCallLog = 10'000;
}  // namespace

Result<void> start_daemon_desktop() {
  started = true;
  if (const char* file = std::getenv("DROVIK_SIM_DESKTOP"); file != nullptr && *file != '\0') {
    auto description = DesktopDescription::load(file);
    if (!description) return fail(description.error());
    install_process_desktop(*description);
  }
  desktop().keep_newest_calls(kDaemonCallLog);
  if (const char* path = std::getenv("DROVIK_SIM_CONTROL"); path != nullptr && *path != '\0') {
    auto server = Server::start(path);
    if (!server) return fail(server.error());
    // Serves for the life of the process: the daemon's detached threads may still act on the
    // desktop while the process ends, so nothing here is ever torn down.
    [[maybe_unused]] static Server* const serving = server->release();
  }
  return {};
}

void end_daemon_desktop() {
  if (!started) return;
  const auto snapshot = [](const char* variable, const char* request) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') return;
    std::ofstream(path) << answer(desktop(), request) << "\n";
  };
  snapshot("DROVIK_SIM_EXIT_SNAPSHOT", R"({"op": "program_windows"})");
  snapshot("DROVIK_SIM_EXIT_WINDOWS", R"({"op": "windows"})");
  snapshot("DROVIK_SIM_EXIT_CALLS", R"({"op": "call_log"})");
}

}  // namespace drovik::macos::sim::control
