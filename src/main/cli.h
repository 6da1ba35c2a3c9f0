#pragma once
// The command line of the one `drovik` executable: what the process becomes (the daemon, a
// controller of the login agent and the app launcher, or a client of a running daemon).

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "errors/errors.h"
#include "types/script_state.h"

namespace drovik::main {

struct Launch {};
struct Install {};
struct Uninstall {};
struct Reinstall {};
struct InstallApp {};
struct UninstallApp {};
struct Start {};
struct Stop {};
struct Restart {};
struct Showmenu {};
// The command words, as given; possibly none.
struct SendCmd {
  std::vector<std::string> cmd;
};

// Position i stands for the i-th state query kind; `json` is accepted and never read.
struct QueryCmd {
  enum class Kind { State, VirtualWorkspaces, Active, OnScreen };
  Kind kind = Kind::State;
  bool json = false;
};
struct Query {
  QueryCmd cmd;
};
struct Subscribe {
  bool json = false;
};

struct StateCmd {
  struct Get {
    std::string key;
  };
  struct Set {
    std::string key;
    std::string value;
  };
  struct Remove {
    std::string key;
  };
  struct Cas {
    std::string key;
    std::string expected;
    std::string value;
  };
  std::variant<Get, Set, Remove, Cas> cmd;

  // The script-state request; InvalidInput when a value is not JSON ("-" is no value, and only
  // for the two values of cas). No daemon is contacted.
  Result<types::script_state::ScriptStateRequest> request() const;
};
struct State {
  StateCmd cmd;
};

// In the order help lists them.
using SubCmd = std::variant<Launch, Install, Uninstall, Reinstall, InstallApp, UninstallApp, Start, Stop, Restart,
                            Showmenu, SendCmd, Query, Subscribe, State>;

// The parsed command line; no subcommand means launch.
struct Drovik {
  std::optional<SubCmd> command;
};

// The parser ended the process's work itself: help or version written (status 0) or a usage
// error reported (status 2).
struct ParseExit {
  int status = 0;
};

// Parses the process arguments (argument 0 is the program path). Help and version go to `out`,
// usage errors and the help of `query` or `state` without a subcommand to `err`.
std::variant<Drovik, ParseExit> parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                                   std::ostream& err);

// A line to write after the "Error: {}" line of a failed command: for send-cmd words that are no
// command, where the command words are listed. None for every other failure.
std::optional<std::string> error_hint(const Drovik& command);

}  // namespace drovik::main
