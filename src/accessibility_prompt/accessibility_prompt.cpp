/*
 * Puts a modal alert about a macOS permission before the user and acts on the button pressed. The
 * public show call looks up the macOS major version and hands it to the overload in detail, which
 * picks the wording and the activation call by it and turns the button into an action. The caller
 * passes that action to the handler, which may run tccutil before it asks the OS for trust.
 * Nothing is kept between the two calls.
 */
#include "accessibility_prompt/accessibility_prompt.h"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "macos/appkit.h"
#include "macos/system.h"
#include "manager/window_manager_os.h"
#include "platform/program.h"
#include "platform/version.h"
#include "types/wire.h"
#include "util/utf8.h"

namespace drovik::accessibility_prompt {
namespace {

constexpr log::Target kAccessibilityPromptLog{"drovik::accessibility_prompt"};

constexpr std::string_view kContinue = "Continue";
constexpr std::string_view kReset = "Reset Permission & Retry";
constexpr std::string_view kNotNow = "Not Now";

// The name the daemon is listed under in System Settings.
std::string display_name() {
  // Without a path the bare name has to do. The path is only shown, so bytes that are not UTF-8
  // may be decoded lossily.
  auto path = macos::system::executable_path();
  if (!path) return "Tesmor";
  return fmt::format("Tesmor ({})", util::decode_utf8_lossy(*path));
}

}  // namespace

std::string_view permission_name(std::uint32_t macos_major) {
  return macos_major >= 27 ? "Device Control and Data Access" : "Accessibility";
}

std::string informative_text(std::string_view permission, std::string_view display_name) {
  // The arguments are numbered because the permission name appears twice, and the button is quoted
  // from kReset so that the text and the button title cannot drift apart.
  return fmt::format(
      "Tesmor needs {0} permission to move, resize, and arrange windows.\n"
      "\n"
      "In System Settings, open Privacy & Security \u2192 {0}, then turn on {1}.\n"
      "\n"
      "If Tesmor is already enabled after an update, its code signature changed: click \"{2}\" (or remove the "
      "old entry with the \u2013 button and add Tesmor again with the + button).",
      permission, display_name, kReset);
}

namespace detail {

AccessibilitySetupAction show_accessibility_setup(std::uint32_t macos_major) {
  // The handler does nothing on NotNow, so passing this result on raises no OS prompt either.
  if (std::getenv("TESMOR_HOST") != nullptr) return AccessibilitySetupAction::NotNow;

  const macos::appkit::Application app = macos::appkit::Application::shared();
  // The plain activate call exists only from macOS 14 on; earlier systems need the older one.
  if (macos_major < 14) app.activate_ignoring_other_apps(true);
  else app.activate();

  const macos::appkit::Alert alert;
  alert.set_message_text("Allow Tesmor to Control Windows");
  alert.set_informative_text(informative_text(permission_name(macos_major), display_name()));
  // The order of adding decides the return code: the first title answers as
  // alert_first_button_return, the second as the next code. Reordering this list means reordering
  // the switch below.
  for (const std::string_view title : {kContinue, kReset, kNotNow}) alert.add_button_with_title(title);
  switch (alert.run_modal()) {
    case macos::appkit::alert_first_button_return: return AccessibilitySetupAction::Continue;
    case macos::appkit::alert_second_button_return: return AccessibilitySetupAction::Reset;
    // Covers the third button and whatever else can end the modal session.
    default: return AccessibilitySetupAction::NotNow;
  }
}

}  // namespace detail

AccessibilitySetupAction show_accessibility_setup() {
  return detail::show_accessibility_setup(platform::macos_major_version());
}

void handle_accessibility_setup_action(AccessibilitySetupAction action) {
  switch (action) {
    case AccessibilitySetupAction::NotNow: return;
    case AccessibilitySetupAction::Continue: break;
    case AccessibilitySetupAction::Reset: {
      // The entry keeps its old name on every macOS version, whatever the dialog calls it.
      const std::vector<std::string> args{"reset", "Accessibility", std::string(types::wire::kServiceLabel)};
      auto ran = macos::system::run_program("/usr/bin/tccutil", args);
      if (!ran) {
        DROVIK_WARN(kAccessibilityPromptLog, "unable to run tccutil to reset Accessibility entry").kv_display("error", ran.error().text());
      } else if (ran->status.success()) {
        DROVIK_INFO(kAccessibilityPromptLog, "reset TCC Accessibility entry").kv("bundle_id", types::wire::kServiceLabel);
      } else {
        DROVIK_WARN(kAccessibilityPromptLog, "tccutil reset Accessibility failed")
            .kv("status", platform::exit_status_text(ran->status))
            .kv("stderr", platform::output_text(ran->error_output));
      }
      break;
    }
  }
  // Reached by Continue and by Reset, even when tccutil failed. It comes after the reset, so that
  // the request is made against the cleared entry.
  manager::request_ax_privilege();
}

}  // namespace drovik::accessibility_prompt
