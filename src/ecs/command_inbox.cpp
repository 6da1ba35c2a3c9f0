#include "ecs/command_inbox.h"

#include <utility>

#include "util/debug.h"

namespace drovik::ecs {

namespace {

void keep(CommandInbox& inbox, const types::commands::Command& command, const log::Target& target) {
  if (inbox.waiting.size() < CommandInbox::capacity) {
    inbox.waiting.push_back(command);
  } else {
    DROVIK_WARN(target, "dropping command {}: {} commands are waiting", util::debug_string(command),
                inbox.waiting.size());
  }
}

}  // namespace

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
    } else {
      keep(inbox, message->command, target);
    }
  }
  return taken;
}

void hold_commands(world::MessageReader<events::Event>& events, CommandInbox& inbox, CommandMatcher matches,
                   const log::Target& target) {
  while (const events::Event* event = events.next()) {
    const auto* message = event->get_if<events::Event::Command>();
    if (message && matches(message->command)) keep(inbox, message->command, target);
  }
}

}  // namespace drovik::ecs
