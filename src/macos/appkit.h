#pragma once
// AppKit and Foundation: the application object and its event queue, application-defined
// events, dates, autorelease pools, running applications with key-value observation, process
// information, user defaults, screens and the pasteboard.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macos/cg_event.h"
#include "macos/coregraphics.h"
#include "macos/corefoundation.h"

namespace drovik::macos::appkit {

using Pid = std::int32_t;

// [NSThread isMainThread].
bool is_main_thread();

// objc_autoreleasePoolPush / objc_autoreleasePoolPop, and a scope that does both.
void* autorelease_pool_push();
void autorelease_pool_pop(void* pool);
class AutoreleasePool {
 public:
  AutoreleasePool() : pool_(autorelease_pool_push()) {}
  ~AutoreleasePool() { autorelease_pool_pop(pool_); }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  void* pool_;
};

// NSDate: a point in wall-clock time, seconds since 2001-01-01 00:00:00 UTC.
struct Date {
  double seconds_since_reference_date = 0;

  // dateWithTimeIntervalSinceNow:
  static Date date_with_time_interval_since_now(double seconds);
  // distantPast, distantFuture.
  static Date distant_past();
  static Date distant_future();
};

// NSEventType values the program creates or tests.
enum class EventType : std::uint32_t {
  KeyDown = 10,
  KeyUp = 11,
  ApplicationDefined = 15,
  ScrollWheel = 22,
  Gesture = 29,
};
using EventMask = std::uint64_t;
inline constexpr EventMask event_mask_any = ~EventMask{0};

// NSEventPhase, a bit set.
using EventPhase = std::uint64_t;
inline constexpr EventPhase event_phase_none = 0;
inline constexpr EventPhase event_phase_began = 0x1;
inline constexpr EventPhase event_phase_stationary = 0x2;
inline constexpr EventPhase event_phase_changed = 0x4;
inline constexpr EventPhase event_phase_ended = 0x8;
inline constexpr EventPhase event_phase_cancelled = 0x10;
inline constexpr EventPhase event_phase_may_begin = 0x20;

// NSTouchPhase.
using TouchPhase = std::uint64_t;
inline constexpr TouchPhase touch_phase_began = 0x1;
inline constexpr TouchPhase touch_phase_moved = 0x2;
inline constexpr TouchPhase touch_phase_stationary = 0x4;
inline constexpr TouchPhase touch_phase_ended = 0x8;
inline constexpr TouchPhase touch_phase_cancelled = 0x10;

// NSTouch: one finger on the trackpad.
struct Touch {
  // identity: the same finger gives equal identities (isEqual:) in every event of a gesture,
  // not necessarily the same object.
  cf::Value identity;
  // normalizedPosition: 0 to 1 across the trackpad, y growing upwards.
  cg::Point normalized_position;
  // deviceSize, in points.
  cg::Size device_size;
  TouchPhase phase = 0;
};

// NSEvent.
struct Event {
  EventType type = EventType::ApplicationDefined;
  cg::Point location;
  std::uint64_t modifier_flags = 0;
  double timestamp = 0;
  std::int64_t window_number = 0;
  std::int16_t subtype = 0;
  std::int64_t data1 = 0;
  std::int64_t data2 = 0;
  // Gesture events: the phase and the touches of the trackpad.
  EventPhase phase = event_phase_none;
  std::vector<Touch> touches;

  // allTouches, in the set's order.
  const std::vector<Touch>& all_touches() const { return touches; }

  // eventWithCGEvent: none when the event cannot be converted.
  static std::optional<Event> with_cg_event(const cg::EventObject* event);

  // otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:
  // (the context is always nil); none when the event cannot be made.
  static std::optional<Event> other_event_with_type(EventType type, cg::Point location,
                                                    std::uint64_t modifier_flags, double timestamp,
                                                    std::int64_t window_number, std::int16_t subtype,
                                                    std::int64_t data1, std::int64_t data2);
};

// NSApplicationActivationPolicy.
enum class ActivationPolicy : std::int64_t { Regular = 0, Accessory = 1, Prohibited = 2 };

// The default run-loop mode of AppKit.
inline constexpr std::string_view default_run_loop_mode = "kCFRunLoopDefaultMode";

// NSApplication: the program's application object.
class ApplicationObject;
class Application {
 public:
  // [NSApplication sharedApplication]: the same object on every call.
  static Application shared();

  // setActivationPolicy:
  bool set_activation_policy(ActivationPolicy policy) const;
  // finishLaunching
  void finish_launching() const;
  // nextEventMatchingMask:untilDate:inMode:dequeue: (main thread only) waits on the main
  // thread's run loop, running
  // the callbacks of the sources in `mode`, until an event of the mask is queued or `until` has
  // passed; none on time-out. A date in the past polls once.
  std::optional<Event> next_event_matching_mask(EventMask mask, const Date& until, std::string_view mode,
                                                bool dequeue) const;
  // sendEvent:
  void send_event(const Event& event) const;
  // updateWindows
  void update_windows() const;
  // postEvent:atStart: from any thread; ends a wait of next_event_matching_mask at once.
  void post_event(const Event& event, bool at_start) const;
  // activate (macOS 14 and later): brings the program to the front.
  void activate() const;
  // activateIgnoringOtherApps: (before macOS 14).
  void activate_ignoring_other_apps(bool flag) const;

 private:
  explicit Application(std::shared_ptr<ApplicationObject> object) : object_(std::move(object)) {}
  std::shared_ptr<ApplicationObject> object_;
};

// NSApplicationLoad.
bool application_load();

// ---- Running applications and key-value observation

class RunningApplication;

// NSKeyValueObservingOptions.
using KeyValueObservingOptions = std::uint64_t;
inline constexpr KeyValueObservingOptions key_value_observing_option_new = 0x01;
inline constexpr KeyValueObservingOptions key_value_observing_option_old = 0x02;
inline constexpr KeyValueObservingOptions key_value_observing_option_initial = 0x04;

// The change dictionary: NSKeyValueChangeNewKey / NSKeyValueChangeOldKey when asked for.
struct KeyValueChange {
  cf::Value new_value;
  cf::Value old_value;
};

// An object that receives observeValueForKeyPath:ofObject:change:context:. The observed object
// does not retain it: remove every registration before destroying it.
class KeyValueObserver {
 public:
  virtual ~KeyValueObserver() = default;
  virtual void observe_value_for_key_path(std::string_view key_path, const RunningApplication& object,
                                          const KeyValueChange& change, void* context) = 0;
};

// NSRunningApplication (retained).
class RunningApplicationObject;
class RunningApplication {
 public:
  RunningApplication() = default;
  // runningApplicationWithProcessIdentifier: null when no application has that pid.
  static RunningApplication with_process_identifier(Pid pid);

  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const RunningApplication& a, const RunningApplication& b) {
    return a.object_ == b.object_;
  }

  Pid process_identifier() const;
  std::optional<std::string> bundle_identifier() const;
  std::optional<std::string> localized_name() const;
  bool is_finished_launching() const;
  bool is_hidden() const;
  bool is_terminated() const;
  ActivationPolicy activation_policy() const;

  // Observable key paths: "finishedLaunching" (boolean), "activationPolicy" (integer),
  // "hidden" (boolean). Changes are delivered on the main thread's run loop; with the initial
  // option the observer is called once, at once, with the current value. Removing a
  // registration that does not exist raises the OS's exception, which ends the process.
  void add_observer(KeyValueObserver* observer, std::string_view key_path, KeyValueObservingOptions options,
                    void* context) const;
  void remove_observer(KeyValueObserver* observer, std::string_view key_path, void* context) const;

  // runningApplicationsWithBundleIdentifier:, in launch order.
  static std::vector<RunningApplication> running_applications_with_bundle_identifier(std::string_view bundle_id);

 private:
  explicit RunningApplication(std::shared_ptr<RunningApplicationObject> object) : object_(std::move(object)) {}
  friend class RunningApplicationObject;
  std::shared_ptr<RunningApplicationObject> object_;
};

// ---- Notification centres

// NSNotification, as its receivers read it.
struct Notification {
  std::string name;
  // The notification's description (its `description` string).
  std::string description;
  // userInfo[NSWorkspaceApplicationKey]: the application the notification is about; null when
  // the user information has none.
  RunningApplication application;
};

// An object that receives notifications through the selectors it registered. Centres do not
// retain it: remove it from every centre before destroying it.
class NotificationObserver {
 public:
  virtual ~NotificationObserver() = default;
  // Sends `selector` (one argument, the notification) to the object.
  virtual void perform_notification(std::string_view selector, const Notification& notification) = 0;
};

// [[NSWorkspace sharedWorkspace] notificationCenter], [NSDistributedNotificationCenter
// defaultCenter], [NSNotificationCenter defaultCenter]. Notifications arrive on the main run
// loop.
class NotificationCenter {
 public:
  enum class Kind : std::uint8_t { Workspace, Distributed, Default };
  static NotificationCenter workspace() { return NotificationCenter(Kind::Workspace); }
  static NotificationCenter distributed() { return NotificationCenter(Kind::Distributed); }
  static NotificationCenter default_center() { return NotificationCenter(Kind::Default); }

  // addObserver:selector:name:object: with a nil object (any sender).
  void add_observer(NotificationObserver* observer, std::string_view selector, std::string_view name) const;
  // removeObserver: every registration of the observer; notifications queued for it are dropped.
  void remove_observer(NotificationObserver* observer) const;

  Kind kind() const { return kind_; }

 private:
  explicit NotificationCenter(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// ---- Process information and user defaults

struct OperatingSystemVersion {
  std::int64_t major_version = 0;
  std::int64_t minor_version = 0;
  std::int64_t patch_version = 0;
};
// [[NSProcessInfo processInfo] operatingSystemVersion].
OperatingSystemVersion process_info_operating_system_version();
// [[NSProcessInfo processInfo] isLowPowerModeEnabled].
bool process_info_is_low_power_mode_enabled();

// [[NSUserDefaults standardUserDefaults] stringForKey:]; "AppleInterfaceStyle" is "Dark" in
// the dark appearance and absent otherwise.
std::optional<std::string> user_defaults_string_for_key(std::string_view key);

// ---- Screens

// NSEdgeInsets.
struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};
void debug_fmt(util::DebugWriter& w, const EdgeInsets& e);

// NSScreen, in AppKit coordinates: the origin at the bottom left of the main display, y growing
// upwards.
struct Screen {
  cg::Rect frame;
  // The frame without the menu bar and the Dock.
  cg::Rect visible_frame;
  EdgeInsets safe_area_insets;
  // deviceDescription: "NSScreenNumber" is the display id.
  cf::Value device_description;
};
// [NSScreen screens]: the main display first.
std::vector<Screen> screens();

// ---- Alerts

// NSModalResponse.
using ModalResponse = std::int64_t;
// The responses of an alert's first, second and third buttons (NSAlertFirstButtonReturn, ...).
inline constexpr ModalResponse alert_first_button_return = 1000;
inline constexpr ModalResponse alert_second_button_return = 1001;
inline constexpr ModalResponse alert_third_button_return = 1002;
// NSModalResponseAbort: the modal session ended without a button.
inline constexpr ModalResponse modal_response_abort = -1001;

// NSAlert: a modal dialog with a message, an informative text and buttons.
class AlertObject;
class Alert {
 public:
  // [[NSAlert alloc] init]
  Alert();
  // setMessageText:, setInformativeText:
  void set_message_text(std::string_view text) const;
  void set_informative_text(std::string_view text) const;
  // addButtonWithTitle: the first button added answers alert_first_button_return, and so on.
  void add_button_with_title(std::string_view title) const;
  // runModal (main thread only): shows the alert and waits for the user's answer.
  ModalResponse run_modal() const;

 private:
  std::shared_ptr<AlertObject> object_;
};

// ---- Pasteboard

inline constexpr std::string_view pasteboard_type_string = "public.utf8-plain-text";

// NSPasteboard (the general pasteboard).
class Pasteboard {
 public:
  // [NSPasteboard generalPasteboard].
  static Pasteboard general();
  // clearContents: the new change count.
  std::int64_t clear_contents() const;
  // setString:forType: false when the pasteboard refuses.
  bool set_string(std::string_view text, std::string_view type) const;
  // stringForType:
  std::optional<std::string> string_for_type(std::string_view type) const;
};

}  // namespace drovik::macos::appkit
