#pragma once
// How a command handler picks its own commands out of the frame's Event messages: every
// handler reads all messages through its own reader and carries out one of its commands per
// frame, in arrival order. Commands that arrive faster wait in the handler's own queue, up to
// a bound, so a script's burst or a fast key repeat is carried out one per frame, not lost.
// Those sent during start-up that act on windows wait there for its end.

#include <optional>

#include "ecs/command_inbox.h"
#include "events/event.h"
#include "types/commands.h"
#include "world/system.h"

namespace drovik::commands {

using types::commands::Command;
using types::commands::Operation;

using ecs::CommandInbox;
using ecs::CommandMatcher;

// The two parameters every handler opens with: the frame's Event messages, read through the
// handler's own reader, and its queue of commands that wait (with whether start-up lasts).
using HandlerEvents = world::MessageReader<events::Event>;
using ecs::HandlerInbox;

// The handler's command for this run (ecs::next_command), with the warning of a full inbox
// logged for the command subsystem.
std::optional<Command> next_command(HandlerEvents& events, HandlerInbox& inbox, CommandMatcher matches);

using ecs::is_command;
using ecs::is_operation;

// The operation of a window command taken by a handler that owns only window operations.
const Operation& operation_of(const Command& command);

}  // namespace drovik::commands
