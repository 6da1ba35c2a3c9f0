/*
 * Runs the event tap and decides for each event whether applications still get it. Starting builds
 * the handler on the heap and installs a tap carrying its address; the static callback turns that
 * address back into the object, which sorts events by type: pointer events are sent and passed on,
 * key presses are matched against bindings, wheel and gesture events go to their own handlers. The
 * tap port and its run-loop source are set and cleared together. A failed pointer send drops the
 * sender, after which the tap still runs but swallows nothing.
 */
#include "sources/input/input_handler.h"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "activity/activity.h"
#include "log/log.h"
#include "platform/input/key_lists.h"

namespace drovik::platform::input {

namespace cg = macos::cg;
namespace cf = macos::cf;
using types::commands::Command;

namespace {

constexpr log::Target kInputHandlerLog{"drovik::platform::input"};

// The function key with the non-coalesced bit, nothing else.
constexpr std::uint64_t kFunctionKeyAlone = cg::event_flag_mask_secondary_fn | cg::event_flag_mask_non_coalesced;

bool is_pointer(cg::EventType type) {
  switch (type) {
    case cg::EventType::LeftMouseDown:
    case cg::EventType::RightMouseDown:
    case cg::EventType::LeftMouseUp:
    case cg::EventType::RightMouseUp:
    case cg::EventType::MouseMoved:
    case cg::EventType::LeftMouseDragged:
    case cg::EventType::RightMouseDragged: return true;
    default: return false;
  }
}

events::Event pointer_event(cg::EventType type, cg::Point point, Modifiers modifiers) {
  switch (type) {
    case cg::EventType::LeftMouseDown:
    case cg::EventType::RightMouseDown: return events::Event::MouseDown{point, modifiers};
    case cg::EventType::LeftMouseUp:
    case cg::EventType::RightMouseUp: return events::Event::MouseUp{point, modifiers};
    case cg::EventType::MouseMoved: return events::Event::MouseMoved{point, modifiers};
    // Only the two drags get here, as the caller checks is_pointer first. A type added there needs
    // its own case here, or it is reported as a drag.
    default: return events::Event::MouseDragged{point, modifiers};
  }
}

// The script's first chord for the key, else the configured binding's command.
std::optional<Command> script_or_configured(const config::Config& config, std::uint8_t key_code, Modifiers held) {
  // The shared pointer keeps this list alive for the whole loop. The first match in list order
  // wins, and it hides a configured binding for the same chord.
  const std::shared_ptr<const LuaKeybindList> script = lua_keybinds();
  for (const LuaKeybind& key : *script)
    if (key.key_code == key_code && key.modifiers.satisfied_by(held)) {
      std::optional<Command> command(std::in_place);
      command->value.emplace<Command::Lua>(Command::Lua{key.bind_id});
      return command;
    }
  return config.find_keybind(key_code, held);
}

}  // namespace

Modifiers get_modifiers(std::uint64_t flags) {
  // An equality, not a bit test: with left command also held (0x8 added) this branch is skipped
  // and the result is LCMD alone.
  if (flags == kFunctionKeyAlone) {
    DROVIK_DEBUG(kInputHandlerLog, "event flags {:x}", flags);
    return Modifiers::FN;
  }
  Modifiers held;
  // Bits outside the table are ignored, so flags whose low 16 bits are 0x9 give LCTRL and LCMD.
  for (const auto& [bit, modifier] : kSidedModifierBits)
    if ((flags & bit) != 0) held |= modifier;
  return held;
}

std::optional<std::string_view> command_activity_name(const Command& command) {
  if (const auto* window = std::get_if<Command::Window>(&command.value)) return window->operation.name();
  if (std::holds_alternative<Command::Lua>(command.value)) return "script";
  if (std::holds_alternative<Command::Mouse>(command.value)) return "mouse_to_next_display";
  return std::nullopt;
}

InputHandler::InputHandler(events::EventSender events, config::Config config)
    : events_(std::move(events)), config_(std::move(config)) {}

// A handler freed without its guard's closure still leaves no tap pointing at it.
InputHandler::~InputHandler() { uninstall_tap(); }

Result<Guard<InputHandler>> InputHandler::start(events::EventSender events, config::Config config) {
  auto handler = std::make_unique<InputHandler>(std::move(events), std::move(config));
  // The handler is freed on this path; its destructor finds no tap to remove.
  if (Result<void> installed = handler->install_tap(); !installed) return std::unexpected(installed.error());
  return Guard<InputHandler>(std::move(handler), [](std::unique_ptr<InputHandler> h) {
    DROVIK_INFO(kInputHandlerLog, "Unregistering event_handler");
    h->uninstall_tap();
  });
}

Result<void> InputHandler::install_tap() {
  constexpr std::string_view path = "drovik::platform::input::InputHandler::install_tap";
  // The default option, unlike a listen-only tap, lets the callback drop an event by returning
  // null. `this` is stored as a raw address, so the handler must not move while the tap exists.
  cf::MachPort tap = cg::event_tap_create(cg::EventTapLocation::Hid, cg::EventTapPlacement::HeadInsert,
                                          cg::EventTapOptions::Default, kTapMask, &InputHandler::callback, this);
  if (!tap) return std::unexpected(Error::permission_denied(fmt::format("{}: Can not create EventTap.", path)));
  cf::RunLoopSource source = cf::mach_port_create_run_loop_source(tap, 0);
  const cf::RunLoop main = cf::run_loop_get_main();
  if (!source || !main) {
    // Released without a source, the tap can never call back.
    cf::mach_port_invalidate(tap);
    return std::unexpected(Error::permission_denied(fmt::format("{}: Unable to create run loop source", path)));
  }
  // The common modes keep the tap served while the run loop is in a tracking mode, such as during
  // a menu or a window resize.
  cf::run_loop_add_source(main, source, cf::run_loop_common_modes);
  // The old tap goes only once the new one is complete, so a failed install leaves the old one in
  // place. On a first install this does nothing.
  uninstall_tap();
  tap_ = std::move(tap);
  source_ = std::move(source);
  return {};
}

void InputHandler::uninstall_tap() {
  // Taking the members out first leaves them null, so a second call does nothing. That matters
  // because the guard's closure uninstalls and the destructor then does so again.
  if (cf::RunLoopSource source = std::exchange(source_, {})) {
    cf::run_loop_remove_source(cf::run_loop_get_main(), source, cf::run_loop_common_modes);
  }
  if (cf::MachPort tap = std::exchange(tap_, {}); tap && cf::mach_port_is_valid(tap)) {
    cg::event_tap_enable(tap, false);
    cf::mach_port_invalidate(tap);
  }
}

TapHealth InputHandler::rebuild_tap() {
  // Uninstalling first means a failed rebuild leaves no tap at all; the next ensure_tap_alive sees
  // the null port and tries again.
  uninstall_tap();
  if (Result<void> installed = install_tap(); !installed) {
    DROVIK_ERROR(kInputHandlerLog, "unable to rebuild event tap: {}", installed.error());
    return TapHealth::Failed;
  }
  DROVIK_WARN(kInputHandlerLog, "event tap was unusable, rebuilt it");
  return TapHealth::Rebuilt;
}

// Tries the cheapest repair first. A missing or invalid port cannot be enabled, so it goes
// straight to a rebuild; a valid but disabled one is enabled and then asked again, since the
// enabling call reports no result, and is rebuilt only if it is still off.
TapHealth InputHandler::ensure_tap_alive() {
  if (!tap_ || !cf::mach_port_is_valid(tap_)) return rebuild_tap();
  if (cg::event_tap_is_enabled(tap_)) return TapHealth::Healthy;
  cg::event_tap_enable(tap_, true);
  if (cg::event_tap_is_enabled(tap_)) {
    DROVIK_WARN(kInputHandlerLog, "event tap was disabled, re-enabled it");
    return TapHealth::Reenabled;
  }
  return rebuild_tap();
}

cg::EventRef InputHandler::callback(cg::EventTapProxy, cg::EventType type, cg::EventRef event, void* user_info) {
  if (user_info == nullptr) {
    DROVIK_ERROR(kInputHandlerLog, "Zero passed to Event Handler.");
    return event;
  }
  // The tap never changes an event: it passes it on as it came, or swallows it.
  return static_cast<InputHandler*>(user_info)->input_handler(type, event) ? nullptr : event;
}

bool InputHandler::input_handler(cg::EventType type, const cg::EventObject* event) {
  // These two types are notices from the system about the tap itself, not input, so they are
  // handled before anything reads the event. They are handled even when the sender is gone.
  if (type == cg::EventType::TapDisabledByTimeout || type == cg::EventType::TapDisabledByUserInput) {
    DROVIK_WARN(kInputHandlerLog, "Tap Disabled, re-enabling");
    if (tap_) cg::event_tap_enable(tap_, true);
    return false;
  }
  if (!events_) return false;
  if (is_pointer(type)) {
    const Modifiers modifiers = get_modifiers(cg::event_get_flags(event));
    if (Result<void> sent = events_->send(pointer_event(type, cg::event_get_location(event), modifiers)); !sent) {
      // The world has gone: from now on every event goes on untouched.
      DROVIK_ERROR(kInputHandlerLog, "error sending event: {}", sent.error());
      // The check for a sender above then returns early for each later event, so key presses and
      // gestures are no longer matched or swallowed either.
      events_.reset();
    }
    return false;
  }
  if (type == cg::EventType::KeyDown) return handle_keypress(event);
  if (type == cg::EventType::ScrollWheel) return handle_scroll(event);
  return handle_swipe(event);
}

bool InputHandler::handle_keypress(const cg::EventObject* event) {
  const std::int64_t code = cg::event_get_integer_value_field(event, cg::keyboard_event_keycode);
  // Checked before narrowing to eight bits: a code of 256 would otherwise wrap to 0 and match the
  // binding of another key.
  if (code < 0 || code > 255) return false;
  const auto key_code = static_cast<std::uint8_t>(code);
  // Side-exact: no completion from the device-independent bits here.
  const Modifiers held = get_modifiers(cg::event_get_flags(event));

  // Pass-through keys are tested before any binding, so a chord listed here reaches the
  // application even when a script or the configuration binds it too.
  const std::shared_ptr<const PassthroughList> passthrough = focused_passthrough();
  for (const PassthroughKey& key : *passthrough)
    if (key.key_code == key_code && key.modifiers.satisfied_by(held)) return false;

  std::optional<Command> command = script_or_configured(config_, key_code, held);
  if (!command) return false;

  // The name is read before the send below, which moves the command's contents away.
  if (activity::enabled())
    if (const std::optional<std::string_view> name = command_activity_name(*command)) activity::record(false, *name);
  if (!events_) return false;
  // The key is swallowed only after its command was sent; on a failure the application gets the
  // key press instead. Unlike a failed pointer send, this keeps the sender.
  if (Result<void> sent = events_->send(events::Event::Command{std::move(*command)}); !sent) {
    DROVIK_ERROR(kInputHandlerLog, "Error sending command: {}", sent.error());
    return false;
  }
  return true;
}

void InputHandler::send(events::Event event) const {
  if (events_) (void)events_->send(std::move(event));
}

}  // namespace drovik::platform::input
