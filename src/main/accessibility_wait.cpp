/*
 * Holds the program in a loop until the process is trusted for accessibility or something ends the
 * wait. A status item with a small menu is set up first, unless the environment rules it out, then
 * the setup prompt runs and its choice is handled. After that each turn pumps the Cocoa event
 * loop, checks trust and drains the event channel. The menu and the callbacks hold senders for one
 * channel, whose receiver the loop reads.
 */
#include "main/accessibility_wait.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "accessibility_prompt/accessibility_prompt.h"
#include "log/log.h"
#include "macos/accessibility.h"
#include "macos/appkit.h"
#include "menubar/manager.h"
#include "platform/version.h"
#include "sources/callbacks.h"

namespace drovik::main {

namespace {

constexpr log::Target kAccessibilityWaitLog{"drovik"};
constexpr std::string_view kMark = "!";

namespace appkit = macos::appkit;
using menubar::MenuBarContent;
using menubar::MenuBarManager;

// The permission menu in place of the world's, and the "!" as the item's image.
void show_permission_menu(MenuBarManager& manager, std::string_view permission) {
  const appkit::Menu& menu = manager.menu();
  const auto& target = manager.action_target();
  const auto separator = [&] { menu.add_item(appkit::MenuItem::separator()); };
  menu.remove_all_items();
  MenuBarManager::add_item(menu, target, fmt::format("Drovik \u2014 {} Required", permission), std::nullopt)
      .set_enabled(false);
  MenuBarManager::add_item(menu, target, "Grant access; Drovik will start automatically", std::nullopt)
      .set_enabled(false);
  separator();
  MenuBarManager::add_item(menu, target, "Show Setup Instructions\u2026", "showAccessibilityInstructions:");
  MenuBarManager::add_item(menu, target, fmt::format("Open {} Settings\u2026", permission),
                           "openAccessibilitySettings:");
  MenuBarManager::add_item(menu, target, "Reset Permission & Retry\u2026", "resetAccessibilityPermission:");
  separator();
  MenuBarManager::add_item(menu, target, "Quit Drovik", "quitDrovik:");

  // The menu above is rebuilt on each call, but the image is drawn only when the manager's
  // recorded content differs from the mark.
  const MenuBarContent mark{MenuBarContent::Text{std::string(kMark)}};
  if (manager.content() == mark) return;
  const appkit::View label = appkit::View::label_with_string(kMark);
  // Size 0 asks AppKit for the default menu bar size. The font comes before the fitting size,
  // which depends on it.
  label.set_font(appkit::Font::menu_bar_font_of_size(0));
  label.set_frame_size(label.fitting_size());
  const macos::cg::Size size = label.frame().size;
  // Without the image the item still works; the wait does not depend on it.
  const std::optional<appkit::Image> image =
      MenuBarManager::content_image(manager.status_item(), label, size.width, size.height);
  // The content is recorded only after a successful install, so a later call tries again instead
  // of returning early above.
  if (MenuBarManager::install(manager.status_item(), image)) manager.content() = mark;
}

// Of the commands only Quit counts; a Restart, for example, yields false and is dropped by the
// caller.
bool ends_the_wait(const events::Event& event) {
  if (event.is<events::Event::Exit>()) return true;
  const auto* command = event.get_if<events::Event::Command>();
  return command != nullptr && std::holds_alternative<types::commands::Command::Quit>(command->command.value);
}

}  // namespace

namespace detail {

bool wait_for_accessibility(events::EventSender sender, events::EventReceiver& events, std::uint32_t macos_major) {
  const std::string_view permission = accessibility_prompt::permission_name(macos_major);
  // Takes a copy of the sender, so it must come before the move into the status item below.
  platform::PlatformCallbacks callbacks = platform::PlatformCallbacks::create(sender);
  std::optional<MenuBarManager> status;
  if (std::getenv("TESMOR_HOST") == nullptr) {
    status.emplace(std::move(sender), true);
    show_permission_menu(*status, permission);
  }

  const auto choice = accessibility_prompt::detail::show_accessibility_setup(macos_major);
  accessibility_prompt::handle_accessibility_setup_action(choice);
  DROVIK_WARN(kAccessibilityWaitLog,
              "{} permission is required. Drovik will remain in the menu bar and start automatically once access is "
              "granted.",
              permission);

  const bool trusted = [&] {
    for (;;) {
      callbacks.pump_cocoa_event_loop(1.0);
      // Trust is tested before the queue: if access is granted while a Quit is queued, the result
      // is true and the Quit stays in the channel.
      if (macos::ax::is_process_trusted()) return true;
      // Everything queued by now is taken, so a quit behind other events is acted on at once.
      for (;;) {
        auto event = events.try_recv();
        if (!event) {
          // Any other error means nothing is queued now, so control goes back to pumping.
          if (event.error() == util::RecvError::Closed) return false;
          break;
        }
        if (ends_the_wait(*event)) return false;
        DROVIK_WARN(kAccessibilityWaitLog, "ignoring event while waiting for permission")
            .kv("event", *event)
            .kv("pane", permission);
      }
    }
  }();
  // The status item leaves the menu bar before the run-loop owner goes.
  status.reset();
  return trusted;
}

}  // namespace detail

bool wait_for_accessibility(events::EventSender sender, events::EventReceiver& events) {
  return detail::wait_for_accessibility(std::move(sender), events, platform::macos_major_version());
}

}  // namespace drovik::main
