#pragma once
// What the process does with its parsed command line: the daemon's launch sequence, or the
// handler of another subcommand.

#include <initializer_list>

#include "errors/errors.h"
#include "events/sender.h"
#include "main/cli.h"

namespace drovik::main {

// Runs the parsed command and gives the exit status: 0, or 1 for a daemon whose set-up failed
// (already reported). An error becomes the "Error: {}" line and status 1.
Result<int> dispatch(const Drovik& command);

// Warns about legacy [options] keys of the TOML file in use, when no Lua script is; before
// install, uninstall, start, stop and restart. Never fails.
void maybe_warn_deprecated_options_for_service();

// Gives each of `signals`, in order, a handler that only counts the delivery (interrupted calls
// restart). When one cannot be installed, those installed before get their previous handlers
// back and the result is false.
bool install_signal_handlers(std::initializer_list<int> signals);

// SIGINT, SIGTERM and SIGHUP, then the detached thread "ctrl-c", which sends one Exit event
// through `events` per delivered signal, for the life of the process. Once per process; a
// failure ends the process.
void start_signal_thread(events::EventSender events);

}  // namespace drovik::main
