#pragma once
// How a command handler picks its own commands out of the frame's Event messages: every
// handler reads all messages through its own reader and carries out one of its commands per
// run, in arrival order. Commands that arrive faster wait in the handler's own queue, up to a
// bound, so a script's burst or a fast key repeat is carried out one per run, not lost.

#include <cstddef>
#include <deque>
#include <optional>
#include <variant>

#include "events/event.h"
#include "log/log.h"
#include "types/commands.h"
#include "world/system.h"

namespace drovik::ecs {

// The commands a handler has read but not yet carried out, oldest first (a handler's Local).
struct CommandInbox {
  static constexpr std::size_t capacity = 64;
  std::deque<types::commands::Command> waiting;
  // Waiting commands are work for the next run even when no message arrives.
  bool has_input() const { return !waiting.empty(); }
};

// Whether a command is one the handler carries out.
using CommandMatcher = bool (*)(const types::commands::Command&);

// The handler's command for this run: the oldest waiting one, else the first of its commands
// among the unread messages. Reads every unread message; its further commands join the inbox,
// and one that finds the inbox full is dropped with a warning to `target`. A command taken
// counts as carried out, whether or not it finds anything to act on.
std::optional<types::commands::Command> next_command(world::MessageReader<events::Event>& events,
                                                     CommandInbox& inbox, CommandMatcher matches,
                                                     const log::Target& target);

// Reads every unread message and keeps the handler's commands among them in the inbox, taking
// none: for a handler whose commands must wait (for the end of start-up) rather than be lost
// once the messages are gone. One that finds the inbox full is dropped with a warning.
void hold_commands(world::MessageReader<events::Event>& events, CommandInbox& inbox, CommandMatcher matches,
                   const log::Target& target);

// Matchers: the command alternatives (Command::Quit, ...) or window operations
// (Operation::Center, ...) a handler owns.
template <class... Alts>
bool is_command(const types::commands::Command& command) {
  return (std::holds_alternative<Alts>(command.value) || ...);
}
template <class... Ops>
bool is_operation(const types::commands::Command& command) {
  const auto* window = std::get_if<types::commands::Command::Window>(&command.value);
  return window && (std::holds_alternative<Ops>(window->operation.value) || ...);
}

}  // namespace drovik::ecs
