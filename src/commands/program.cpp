/*
 * Carries out the quit, restart and print-state commands. Each handler first asks next_command for
 * a command of its own kind and returns at once if there is none. Quit goes through the window
 * manager, restart starts this executable again with an argument, and print-state only reads the
 * world and writes to the log. The state dump goes from displays to their strips to the windows in
 * them, then lists the windows that were not reached that way.
 */
#include "commands/program.h"

#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "macos/system.h"
#include "util/debug.h"
#include "util/task_pool.h"

namespace drovik::commands {

namespace {

constexpr log::Target kProgramLog{"drovik::commands"};
constexpr std::size_t kTitleLimit = 70;

// The text cut after its first `limit` Unicode scalar values.
std::string first_chars(const std::string& text, std::size_t limit) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the cut falls
  // before a character's first byte and never inside it. With limit 2, "aéb" counts a and é, skips
  // é's second byte and cuts at b, keeping three bytes. A text within the limit comes back whole.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == limit) return text.substr(0, i);
  }
  return text;
}

// A failed read becomes an empty field, so one unreadable attribute does not cost the whole line.
std::string or_empty(const Result<std::string>& value) { return value ? *value : std::string(); }

std::string window_line(const manager::windows::Window& window, world::Entity entity, world::Entity parent,
                        std::optional<ecs::Unmanaged> unmanaged, bool focused, const PrintApplications& applications) {
  const manager::IRect frame = window->frame();
  // Stays empty when the parent has no entry among the applications or the application has no
  // bundle id.
  std::string bundle;
  if (const auto application = applications.get(parent))
    bundle = std::get<0>(*application).get()->bundle_id().value_or("");
  // The focus and unmanaged parts bring their own leading comma, so leaving them out leaves no gap
  // in the line.
  return fmt::format("\tid: {}, {}, {}:{}, {}x{}{}{}, bundle: {}, role: {}, subrole: {}, title: '{}'", window->id(),
                     entity, frame.min.x, frame.min.y, frame.width(), frame.height(),
                     focused ? ", focused" : "", unmanaged ? ", " + util::debug_string(*unmanaged) : std::string(),
                     bundle, or_empty(window->role()), or_empty(window->subrole()),
                     first_chars(or_empty(window->title()), kTitleLimit));
}

}  // namespace

void command_quit_handler(HandlerEvents events, HandlerInbox inbox, world::Res<manager::WindowManager> window_manager) {
  if (!next_command(events, inbox, is_command<Command::Quit>)) return;
  DROVIK_DEBUG(kProgramLog, "command_quit_handler");
  // A closed channel means the world is ending anyway.
  (void)window_manager.get()->quit();
}

void command_restart_handler(HandlerEvents events, HandlerInbox inbox) {
  if (!next_command(events, inbox, is_command<Command::Restart>)) return;
  DROVIK_DEBUG(kProgramLog, "command_restart_handler");
  // The handler only launches the program with "restart" and does not end the running process
  // itself. If the path or the launch fails, the error is logged and this process carries on.
  auto program = macos::system::executable_path();
  if (!program) {
    DROVIK_ERROR(kProgramLog, "failed to restart service: {}", program.error().text());
    return;
  }
  static const std::array<std::string, 1> kArgs{"restart"};
  if (auto started = macos::system::spawn_detached(*program, kArgs); !started)
    DROVIK_ERROR(kProgramLog, "failed to restart service: {}", started.error().text());
}

void print_internal_state_handler(HandlerEvents events, HandlerInbox inbox, PrintDisplays displays, PrintStrips strips,
                                  PrintWindows windows, PrintFocused focused, PrintApplications applications) {
  if (!next_command(events, inbox, is_command<Command::PrintState>)) return;
  DROVIK_DEBUG(kProgramLog, "print_internal_state_handler");
  // Only an unambiguous focus is shown.
  const auto single = focused.single();
  // When empty, it equals no entity in line_of, so no window is marked as focused.
  const std::optional<world::Entity> focused_entity =
      single ? std::optional<world::Entity>(std::get<0>(*single)) : std::nullopt;

  // Gives none for an entity that the windows query does not match, which lets the strip loop pass
  // over a member that has no window data.
  auto line_of = [&](world::Entity entity) -> std::optional<std::string> {
    const auto item = windows.get(entity);
    if (!item) return std::nullopt;
    const auto& [e, window, parent, unmanaged] = *item;
    return window_line(window.get(), e, parent->get(), unmanaged ? std::optional(unmanaged->get()) : std::nullopt,
                       focused_entity == e, applications);
  };

  // Windows already printed under a display. It is filled only once a line was really built, and
  // the last loop uses it to print each remaining window without repeating these.
  std::unordered_set<world::Entity> listed;
  for (const auto& [display_entity, display, active_display] : displays) {
    for (const auto& [strip_entity, strip, parent, active, selected] : strips) {
      // Every strip is tested against every display, which groups the output by display. A strip
      // with no parent, or whose parent is not among the displays, is never printed here, so its
      // windows appear under "Remaining" instead.
      if (!parent || parent->get().get() != display_entity) continue;
      std::vector<std::string> lines;
      for (const world::Entity window : strip->all_windows()) {
        auto line = line_of(window);
        if (!line) continue;
        listed.insert(window);
        lines.push_back(std::move(*line));
      }
      // Logged once for each strip, even when it has no window lines, so empty workspaces show up
      // too.
      DROVIK_INFO(kProgramLog, "Display {}{}, workspace id {} ({}){}{}: {}:\n{}", display->id,
                  active_display ? ", active" : "", strip->id, strip_entity, active ? ", active" : "",
                  selected ? ", selected" : "", ecs::layout::display_text(strip.get()), fmt::join(lines, "\n"));
    }
  }
  std::vector<std::string> remaining;
  // Catches windows that no printed strip holds, such as floating ones outside the strips.
  for (const auto& [entity, window, parent, unmanaged] : windows) {
    if (listed.contains(entity)) continue;
    if (auto line = line_of(entity)) remaining.push_back(std::move(*line));
  }
  DROVIK_INFO(kProgramLog, "Remaining:\n{}", fmt::join(remaining, "\n"));
  DROVIK_INFO(kProgramLog, "Running with {} threads", static_cast<std::uint64_t>(util::compute_pool().threads()));
}

}  // namespace drovik::commands
