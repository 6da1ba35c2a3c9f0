#pragma once
// Carbon: the process manager, text input sources and Unicode key translation (which keyboard
// layout is current and what text a virtual key code types on it).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "macos/corefoundation.h"
#include "macos/status.h"

namespace drovik::macos::carbon {

// ---- Process manager

using Pid = std::int32_t;

// ProcessSerialNumber: two 32-bit halves; equal when both are.
struct ProcessSerialNumber {
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  friend bool operator==(const ProcessSerialNumber&, const ProcessSerialNumber&) = default;
};
// kNoProcess: where an enumeration of processes starts.
inline constexpr ProcessSerialNumber no_process{0, 0};

// procNotFound.
inline constexpr OSStatus proc_not_found = -600;

// GetNextProcess: the process after `psn` (after no_process: the first); proc_not_found after
// the last one, with `psn` set to no_process.
OSStatus get_next_process(ProcessSerialNumber& psn);
// GetProcessPID.
OSStatus get_process_pid(const ProcessSerialNumber& psn, Pid& pid);
// CopyProcessName: `name` gets the name, or none.
OSStatus copy_process_name(const ProcessSerialNumber& psn, std::optional<std::string>& name);

// ---- Carbon events of the application event target

// OSType: a four-character code, the first character in the high byte.
using OSType = std::uint32_t;
constexpr OSType four_char_code(const char (&code)[5]) {
  return static_cast<OSType>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<OSType>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<OSType>(static_cast<unsigned char>(code[2])) << 8 | static_cast<unsigned char>(code[3]);
}
inline constexpr OSType event_class_application = four_char_code("appl");
inline constexpr std::uint32_t event_app_launched = 5;
inline constexpr std::uint32_t event_app_terminated = 6;
inline constexpr std::uint32_t event_app_front_switched = 7;
// kEventParamProcessID and typeProcessSerialNumber.
inline constexpr OSType event_param_process_id = four_char_code("psn ");
inline constexpr OSType type_process_serial_number = four_char_code("psn ");
// eventParameterNotFoundErr.
inline constexpr OSStatus event_parameter_not_found_err = -9870;

struct EventTypeSpec {
  OSType event_class = 0;
  std::uint32_t event_kind = 0;
};
// EventTargetRef, EventHandlerRef, EventHandlerCallRef, EventRef: opaque OS handles.
struct EventTargetObject;
using EventTargetRef = EventTargetObject*;
struct EventHandlerObject;
using EventHandlerRef = EventHandlerObject*;
struct EventHandlerCallObject;
using EventHandlerCallRef = EventHandlerCallObject*;
struct EventObject;
using EventRef = const EventObject*;
// EventHandlerProcPtr: runs on the main run loop; its status tells whether it handled the event.
using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef call, EventRef event, void* user_data);

// GetApplicationEventTarget.
EventTargetRef get_application_event_target();
// InstallEventHandler: `handler` gets every event of `types` sent to `target`; `out` gets the
// handler's reference (null on failure).
OSStatus install_event_handler(EventTargetRef target, EventHandlerProcPtr handler, std::span<const EventTypeSpec> types,
                               void* user_data, EventHandlerRef& out);
// RemoveEventHandler: events already queued for the handler are dropped.
OSStatus remove_event_handler(EventHandlerRef handler);
// GetEventKind; 0 for a null event.
std::uint32_t get_event_kind(EventRef event);
// GetEventParameter: copies the parameter `name` as `desired_type` into `data` (at most
// `buffer_size` bytes); event_parameter_not_found_err when the event has no such parameter.
OSStatus get_event_parameter(EventRef event, OSType name, OSType desired_type, OSType* actual_type,
                             std::size_t buffer_size, std::size_t* actual_size, void* data);

// ---- Text input sources

// TISInputSourceRef: a retained keyboard input source.
struct InputSourceObject;
using InputSource = cf::Ref<const InputSourceObject>;

// TISCopyCurrentASCIIcapableKeyboardLayoutInputSource: the current keyboard layout that can
// type ASCII; null when there is none.
InputSource copy_current_ascii_capable_keyboard_layout_input_source();

// The properties of an input source that the program reads.
enum class InputSourceProperty {
  UnicodeKeyLayoutData,  // kTISPropertyUnicodeKeyLayoutData: the layout's key table as data
};

// TISGetInputSourceProperty for a data property: null when the source is null or has no such
// property. The bytes (cf::data_get_byte_ptr) are the key layout that key_translate reads.
cf::Data get_input_source_property(const InputSource& source, InputSourceProperty property);

// LMGetKbdType: the physical keyboard type, passed on to key_translate.
std::uint8_t get_kbd_type();

// Key actions of key_translate.
inline constexpr std::uint16_t key_action_down = 0;
inline constexpr std::uint16_t key_action_up = 1;
inline constexpr std::uint16_t key_action_auto_key = 2;
inline constexpr std::uint16_t key_action_display = 3;

// Modifier key state of key_translate: the event modifier flags shifted right by 8 bits.
inline constexpr std::uint32_t modifier_cmd = 0x01;
inline constexpr std::uint32_t modifier_shift = 0x02;
inline constexpr std::uint32_t modifier_alpha_lock = 0x04;
inline constexpr std::uint32_t modifier_option = 0x08;
inline constexpr std::uint32_t modifier_control = 0x10;

// Translation options: kUCKeyTranslateNoDeadKeysMask.
inline constexpr std::uint32_t key_translate_no_dead_keys_mask = 0x1;

// Status codes of key_translate beyond no_err and param_err.
inline constexpr OSStatus output_buffer_too_small = -25340;

// UCKeyTranslate: the text that the key `virtual_key_code` types with `modifier_key_state` held,
// written as UTF-16 units into `output` (at most output.size() of them); `actual_length` gets the
// number written. `key_layout` points at the bytes of a layout's UnicodeKeyLayoutData.
// `dead_key_state` carries a pending dead key from one call to the next; start it at 0 (the
// simulated layouts have no dead keys, so it stays 0).
// Returns no_err, param_err for a null or unreadable layout or a key action out of range, or
// output_buffer_too_small (with `actual_length` 0) when the text does not fit.
// A key that the layout does not define types nothing (no_err, length 0). Only Shift and Option
// choose the text; Command, Control and Caps Lock do not change it.
OSStatus key_translate(const std::uint8_t* key_layout, std::uint16_t virtual_key_code,
                       std::uint16_t key_action, std::uint32_t modifier_key_state,
                       std::uint32_t keyboard_type, std::uint32_t key_translate_options,
                       std::uint32_t& dead_key_state, std::span<cf::UniChar> output,
                       std::size_t& actual_length);

}  // namespace drovik::macos::carbon
