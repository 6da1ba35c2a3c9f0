#include "main/launch.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/files.h"
#include "log/log.h"
#include "macos/accessibility.h"
#include "main/accessibility_wait.h"
#include "main/client_actions.h"
#include "main/service_commands.h"
#include "reader/reader.h"
#include "macos/appkit.h"
#include "platform/waker.h"
#include "setup/setup.h"
#include "util/channel.h"
#include "util/files.h"
#include "util/semaphore.h"
#include "util/thread.h"

namespace drovik::main {

namespace {

constexpr log::Target kLaunchLog{"drovik"};

// Counts deliveries for the "ctrl-c" thread. Never destroyed: the thread and the handler may
// run while the process ends.
util::Semaphore& signal_semaphore() {
  static util::Semaphore* const semaphore = new util::Semaphore(0);
  return *semaphore;
}

extern "C" void count_signal(int) {
  const int saved = errno;
  signal_semaphore().post();
  errno = saved;
}

// The daemon: the event channel, the signal thread, the world's set-up and its run. The exit
// status: 1 when the set-up failed (reported, and the agent stopped), else 0 (also when the
// agent could not be stopped after a failed set-up, see stop_agent_after_failed_start).
Result<int> launch() {
  auto [tx, rx] = util::channel<events::Event>();
  // Unbound until the run-loop owner binds it to the application object.
  events::EventSender events{std::move(tx), std::make_shared<platform::EventLoopWaker>()};
  start_signal_thread(events);
  // The claim of the service name is the single-instance guard; the reader runs from here on.
  if (auto claimed = reader::CommandReader::start(events); !claimed) return fail(claimed.error());
  // Without the permission the daemon waits in the menu bar; quitting there ends the process.
  if (!macos::ax::is_process_trusted() && !wait_for_accessibility(events, rx)) return 0;
  Result<world::App> app = [&] {
    macos::appkit::AutoreleasePool pool;
    return ecs::setup_app(std::move(events), std::move(rx));
  }();
  if (!app) {
    DROVIK_ERROR(kLaunchLog,
                 "Error launching Drovik: {}.\nStopping the service for now. You can restart it again with 'drovik "
                 "restart'.",
                 app.error());
    // The agent would start the daemon again at once; it stays stopped until the user restarts it.
    return stop_agent_after_failed_start();
  }
  // What the run returns is not examined; the world is dropped with the app.
  [[maybe_unused]] const world::AppExit exit = std::move(*app).run();
  return 0;
}

// A handler's success as status 0.
Result<int> status_of(Result<void> done) {
  if (!done) return fail(std::move(done.error()));
  return 0;
}

}  // namespace

void maybe_warn_deprecated_options_for_service() {
  if (config::discover_lua_file()) return;
  const auto file = config::discover_configuration_file();
  if (!file) return;
  // A file that cannot be read or parsed never blocks the command.
  const auto inspect = [&]() -> Result<std::vector<std::string_view>> {
    auto text = util::read_file_contents(*file, config::kMaxConfigurationBytes);
    if (!text) return fail(text.error());
    auto found = config::deprecated_options_in_input(*text);
    if (!found) return fail(Error::generic(found.error()));
    return std::move(*found);
  };
  const auto names = inspect();
  if (!names) {
    DROVIK_WARN(kLaunchLog, "could not inspect `{}` for deprecated options: {}", file->string(), names.error());
    return;
  }
  if (names->empty()) return;
  DROVIK_WARN(kLaunchLog,
              "detected deprecated [options] keys in `{}` while running a service command: {}. Please migrate to "
              "`[padding]`, `[swipe]`, and `[decorations.*]`.",
              file->string(), fmt::join(*names, ", "));
}

bool install_signal_handlers(std::initializer_list<int> signals) {
  // The semaphore is made here, not by the first delivery: a handler must not allocate.
  (void)signal_semaphore();
  struct sigaction action {};
  action.sa_handler = count_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  std::vector<std::pair<int, struct sigaction>> previous;
  for (int signal : signals) {
    struct sigaction old {};
    if (::sigaction(signal, &action, &old) != 0) {
      for (auto it = previous.rbegin(); it != previous.rend(); ++it) ::sigaction(it->first, &it->second, nullptr);
      return false;
    }
    previous.emplace_back(signal, old);
  }
  return true;
}

void start_signal_thread(events::EventSender events) {
  if (!install_signal_handlers({SIGINT, SIGTERM, SIGHUP})) {
    std::fputs("setting Ctrl-C handler should succeed\n", stderr);
    std::abort();
  }
  auto thread = util::spawn_named("ctrl-c", [events = std::move(events)] {
    for (;;) {
      signal_semaphore().wait();
      // A closed channel means the world is gone; the process is ending anyway.
      [[maybe_unused]] auto sent = events.send(events::Event::Exit{});
    }
  });
  if (!thread) {
    std::fputs("setting Ctrl-C handler should succeed\n", stderr);
    std::abort();
  }
  thread->detach();
}

Result<int> dispatch(const Drovik& command) {
  if (!command.command) return launch();
  return std::visit(
      [](const auto& sub) -> Result<int> {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, Launch>) {
          return launch();
        } else if constexpr (std::is_same_v<T, Install>) {
          maybe_warn_deprecated_options_for_service();
          return status_of(run_service_command(ServiceCommand::Install));
        } else if constexpr (std::is_same_v<T, Uninstall>) {
          maybe_warn_deprecated_options_for_service();
          return status_of(run_service_command(ServiceCommand::Uninstall));
        } else if constexpr (std::is_same_v<T, Start>) {
          maybe_warn_deprecated_options_for_service();
          return status_of(run_service_command(ServiceCommand::Start));
        } else if constexpr (std::is_same_v<T, Stop>) {
          maybe_warn_deprecated_options_for_service();
          return status_of(run_service_command(ServiceCommand::Stop));
        } else if constexpr (std::is_same_v<T, Restart>) {
          maybe_warn_deprecated_options_for_service();
          return status_of(run_service_command(ServiceCommand::Restart));
        } else if constexpr (std::is_same_v<T, Reinstall>) {
          return status_of(run_service_command(ServiceCommand::Reinstall));
        } else if constexpr (std::is_same_v<T, InstallApp>) {
          return status_of(run_launcher_command(LauncherCommand::Install));
        } else if constexpr (std::is_same_v<T, UninstallApp>) {
          return status_of(run_launcher_command(LauncherCommand::Uninstall));
        } else {
          return status_of(run_client(SubCmd(sub)));
        }
      },
      *command.command);
}

}  // namespace drovik::main
