#pragma once
// How a command handler picks its own commands out of the frame's Event messages: every
// handler reads all messages through its own reader and carries out one of its commands per
// run, in arrival order. Commands that arrive faster wait in the handler's own queue, up to a
// bound, so a script's burst or a fast key repeat is carried out one per run, not lost.
// Commands read during start-up that act on windows wait in the same queue for its end.

#include <cstddef>
#include <deque>
#include <optional>
#include <variant>

#include "ecs/resources.h"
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

// Whether a command waits for the end of start-up: a window or pointer command would find the
// windows half found and not yet placed (no focus yet, rows the end of start-up lays out anew)
// and be spent on nothing. Quitting, restarting, printing the state, a script's binding and the
// menu bar's visibility need no window.
bool waits_for_start_up(const types::commands::Command& command);

// A handler's inbox as a parameter: its waiting commands, and whether start-up is under way
// (Initializing exists). A handler skipped while its resources are missing keeps both, as any
// system keeps its Local.
struct HandlerInbox {
  world::Local<CommandInbox> inbox;
  bool starting = false;

  using Parts = world::ParamTuple<world::Local<CommandInbox>, std::optional<world::Res<Initializing>>>;
  using State = Parts::State;
  static std::optional<HandlerInbox> fetch(world::FetchContext& cx, State& state) {
    auto parts = Parts::fetch(cx, state);
    if (!parts) return std::nullopt;
    auto& [inbox, initializing] = *parts;
    return HandlerInbox{inbox, initializing.has_value()};
  }
  // Waiting commands are work for every run, so the first run after start-up carries them out.
  static bool has_input(world::World& world, State& state, world::Tick last_run) {
    return Parts::has_input(world, state, last_run);
  }
};

// Whether a command is one the handler carries out.
using CommandMatcher = bool (*)(const types::commands::Command&);

// The handler's command for this run: the oldest waiting one, else the first of its commands
// among the unread messages. Reads every unread message; its further commands join the inbox,
// and one that finds the inbox full is dropped with a warning to `target`. A command taken
// counts as carried out, whether or not it finds anything to act on. While start-up is under
// way, a command that waits for its end is kept rather than taken, and so are the commands
// after it: they are carried out in their order once start-up has placed the windows.
std::optional<types::commands::Command> next_command(world::MessageReader<events::Event>& events, HandlerInbox& inbox,
                                                     CommandMatcher matches, const log::Target& target);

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
