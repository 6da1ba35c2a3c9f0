// Process entry of the single `drovik` executable.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "log/setup.h"
#include "macos/sim/control/daemon.h"
#include "main/cli.h"
#include "main/launch.h"
#include "util/debug.h"

namespace {

// Detached threads (the signal thread, the window resolver, a Lua worker) outlive main: the
// process ends here without running static destructors under them.
[[noreturn]] void end_process(int status) {
  drovik::macos::sim::control::end_daemon_desktop();
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else, so that every later step can log.
  drovik::log::init();
  const std::vector<std::string> args(argv, argv + argc);
  auto parsed = drovik::main::parse_command_line(args, std::cout, std::cerr);
  if (auto* exit = std::get_if<drovik::main::ParseExit>(&parsed)) end_process(exit->status);
  const auto& command = std::get<drovik::main::Drovik>(parsed);

  // On Linux the daemon acts on a simulated desktop, described by a file when one is named.
  const bool daemon = !command.command || std::holds_alternative<drovik::main::Launch>(*command.command);
  if (daemon) {
    if (auto desktop = drovik::macos::sim::control::start_daemon_desktop(); !desktop) {
      std::fputs(fmt::format("simulated desktop: {}\n", desktop.error().text()).c_str(), stderr);
      end_process(1);
    }
  }

  const auto result = drovik::main::dispatch(command);
  if (!result) {
    std::fputs(fmt::format("Error: {}\n", drovik::util::debug_string(result.error())).c_str(), stderr);
    if (const auto hint = drovik::main::error_hint(command)) std::fputs(fmt::format("{}\n", *hint).c_str(), stderr);
    end_process(1);
  }
  end_process(*result);
}
