/*
 * Binds the shared command picker to this subsystem's log target and unwraps window commands.
 */
#include "commands/dispatch.h"

#include <utility>

#include "log/log.h"
#include "util/debug.h"

namespace drovik::commands {

namespace {
constexpr log::Target kDispatchLog{"drovik::commands"};
}

std::optional<Command> next_command(HandlerEvents& events, HandlerInbox& inbox, CommandMatcher matches) {
  return ecs::next_command(events, inbox, matches, kDispatchLog);
}

// Any other kind of command makes std::get throw std::bad_variant_access.
const Operation& operation_of(const Command& command) { return std::get<Command::Window>(command.value).operation; }

}  // namespace drovik::commands
