/*
 * Hands a handler at most one command per run while draining its reader completely. The oldest
 * waiting command goes first, and whatever else matches is queued behind it. With A waiting and B
 * and C arriving, A is returned and B and C wait.
 */
#include "ecs/command_inbox.h"

#include <utility>

#include "util/debug.h"

namespace drovik::ecs {

namespace {

void keep(CommandInbox& inbox, const types::commands::Command& command, const log::Target& target) {
  // At 64 waiting commands the newcomer is the one dropped; those already queued keep their
  // places.
  if (inbox.waiting.size() < CommandInbox::capacity) {
    inbox.waiting.push_back(command);
  } else {
    DROVIK_WARN(target, "dropping command {}: {} commands are waiting", util::debug_string(command),
                inbox.waiting.size());
  }
}

}  // namespace

bool waits_for_start_up(const types::commands::Command& command) {
  using types::commands::Command;
  return std::holds_alternative<Command::Window>(command.value) ||
         std::holds_alternative<Command::Mouse>(command.value);
}

std::optional<types::commands::Command> next_command(world::MessageReader<events::Event>& events, HandlerInbox& handler,
                                                     CommandMatcher matches, const log::Target& target) {
  CommandInbox& inbox = *handler.inbox;
  const auto may_run = [&](const types::commands::Command& command) {
    return !handler.starting || !waits_for_start_up(command);
  };
  std::optional<types::commands::Command> taken;
  // Only the front is tested, so during start-up a window command at the front also holds back a
  // later command that could run by itself.
  if (!inbox.waiting.empty() && may_run(inbox.waiting.front())) {
    taken = std::move(inbox.waiting.front());
    inbox.waiting.pop_front();
  }
  while (const events::Event* event = events.next()) {
    const auto* message = event->get_if<events::Event::Command>();
    if (!message || !matches(message->command)) continue;
    // Behind a command that waits, every later one waits too, so the order holds.
    if (!taken && inbox.waiting.empty() && may_run(message->command)) {
      taken = message->command;
    } else {
      keep(inbox, message->command, target);
    }
  }
  return taken;
}

}  // namespace drovik::ecs
