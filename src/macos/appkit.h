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
  // timestamp: seconds since the machine started, when the event happened.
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

// ---- Status bar, menus, views and drawing (main thread only)
//
// Nothing is rasterized: rendering records what was drawn, in order, in the bitmap (DrawOp), and
// sizes come from fixed font metrics (Font). Handles compare equal when they name the same
// object; a default-constructed handle names none.

class MenuItem;

// An instance of a class declared at run time (under NSObject): it receives the action messages
// of the menu items that target it, each with the sending item.
class RuntimeObject {
 public:
  virtual ~RuntimeObject() = default;
  virtual std::string_view class_name() const = 0;
  virtual void perform(std::string_view selector, const MenuItem& sender) = 0;
};

// objc_getClass: whether a class of that name exists.
bool class_is_registered(std::string_view name);
// objc_allocateClassPair (under NSObject or NSView), class_addMethod for each selector in order,
// objc_registerClassPair;
// false (and nothing changes) when a class of that name exists already.
bool register_class(std::string_view name, std::string_view superclass, const std::vector<std::string>& selectors);
// class_respondsToSelector:
bool class_responds_to_selector(std::string_view name, std::string_view selector);

// NSColor, components in sRGB.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  // colorWithSRGBRed:green:blue:alpha:
  static Color srgb(double red, double green, double blue, double alpha) { return {red, green, blue, alpha}; }
  static Color white() { return {1, 1, 1, 1}; }
  // setFill: the colour that bezier_path_fill_rect paints with.
  void set_fill() const;
  // Equal also when both have not-a-number components in the same places.
  friend bool operator==(const Color& a, const Color& b);
};

// NSFont. Fixed metrics: every character (code point) advances 0.6 × the size, a line is
// 1.25 × the size high.
struct Font {
  enum class Weight : std::uint8_t { Regular, Bold };
  double point_size = 13;
  Weight weight = Weight::Regular;
  bool menu_bar = false;

  // systemFontOfSize:, boldSystemFontOfSize:
  static Font system_font_of_size(double size) { return {size, Weight::Regular, false}; }
  static Font bold_system_font_of_size(double size) { return {size, Weight::Bold, false}; }
  // menuBarFontOfSize: a size of 0 (or less) gives the menu bar's own size, 14.
  static Font menu_bar_font_of_size(double size) { return {size > 0 ? size : 14.0, Weight::Regular, true}; }
  double advance() const { return point_size * 0.6; }
  double line_height() const { return point_size * 1.25; }
  friend bool operator==(const Font&, const Font&) = default;
};

// NSCompositingOperation values the program uses.
inline constexpr std::int64_t compositing_operation_source_over = 2;
inline constexpr std::int64_t compositing_operation_destination_in = 7;

// One thing drawn into a bitmap, in drawing order.
struct DrawOp {
  enum class Kind : std::uint8_t {
    // A label: `text` in `font`.
    Label,
    // An image view showing the system symbol `text`, in `rect`, tinted with `tint` when set.
    Symbol,
    // A rectangle filled with colors[0].
    Fill,
    // A gradient over `colors` at `angle` degrees in `rect`.
    Gradient,
    // An image drawn in `rect` with compositing `operation` and `fraction`; `text` is its
    // symbol name when it shows one.
    Composite,
    // A rounded rectangle `rect` with corner radius `radius` filled with colors[0] using
    // compositing `operation`.
    RoundedFill,
    // The outline of a rounded rectangle `rect` with corner radius `radius`, `line_width` wide,
    // in colors[0].
    RoundedStroke,
    // `text` drawn in `rect` with `font`, colors[0] when it has a colour, `alignment` and
    // `line_break_mode`.
    Text,
  };
  Kind kind = Kind::Label;
  std::string text;
  Font font;
  cg::Rect rect;
  std::vector<Color> colors;
  std::optional<Color> tint;
  double angle = 0;
  std::int64_t operation = 0;
  double fraction = 0;
  // Composite: what the drawn image's bitmaps hold.
  std::vector<DrawOp> source;
  double radius = 0;
  double line_width = 0;
  std::int64_t alignment = 0;
  std::int64_t line_break_mode = 0;
};

// NSBitmapImageRep (retained).
class BitmapImageRepObject;
class BitmapImageRep {
 public:
  BitmapImageRep() = default;
  // initWithBitmapDataPlanes:NULL pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:
  // isPlanar:colorSpaceName:NSDeviceRGBColorSpace bytesPerRow:bitsPerPixel:; none when the
  // system refuses (a size not above zero).
  static std::optional<BitmapImageRep> create(std::int32_t pixels_wide, std::int32_t pixels_high,
                                              std::int32_t bits_per_sample, std::int32_t samples_per_pixel,
                                              bool has_alpha, bool is_planar, std::int32_t bytes_per_row,
                                              std::int32_t bits_per_pixel);
  explicit operator bool() const { return object_ != nullptr; }
  std::int32_t pixels_wide() const;
  std::int32_t pixels_high() const;
  // setSize: / size, in points.
  void set_size(cg::Size size) const;
  cg::Size size() const;
  // What was drawn into it.
  std::vector<DrawOp> drawing() const;

 private:
  friend class BitmapImageRepObject;
  explicit BitmapImageRep(std::shared_ptr<BitmapImageRepObject> object) : object_(std::move(object)) {}
  std::shared_ptr<BitmapImageRepObject> object_;
};

// NSImage (retained).
class ImageObject;
class Image {
 public:
  Image() = default;
  // imageWithSystemSymbolName:accessibilityDescription: none for a name the system does not
  // know. Known names and their natural sizes (points): "fish.fill" 20 × 16, "macwindow" 18 × 14,
  // "rectangle.split.3x1" 20 × 14, "square.grid.2x2" 16 × 16, "circle.fill" 14 × 14,
  // "exclamationmark.triangle" 18 × 16, "lock.shield" 16 × 18.
  static std::optional<Image> with_system_symbol_name(std::string_view name,
                                                      std::optional<std::string_view> accessibility_description);
  // initWithSize:
  static Image with_size(cg::Size size);
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const Image& a, const Image& b) { return a.object_ == b.object_; }

  cg::Size size() const;
  void set_size(cg::Size size) const;
  bool is_template() const;
  void set_template(bool value) const;
  // The system symbol it shows; none for other images.
  std::optional<std::string> symbol_name() const;
  // addRepresentation: / representations
  void add_representation(const BitmapImageRep& rep) const;
  std::vector<BitmapImageRep> representations() const;
  // drawInRect:fromRect:NSZeroRect operation:fraction: into the current graphics context.
  void draw_in_rect(cg::Rect rect, std::int64_t operation, double fraction) const;

 private:
  friend class ImageObject;
  explicit Image(std::shared_ptr<ImageObject> object) : object_(std::move(object)) {}
  std::shared_ptr<ImageObject> object_;
};

// NSGraphicsContext. The current context and the saved ones are per thread.
class GraphicsContextObject;
class GraphicsContext {
 public:
  GraphicsContext() = default;
  // graphicsContextWithBitmapImageRep: none when the system cannot make one.
  static std::optional<GraphicsContext> with_bitmap_image_rep(const BitmapImageRep& rep);
  // saveGraphicsState / restoreGraphicsState: push or pop the current context (and fill colour).
  static void save_graphics_state();
  static void restore_graphics_state();
  // setCurrentContext:
  static void set_current(const GraphicsContext& context);
  explicit operator bool() const { return object_ != nullptr; }

 private:
  friend class GraphicsContextObject;
  explicit GraphicsContext(std::shared_ptr<GraphicsContextObject> object) : object_(std::move(object)) {}
  std::shared_ptr<GraphicsContextObject> object_;
};

// [NSBezierPath fillRect:] with the fill colour, in the current context.
void bezier_path_fill_rect(cg::Rect rect);

// NSGradient.
class Gradient {
 public:
  // initWithColors: none with fewer than two colours.
  static std::optional<Gradient> with_colors(std::vector<Color> colors);
  // drawInRect:angle: into the current graphics context.
  void draw_in_rect(cg::Rect rect, double angle) const;

 private:
  explicit Gradient(std::vector<Color> colors) : colors_(std::move(colors)) {}
  std::vector<Color> colors_;
};

inline constexpr std::int64_t user_interface_layout_orientation_horizontal = 0;
inline constexpr std::int64_t layout_attribute_center_y = 12;
inline constexpr std::int64_t image_scale_proportionally_up_or_down = 3;

// NSView and the kinds the program makes: NSStackView, NSTextField labels, NSImageView
// (retained). Calls meant for another kind do nothing.
class ViewObject;
class View {
 public:
  enum class Kind : std::uint8_t { Stack, Label, ImageView };
  View() = default;
  // [NSStackView new]: horizontal, spacing 8, no arranged views.
  static View stack_view();
  // [NSTextField labelWithString:] in the system font of size 13.
  static View label_with_string(std::string_view text);
  // [NSImageView new]
  static View image_view();
  explicit operator bool() const { return object_ != nullptr; }
  Kind kind() const;

  // Stacks.
  void set_orientation(std::int64_t orientation) const;
  void set_spacing(double spacing) const;
  double spacing() const;
  void set_alignment(std::int64_t attribute) const;
  void add_arranged_subview(const View& view) const;
  std::vector<View> arranged_subviews() const;
  // Labels.
  void set_font(const Font& font) const;
  Font font() const;
  std::string string_value() const;
  // Image views.
  void set_image(const Image& image) const;
  Image image() const;
  void set_image_scaling(std::int64_t scaling) const;
  void set_content_tint_color(const Color& color) const;

  // Any view. The fitting size: a label is its characters' advance wide and one line high; an
  // image view is its frame's size; a horizontal stack is its views side by side with the
  // spacing between them and as high as the highest; an empty stack is 0 × 0.
  void set_frame_size(cg::Size size) const;
  void set_frame(cg::Rect frame) const;
  cg::Rect frame() const;
  cg::Size fitting_size() const;
  void layout_subtree_if_needed() const;
  // cacheDisplayInRect:toBitmapImageRep: records the labels and symbols, depth first.
  void cache_display_in_rect(cg::Rect rect, const BitmapImageRep& rep) const;

 private:
  friend class ViewObject;
  explicit View(std::shared_ptr<ViewObject> object) : object_(std::move(object)) {}
  std::shared_ptr<ViewObject> object_;
};

// NSMenuItem (retained). Its target is not retained.
class MenuItemObject;
class MenuItem {
 public:
  MenuItem() = default;
  // initWithTitle:action:keyEquivalent: (no action: a plain label).
  static MenuItem create(std::string_view title, std::optional<std::string_view> action,
                         std::string_view key_equivalent);
  // [NSMenuItem separatorItem]
  static MenuItem separator();
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const MenuItem& a, const MenuItem& b) { return a.object_ == b.object_; }

  std::string title() const;
  std::optional<std::string> action() const;
  bool is_separator() const;
  void set_target(const std::shared_ptr<RuntimeObject>& target) const;
  void set_enabled(bool enabled) const;
  bool is_enabled() const;
  // NSControlStateValue: 1 on, 0 off.
  void set_state(std::int64_t state) const;
  std::int64_t state() const;
  void set_tag(std::int64_t tag) const;
  std::int64_t tag() const;
  void set_tool_tip(std::string_view text) const;

 private:
  friend class MenuItemObject;
  explicit MenuItem(std::shared_ptr<MenuItemObject> object) : object_(std::move(object)) {}
  std::shared_ptr<MenuItemObject> object_;
};

// NSMenu (retained); it retains its items.
class MenuObject;
class Menu {
 public:
  Menu() = default;
  // [NSMenu new]: automatic enabling on.
  static Menu create();
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const Menu& a, const Menu& b) { return a.object_ == b.object_; }

  void set_autoenables_items(bool value) const;
  void add_item(const MenuItem& item) const;
  void remove_all_items() const;
  std::vector<MenuItem> items() const;

 private:
  friend class MenuObject;
  explicit Menu(std::shared_ptr<MenuObject> object) : object_(std::move(object)) {}
  std::shared_ptr<MenuObject> object_;
};

// NSStatusBarButton of a status item.
class StatusItemObject;
class StatusBarButton {
 public:
  // setImage: (none removes it) / image
  void set_image(const std::optional<Image>& image) const;
  std::optional<Image> image() const;
  // NSCellImagePosition: 1 is image only.
  void set_image_position(std::int64_t position) const;
  void set_tool_tip(std::string_view text) const;
  // [[button window] backingScaleFactor]; none when the button has no window.
  std::optional<double> window_backing_scale_factor() const;

 private:
  friend class StatusItemObject;
  explicit StatusBarButton(std::shared_ptr<StatusItemObject> item) : item_(std::move(item)) {}
  std::shared_ptr<StatusItemObject> item_;
};

inline constexpr double variable_status_item_length = -1.0;

// NSStatusItem (retained).
class StatusItem {
 public:
  StatusItem() = default;
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const StatusItem& a, const StatusItem& b) { return a.object_ == b.object_; }

  // button: none when the item has none.
  std::optional<StatusBarButton> button() const;
  void set_menu(const Menu& menu) const;
  void set_visible(bool visible) const;
  bool is_visible() const;
  void set_length(double length) const;
  double length() const;

 private:
  friend class StatusItemObject;
  explicit StatusItem(std::shared_ptr<StatusItemObject> object) : object_(std::move(object)) {}
  std::shared_ptr<StatusItemObject> object_;
};

// [NSStatusBar systemStatusBar].
class StatusBar {
 public:
  static StatusBar system() { return StatusBar(); }
  double thickness() const;
  // statusItemWithLength:
  StatusItem status_item_with_length(double length) const;
  // removeStatusItem:
  void remove_status_item(const StatusItem& item) const;
};

// [[NSScreen mainScreen] backingScaleFactor]; none without a main screen.
std::optional<double> main_screen_backing_scale_factor();

// ---- Windows of the program, views declared at run time, paths and text (main thread only)
//
// A window made here is a window of the program's own process in the window server: window
// lists see it while it is ordered in.

inline constexpr std::int64_t compositing_operation_clear = 0;

// NSTextAlignment and NSLineBreakMode values the program uses.
inline constexpr std::int64_t text_alignment_natural = 0;
inline constexpr std::int64_t text_alignment_center = 1;
inline constexpr std::int64_t line_break_by_word_wrapping = 0;
inline constexpr std::int64_t line_break_by_truncating_tail = 4;

// [NSColor clearColor].
inline Color clear_color() { return {0, 0, 0, 0}; }
// setStroke: the colour that BezierPath::stroke paints with.
void set_stroke_color(const Color& color);

// The current graphics context's compositing operation; false without a current context.
bool set_current_compositing_operation(std::int64_t operation);
// Whether this thread has a current graphics context.
bool has_current_graphics_context();

// NSBezierPath of a rounded rectangle (bezierPathWithRoundedRect:xRadius:yRadius:).
class BezierPath {
 public:
  static BezierPath rounded_rect(cg::Rect rect, double x_radius, double y_radius) {
    return BezierPath(rect, x_radius, y_radius);
  }
  void set_line_width(double width) { line_width_ = width; }
  // fill / stroke into the current graphics context with its fill or stroke colour.
  void fill() const;
  void stroke() const;

 private:
  BezierPath(cg::Rect rect, double x_radius, double y_radius) : rect_(rect), x_radius_(x_radius), y_radius_(y_radius) {}
  cg::Rect rect_;
  double x_radius_ = 0;
  double y_radius_ = 0;
  double line_width_ = 1.0;
};

// NSMutableParagraphStyle, as a mutable copy of the default one.
struct ParagraphStyle {
  std::int64_t alignment = text_alignment_natural;
  std::int64_t line_break_mode = line_break_by_word_wrapping;
  // [NSParagraphStyle defaultParagraphStyle] mutableCopy.
  static ParagraphStyle default_style() { return {}; }
};

// NSAttributedString with the attributes "NSFont", "NSColor" and "NSParagraphStyle" (each
// optional; no font is the system font of size 12).
struct AttributedString {
  std::string string;
  std::optional<Font> font;
  std::optional<Color> color;
  std::optional<ParagraphStyle> paragraph_style;
  // size: one line, each character (code point) advancing by the font's advance.
  cg::Size size() const;
  // drawInRect: into the current graphics context.
  void draw_in_rect(cg::Rect rect) const;
};

// An instance of a view class declared at run time as a subclass of NSView. The window that
// shows it calls draw_rect when it is displayed, with a recording graphics context current.
class CustomView {
 public:
  virtual ~CustomView() = default;
  virtual std::string_view class_name() const = 0;
  // drawRect:
  virtual void draw_rect(cg::Rect dirty) = 0;
  // isFlipped
  virtual bool is_flipped() const { return false; }
  // initWithFrame: / frame / bounds (origin 0).
  cg::Rect frame;
  cg::Rect bounds() const { return {{0, 0}, frame.size}; }
};

// NSWindowStyleMask, NSBackingStoreType, NSWindowCollectionBehavior values the program uses.
inline constexpr std::uint64_t window_style_mask_borderless = 0;
inline constexpr std::uint64_t backing_store_buffered = 2;
inline constexpr std::uint64_t window_collection_behavior_can_join_all_spaces = 0x1;
inline constexpr std::uint64_t window_collection_behavior_transient = 0x8;
inline constexpr std::uint64_t window_collection_behavior_stationary = 0x10;
inline constexpr std::uint64_t window_collection_behavior_ignores_cycle = 0x40;
inline constexpr std::uint64_t window_collection_behavior_full_screen_none = 0x200;

// NSWindow (retained by the handle until release). Frames are in AppKit screen coordinates.
class WindowObject;
class Window {
 public:
  Window() = default;
  // [[NSWindow alloc] initWithContentRect:styleMask:backing:defer:]; the window starts ordered out.
  static Window init_with_content_rect(cg::Rect rect, std::uint64_t style_mask, std::uint64_t backing, bool defer);
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const Window& a, const Window& b) { return a.object_ == b.object_; }

  void set_opaque(bool opaque) const;
  void set_background_color(const Color& color) const;
  void set_ignores_mouse_events(bool ignores) const;
  void set_has_shadow(bool shadow) const;
  void set_level(std::int64_t level) const;
  void set_collection_behavior(std::uint64_t behavior) const;
  // setContentView: the view's frame becomes the window's content size; it is displayed.
  void set_content_view(std::shared_ptr<CustomView> view) const;
  std::shared_ptr<CustomView> content_view() const;
  // setFrame:display: the content view is displayed when `display` is true.
  void set_frame(cg::Rect frame, bool display) const;
  cg::Rect frame() const;
  // orderFront: (the content view is displayed) / orderOut:
  void order_front() const;
  void order_out() const;
  bool is_visible() const;
  // The window-server id; 0 once released.
  std::uint32_t window_number() const;
  // release: the window leaves the window server; later calls do nothing.
  void release() const;

 private:
  explicit Window(std::shared_ptr<WindowObject> object) : object_(std::move(object)) {}
  std::shared_ptr<WindowObject> object_;
};

}  // namespace drovik::macos::appkit
