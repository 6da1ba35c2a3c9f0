#pragma once
// CoreGraphics events and event taps: the event objects that the HID stream carries, their
// fields, and the taps through which a process sees (and may swallow) every input event of the
// desktop before the applications do.

#include <cstdint>

#include "macos/coregraphics.h"
#include "macos/corefoundation.h"

namespace drovik::macos::cg {

// CGEventType values the program taps or names.
enum class EventType : std::uint32_t {
  Null = 0,
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  MouseMoved = 5,
  LeftMouseDragged = 6,
  RightMouseDragged = 7,
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
  ScrollWheel = 22,
  OtherMouseDown = 25,
  OtherMouseUp = 26,
  OtherMouseDragged = 27,
  // The trackpad's gesture events (NSEventTypeGesture); not a public CGEventType.
  Gesture = 29,
  // Sent to a tap's callback, not through the stream.
  TapDisabledByTimeout = 0xFFFFFFFE,
  TapDisabledByUserInput = 0xFFFFFFFF,
};

// CGEventMask: bit n stands for event type n.
using EventMask = std::uint64_t;
constexpr EventMask event_mask_bit(EventType type) {
  return static_cast<std::uint32_t>(type) < 64 ? EventMask{1} << static_cast<std::uint32_t>(type) : 0;
}

// CGEventFlags.
using EventFlags = std::uint64_t;
inline constexpr EventFlags event_flag_mask_shift = 0x20000;
inline constexpr EventFlags event_flag_mask_control = 0x40000;
inline constexpr EventFlags event_flag_mask_alternate = 0x80000;
inline constexpr EventFlags event_flag_mask_command = 0x100000;
inline constexpr EventFlags event_flag_mask_secondary_fn = 0x800000;
inline constexpr EventFlags event_flag_mask_non_coalesced = 0x100;

// CGEventField values the program reads.
using EventField = std::uint32_t;
inline constexpr EventField keyboard_event_keycode = 9;
inline constexpr EventField scroll_wheel_event_fixed_pt_delta_axis1 = 93;
inline constexpr EventField scroll_wheel_event_fixed_pt_delta_axis2 = 94;
inline constexpr EventField scroll_wheel_event_momentum_phase = 123;

// CGEventRef. The OS owns the events it hands to a tap's callback; those the program creates
// are retained handles.
struct EventObject;
using EventRef = EventObject*;
using Event = cf::Ref<EventObject>;

// CGEventGetType, CGEventGetLocation, CGEventGetFlags: of a null event, Null, (0, 0) and 0.
EventType event_get_type(const EventObject* event);
Point event_get_location(const EventObject* event);
EventFlags event_get_flags(const EventObject* event);
// CGEventGetIntegerValueField / CGEventGetDoubleValueField: 0 for a field the event does not
// carry.
std::int64_t event_get_integer_value_field(const EventObject* event, EventField field);
double event_get_double_value_field(const EventObject* event, EventField field);

// CGEventCreate (a null event at the pointer), then CGEventSetType, CGEventSetLocation,
// CGEventSetFlags, CGEventSetIntegerValueField and CGEventSetDoubleValueField.
Event event_create();
void event_set_type(const Event& event, EventType type);
void event_set_location(const Event& event, Point location);
void event_set_flags(const Event& event, EventFlags flags);
void event_set_integer_value_field(const Event& event, EventField field, std::int64_t value);
void event_set_double_value_field(const Event& event, EventField field, double value);

// CGEventSourceStateID and CGMouseButton, as far as the program asks.
enum class EventSourceStateId : std::int32_t { CombinedSessionState = 0, HidSystemState = 1 };
enum class MouseButton : std::uint32_t { Left = 0, Right = 1 };

// CGEventSourceButtonState: the button is down now in that state.
bool event_source_button_state(EventSourceStateId state, MouseButton button);

// CGEventTapLocation, CGEventTapPlacement, CGEventTapOptions.
enum class EventTapLocation : std::uint32_t { Hid = 0, Session = 1, AnnotatedSession = 2 };
enum class EventTapPlacement : std::uint32_t { HeadInsert = 0, TailAppend = 1 };
enum class EventTapOptions : std::uint32_t { Default = 0, ListenOnly = 1 };

// CGEventTapProxy: the tap an event is being delivered through.
struct EventTapProxyObject;
using EventTapProxy = EventTapProxyObject*;

// CGEventTapCallBack: returns the event to pass it on, or null to swallow it. The tap-disabled
// types arrive with an event of their own, to be returned as it is.
using EventTapCallback = EventRef (*)(EventTapProxy proxy, EventType type, EventRef event, void* user_info);

// CGEventTapCreate: the tap's Mach port, enabled; null when the process is not trusted for
// Accessibility or the tap cannot be made. The callback runs on the run loop that the port's
// source is added to, for the events of `mask`, while the tap is enabled; a listen-only tap
// cannot swallow.
cf::MachPort event_tap_create(EventTapLocation location, EventTapPlacement placement, EventTapOptions options,
                              EventMask mask, EventTapCallback callback, void* user_info);
// CGEventTapEnable: ignored for an invalid port (and, when faulted, has no effect).
void event_tap_enable(const cf::MachPort& tap, bool enable);
// CGEventTapIsEnabled: false for an invalid port.
bool event_tap_is_enabled(const cf::MachPort& tap);

}  // namespace drovik::macos::cg
