#pragma once
// The Accessibility API (ApplicationServices): elements, attributes, actions, values, observers
// and the trust check, with the two private calls that map elements to window ids.

#include <cstdint>
#include <string>
#include <string_view>

#include "macos/coregraphics.h"
#include "macos/corefoundation.h"

namespace drovik::macos::ax {

using Pid = std::int32_t;

// AXError.
using Error = std::int32_t;
inline constexpr Error error_success = 0;
inline constexpr Error error_failure = -25200;
inline constexpr Error error_illegal_argument = -25201;
inline constexpr Error error_invalid_ui_element = -25202;
inline constexpr Error error_invalid_ui_element_observer = -25203;
inline constexpr Error error_cannot_complete = -25204;
inline constexpr Error error_attribute_unsupported = -25205;
inline constexpr Error error_action_unsupported = -25206;
inline constexpr Error error_notification_unsupported = -25207;
inline constexpr Error error_not_implemented = -25208;
inline constexpr Error error_notification_already_registered = -25209;
inline constexpr Error error_notification_not_registered = -25210;
inline constexpr Error error_api_disabled = -25211;
inline constexpr Error error_no_value = -25212;

// AXUIElementRef: an application, one of its windows, or the system-wide element. An element
// of a window that has closed stays a valid handle; calls on it give error_invalid_ui_element.
class ElementObject;
using Element = cf::Ref<const ElementObject>;

// The element as a property-list value (what an attribute holding an element gives), and back:
// a null element for a value that is not one.
cf::Value element_value(const Element& element);
Element element_from_value(const cf::Value& value);
// CFCopyDescription of an element.
std::string element_description(const Element& element);

// AXUIElementCreateSystemWide, AXUIElementCreateApplication: null only when faulted.
Element create_system_wide();
Element create_application(Pid pid);
// AXUIElementSetMessagingTimeout: seconds; 0 restores the default.
Error set_messaging_timeout(const Element& element, float seconds);
// AXUIElementGetPid.
Error get_pid(const Element& element, Pid& pid);

// AXUIElementCopyAttributeValue: error_attribute_unsupported for an attribute the element does
// not have, error_no_value when it has no value now; `value` is null on failure.
Error copy_attribute_value(const Element& element, std::string_view attribute, cf::Value& value);
// AXUIElementSetAttributeValue.
Error set_attribute_value(const Element& element, std::string_view attribute, const cf::Value& value);
// AXUIElementPerformAction.
Error perform_action(const Element& element, std::string_view action);

// _AXUIElementGetWindow: the window-server id of a window element.
Error get_window(const Element& element, cg::WindowId& window);
// _AXUIElementCreateWithRemoteToken: the element named by a 20-byte token (pid, 4 zero bytes,
// 0x636f636f, element id; little-endian); null when there is no such element.
Element create_with_remote_token(const cf::Data& token);

// AXValueType and AXValueRef.
enum class ValueType : std::int32_t { Illegal = 0, CGPoint = 1, CGSize = 2, CGRect = 3 };
// AXValueCreate: null only when faulted.
cf::Value value_create(const cg::Point& point);
cf::Value value_create(const cg::Size& size);
cf::Value value_create(const cg::Rect& rect);
// AXValueGetType: Illegal for a value that is not an Accessibility value.
ValueType value_get_type(const cf::Value& value);
// AXValueGetValue: false (and `out` unchanged) when the value does not hold that type.
bool value_get_value(const cf::Value& value, cg::Point& out);
bool value_get_value(const cf::Value& value, cg::Size& out);
bool value_get_value(const cf::Value& value, cg::Rect& out);

// AXObserverRef and its callback. The callback runs on the main thread while its run loop runs
// in a mode the observer's source was added in.
class ObserverObject;
using Observer = cf::Ref<ObserverObject>;
using ObserverCallback = void (*)(const Observer& observer, const Element& element,
                                  std::string_view notification, void* refcon);

// AXObserverCreate: an observer of the application `pid`.
Error observer_create(Pid pid, ObserverCallback callback, Observer& observer);
// AXObserverAddNotification: error_notification_already_registered when this observer has the
// name registered on that element already; error_cannot_complete while the application cannot
// answer (it has not finished launching).
Error observer_add_notification(const Observer& observer, const Element& element,
                                std::string_view notification, void* refcon);
// AXObserverRemoveNotification: error_notification_not_registered when not registered.
Error observer_remove_notification(const Observer& observer, const Element& element,
                                   std::string_view notification);
// AXObserverGetRunLoopSource: the same source for the observer's whole life.
cf::RunLoopSource observer_get_run_loop_source(const Observer& observer);

// AXIsProcessTrusted; AXIsProcessTrustedWithOptions with kAXTrustedCheckOptionPrompt, which
// shows the OS's permission prompt when `prompt` is set and the process is not trusted. Without
// trust every other call of this namespace gives error_api_disabled.
bool is_process_trusted();
bool is_process_trusted_with_options(bool prompt);

}  // namespace drovik::macos::ax
