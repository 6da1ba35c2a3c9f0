#pragma once
// The dialog that tells the user how to grant the Accessibility permission (or reset it and
// grant it again), and the carrying out of the choice made in it.

#include <cstdint>
#include <string>
#include <string_view>

namespace drovik::accessibility_prompt {

// The user's choice; the values are the dialog's button order.
enum class AccessibilitySetupAction : std::uint8_t { Continue = 0, Reset = 1, NotNow = 2 };

// The permission's name in System Settings on a macOS major version: "Accessibility", renamed
// "Device Control and Data Access" in macOS 27.
std::string_view permission_name(std::uint32_t macos_major);

// The dialog's informative text for a permission name and the name the daemon is listed under.
std::string informative_text(std::string_view permission, std::string_view display_name);

// Shows the dialog modally (main thread only) and returns the choice; NotNow at once, without a
// dialog, when TESMOR_HOST is set (even empty): the host explains permissions itself.
AccessibilitySetupAction show_accessibility_setup();

// Carries out a choice: Continue asks the OS for trust with its prompt; Reset first resets the
// OS's Accessibility entry for the service label with tccutil (failures are only logged), then
// asks likewise; NotNow does nothing. Blocks until tccutil ends.
void handle_accessibility_setup_action(AccessibilitySetupAction action);

namespace detail {
// show_accessibility_setup for a given macOS major version.
AccessibilitySetupAction show_accessibility_setup(std::uint32_t macos_major);
}  // namespace detail

}  // namespace drovik::accessibility_prompt
