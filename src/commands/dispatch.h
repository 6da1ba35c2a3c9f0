#pragma once
// How a command handler picks its own commands out of the frame's Event messages: every
// handler reads all messages through its own reader and carries out one of its commands per
// frame, in arrival order. Commands that arrive faster wait in the handler's own queue, up to
// a bound, so a script's burst or a fast key repeat is carried out one per frame, not lost.

#include <cstddef>
#include <deque>
#include <optional>
#include <variant>

#include "events/event.h"
#include "types/commands.h"
#include "world/system.h"

namespace drovik::commands {

using types::commands::Command;
using types::commands::Operation;

// The commands a handler has read but not yet carried out, oldest first (a handler's Local).
struct CommandInbox {
  static constexpr std::size_t capacity = 64;
  std::deque<Command> waiting;
};

// Whether a command is one the handler carries out.
using CommandMatcher = bool (*)(const Command&);

// The handler's command for this run: the oldest waiting one, else the first of its commands
// among the unread messages. Reads every unread message; its further commands join the inbox,
// and one that finds the inbox full is dropped with a warning. A command taken counts as
// carried out, whether or not it finds anything to act on.
std::optional<Command> next_command(world::MessageReader<events::Event>& events, CommandInbox& inbox,
                                    CommandMatcher matches);

// The same through the parameters a handler system takes.
inline std::optional<Command> next_command(world::MessageReader<events::Event>& events,
                                           world::Local<CommandInbox>& inbox, CommandMatcher matches) {
  return next_command(events, *inbox, matches);
}

// Matchers: the command alternatives (Command::Quit, ...) or window operations
// (Operation::Center, ...) a handler owns.
template <class... Alts>
bool is_command(const Command& command) {
  return (std::holds_alternative<Alts>(command.value) || ...);
}
template <class... Ops>
bool is_operation(const Command& command) {
  const auto* window = std::get_if<Command::Window>(&command.value);
  return window && (std::holds_alternative<Ops>(window->operation.value) || ...);
}

// The operation of a window command taken by a handler that owns only window operations.
const Operation& operation_of(const Command& command);

}  // namespace drovik::commands
