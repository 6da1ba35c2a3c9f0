#include "ecs/command_inbox.h"

#include <utility>

#include "util/debug.h"

namespace drovik::ecs {

std::optional<types::commands::Command> next_command(world::MessageReader<events::Event>& events,
                                                     CommandInbox& inbox, CommandMatcher matches,
                                                     const log::Target& target) {
  std::optional<types::commands::Command> taken;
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
      DROVIK_WARN(target, "dropping command {}: {} commands are waiting", util::debug_string(message->command),
                  inbox.waiting.size());
    }
  }
  return taken;
}

}  // namespace drovik::ecs
