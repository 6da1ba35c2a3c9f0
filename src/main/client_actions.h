#pragma once
// The subcommands that talk to a running daemon: showmenu, send-cmd, query, subscribe, state.

#include "errors/errors.h"
#include "main/cli.h"

namespace drovik::main {

// Runs a client subcommand; a state value that is not JSON fails before any contact.
Result<void> run_client(const SubCmd& command);

}  // namespace drovik::main
