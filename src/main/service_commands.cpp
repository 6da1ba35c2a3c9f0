/*
 * Runs the commands that manage the login agent and the launcher application. An agent command
 * first builds a fresh descriptor from the current user and executable, then calls one or two
 * operations on it; the stop after a failed start takes the same path. Launcher commands share
 * only the error conversion with them. No state is kept between calls.
 */
#include "main/service_commands.h"

#include <unistd.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "platform/app_launcher.h"
#include "platform/paths.h"
#include "types/wire.h"

namespace drovik::main {

namespace {

using platform::service::Service;

constexpr log::Target kServiceCommandsLog{"drovik"};

// Changes the kind of an error, not its text: success and IO errors pass through untouched, and
// another kind is rebuilt as an IO error with the same words.
Result<void> as_io(Result<void> result) {
  if (!result && result.error().kind() != Error::Kind::IO) return fail(Error::io(std::string(result.error().text())));
  return result;
}

}  // namespace

Result<Service> service_descriptor() {
  const std::string label(types::wire::kServiceLabel);
  auto home = platform::home_directory();
  if (!home) return fail(Error::io(std::string(home.error().text())));
  auto program = platform::current_executable_path();
  if (!program) return fail(Error::io(std::string(program.error().text())));
  const std::string user_id = std::to_string(::getuid());
  const std::string domain = fmt::format("gui/{}", user_id);
  Service service;
  service.name = label;
  service.user_id = user_id;
  // For user id 501 the domain is "gui/501" and this target is "gui/501/" followed by the label.
  // launchd uses the gui domain for agents of a user's graphical login session.
  service.service_target = fmt::format("{}/{}", domain, label);
  service.domain_target = domain;
  service.plist_path = fmt::format("{}/Library/LaunchAgents/{}.plist", home->string(), label);
  // /tmp is shared by all accounts, so the user id in the name keeps the logs of two users apart.
  service.error_log_path = fmt::format("/tmp/{}_{}.err.log", label, user_id);
  service.output_log_path = fmt::format("/tmp/{}_{}.out.log", label, user_id);
  service.program = program->string();
  service.home = home->string();
  return service;
}

Result<void> run_service_command(ServiceCommand command) {
  auto service = service_descriptor();
  if (!service) return fail(std::move(service.error()));
  // The second step comes as a callable because a plain argument would already have run before the
  // first result could be checked. If the first step failed, its error is returned unchanged.
  const auto then = [](Result<void> first, auto second) { return first ? second() : first; };
  switch (command) {
    case ServiceCommand::Install: return as_io(service->install());
    case ServiceCommand::Uninstall: return as_io(service->uninstall());
    case ServiceCommand::Reinstall:
      return as_io(then(service->uninstall(), [&] { return service->install(); }));
    case ServiceCommand::Start: return as_io(service->start());
    case ServiceCommand::Stop: return as_io(service->stop());
    case ServiceCommand::Restart:
      return as_io(then(service->stop(), [&] { return service->start(); }));
  }
  // Each enumerator returns inside the switch. A new one needs its own case, or control gets here
  // and reports success with nothing done.
  return {};
}

int stop_agent_after_failed_start() {
  auto service = service_descriptor();
  // A descriptor that could not be built becomes the same failed result as an unsuccessful stop,
  // so both share the logging path below.
  Result<void> stopped = service ? service->stop() : fail(std::move(service.error()));
  // A daemon that could not start has failed, whoever started it; the caller's report says why.
  if (stopped) return 1;
  // Keep-alive starts the daemon again after an unsuccessful exit only: a successful one is what
  // keeps a start that keeps failing from looping.
  DROVIK_ERROR(kServiceCommandsLog,
               "could not stop the login agent: {}\nExiting with status 0 so that it does not start Drovik again.",
               stopped.error().text());
  return 0;
}

Result<void> run_launcher_command(LauncherCommand command) {
  auto launcher = platform::app_launcher::AppLauncher::try_new();
  if (!launcher) return as_io(fail(std::move(launcher.error())));
  return as_io(command == LauncherCommand::Install ? launcher->install() : launcher->uninstall());
}

}  // namespace drovik::main
