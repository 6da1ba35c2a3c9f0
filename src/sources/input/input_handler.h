#pragma once
// The program's global input tap. It sits at the head of the HID event stream, sees every
// tapped click, pointer move, drag, key press, wheel movement and trackpad gesture before any
// application does, turns them into world events, and decides event by event whether the
// applications get it. Key presses are matched against the focused window's pass-through keys,
// then the Lua script's keys, then the configured bindings: a matched key becomes a command and
// is swallowed. Pointer events always go on. Everything here runs on the main thread, inside
// the run-loop pump, where the tap's callback fires.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "config/config.h"
#include "errors/errors.h"
#include "events/sender.h"
#include "macos/cg_event.h"
#include "macos/corefoundation.h"
#include "platform/clock.h"
#include "platform/input/tap_health.h"
#include "platform/modifiers.h"
#include "sources/guard.h"
#include "sources/input/swipe.h"
#include "types/commands.h"

namespace drovik::platform::input {

// The event types the tap asks for: left and right buttons down and up, pointer moves, left
// and right drags, key presses, the wheel and trackpad gestures.
inline constexpr macos::cg::EventMask kTapMask = 0x204004fe;

// The device-dependent bits of an event's low 16 flag bits: one for each side of each modifier
// key.
inline constexpr std::array<std::pair<std::uint64_t, Modifiers>, 8> kSidedModifierBits = {{
    {0x1, Modifiers::LCTRL},
    {0x2, Modifiers::LSHIFT},
    {0x4, Modifiers::RSHIFT},
    {0x8, Modifiers::LCMD},
    {0x10, Modifiers::RCMD},
    {0x20, Modifiers::LALT},
    {0x40, Modifiers::RALT},
    {0x2000, Modifiers::RCTRL},
}};

// The held modifier keys of an event's flags, left and right apart. Flags of exactly the
// function key and the non-coalesced bit give FN; otherwise FN is never reported.
Modifiers get_modifiers(std::uint64_t flags);

// The activity name of a fired command: the operation's name for a window command, "script"
// for a Lua binding, "mouse_to_next_display" for a pointer move; none for the others.
std::optional<std::string_view> command_activity_name(const types::commands::Command& command);

class InputHandler final : public TapOwner {
 public:
  // Lives in its heap box: the tap carries its address. Use start().
  InputHandler(events::EventSender events, config::Config config);
  ~InputHandler() override;
  InputHandler(const InputHandler&) = delete;
  InputHandler& operator=(const InputHandler&) = delete;

  // Makes the handler and installs its tap. The guard's closure logs "Unregistering
  // event_handler", uninstalls the tap and frees the handler. Fails as install_tap does.
  static Result<Guard<InputHandler>> start(events::EventSender events, config::Config config);

  // Creates the tap and adds its source to the main run loop in the common modes, replacing any
  // previous tap. PermissionDenied when the tap or its source cannot be made.
  Result<void> install_tap();
  // Removes the source and, when the port is still valid, disables the tap and invalidates it.
  void uninstall_tap();
  // Uninstalls, then installs: Rebuilt, or Failed when the new tap cannot be made.
  TapHealth rebuild_tap();
  TapHealth ensure_tap_alive() override;

  // The tap's C entry point: returns the event to pass it on, null to swallow it.
  static macos::cg::EventRef callback(macos::cg::EventTapProxy proxy, macos::cg::EventType type,
                                      macos::cg::EventRef event, void* user_info);
  // True: swallow the event.
  bool input_handler(macos::cg::EventType type, const macos::cg::EventObject* event);
  bool handle_keypress(const macos::cg::EventObject* event);
  bool handle_swipe(const macos::cg::EventObject* event);
  bool handle_scroll(const macos::cg::EventObject* event);

  // The installed tap's port; null when there is none.
  const macos::cf::MachPort& tap() const { return tap_; }

 private:
  // Sends and ignores a failure (the world is going away).
  void send(events::Event event) const;

  std::optional<events::EventSender> events_;
  std::optional<std::pair<Instant, types::commands::Direction>> last_step_;
  SwipeAccumulator<macos::cf::Value> swipes_;
  std::optional<Instant> last_gesture_;
  config::Config config_;
  macos::cf::MachPort tap_;
  macos::cf::RunLoopSource source_;
  bool paging_warned_ = false;
};

}  // namespace drovik::platform::input
