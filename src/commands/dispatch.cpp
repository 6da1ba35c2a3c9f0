#include "commands/dispatch.h"

#include <utility>

#include "log/log.h"
#include "util/debug.h"

namespace drovik::commands {

namespace {
constexpr log::Target kLog{"drovik::commands"};
}

std::optional<Command> next_command(world::MessageReader<events::Event>& events, CommandInbox& inbox,
                                    CommandMatcher matches) {
  std::optional<Command> taken;
  if (!inbox.waiting.empty()) {
    taken = std::move(inbox.waiting.front());
    inbox.waiting.pop_front();
  }
  while (const events::Event* event = events.next()) {
    const auto* message = event->get_if<events::Event::Command>();
    if (!message || !matches(message->command)) continue;
    if (!taken) {
      taken = message->command;
    } else if (inbox.waiting.size() < CommandInbox::capacity) {
      inbox.waiting.push_back(message->command);
    } else {
      DROVIK_WARN(kLog, "dropping command {}: {} commands are waiting", util::debug_string(message->command),
                  inbox.waiting.size());
    }
  }
  return taken;
}

const Operation& operation_of(const Command& command) { return std::get<Command::Window>(command.value).operation; }

}  // namespace drovik::commands
