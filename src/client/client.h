#pragma once
// The client of a running daemon: hands it a command, asks for a state document, reads or
// writes the script-state store, or follows the stream of state events. Every answer and event
// is printed as one compact JSON line whose objects list their keys in ascending byte order.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/errors.h"
#include "macos/mach.h"
#include "types/script_state.h"
#include "types/script_value.h"
#include "types/state.h"
#include "types/wire.h"

namespace drovik::client {

struct ClientAction {
  struct SendCommand {
    std::vector<std::string> words;
  };
  struct Query {
    types::state::StateQueryKind kind{};
  };
  struct ScriptState {
    types::script_state::ScriptStateRequest request;
  };
  struct Subscribe {};

  std::variant<SendCommand, Query, ScriptState, Subscribe> value;
};

// One command-line argument read as JSON: InvalidInput "{} is not JSON: {}" when it is not.
Result<types::script_value::ScriptValue> json_argument(std::string_view text);

// How long a query or a script-state request waits for its answer before it gives up: a daemon
// that cannot take the connection (out of descriptors) or never answers must not hold the
// command line for ever.
inline constexpr std::uint32_t kAnswerLimitMs = 10'000;
// The Mach layer's look-up waits as long for the daemon to take the connection.
static_assert(macos::mach::sim::kLookUpLimitMs == kAnswerLimitMs);

// The daemon's service send right: "drovik is not running" when nobody holds the name; the
// look-up gives up as an answer does when the daemon takes no connection within the limit.
Result<macos::mach::mach_port_t> connect();

// Performs the action to completion on the calling thread, printing to `out`.
Result<void> run(const ClientAction& action, std::FILE* out = stdout);

Result<void> send_command(const std::vector<std::string>& words);
// The output line of a query, without its line feed.
Result<std::string> query(types::state::StateQueryKind kind);
// The output line of a script-state request, without its line feed.
Result<std::string> script_state(const types::script_state::ScriptStateRequest& request);
// Prints one line per event to `out` until the daemon's side goes away or `out` fails.
Result<void> subscribe(std::FILE* out);

}  // namespace drovik::client
