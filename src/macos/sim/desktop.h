#pragma once
// The simulated desktop: the in-process model of macOS that the OS calls of src/macos act on
// when the program runs on Linux, and the driver through which tests play the user and the
// applications.
//
// One desktop is current at a time (`desktop()`); tests install a fresh one with DesktopScope.
// Driver calls change the model as the user or an application would, and queue the
// notifications macOS would send; those reach the program only while its main thread runs the
// run loop (appkit::Application::next_event_matching_mask, cf::run_loop_run_in_mode). Driver
// calls naming a window, application, display or space that does not exist throw
// std::invalid_argument: that is a mistake in the test, not something the program can cause.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macos/accessibility.h"
#include "macos/appkit.h"
#include "macos/coregraphics.h"
#include "macos/skylight.h"
#include "macos/sim/calls.h"
#include "macos/sim/input.h"
#include "macos/sim/keyboard.h"

namespace drovik::macos::sim {

using Pid = std::int32_t;
using cg::WindowId;
using skylight::SpaceId;

// The Dock, on the display that shows it.
struct Dock {
  enum class Side { Bottom, Left, Right };
  Side side = Side::Bottom;
  double size = 70;
};

// How an application's window answers the program's requests.
struct WindowBehaviour {
  // Position writes succeed and change nothing.
  bool ignore_moves = false;
  // Size writes succeed and change nothing.
  bool refuse_resizes = false;
  // Each size write grows the width at most to the next entry (which is then used up); an
  // application that only grants part of a resize at a time.
  std::deque<double> width_grants;
  // A request to focus this window focuses that one instead.
  std::optional<WindowId> redirect_focus;
  // Requests to focus this window change nothing.
  bool refuse_focus = false;
};

struct ApplicationBehaviour {
  // Position, size and focus requests take effect only after this many turns of the program's
  // main run loop (a busy application); reads give the old state until then.
  std::uint32_t answer_after_frames = 0;
  // Writes of "AXEnhancedUserInterface" take effect but report this error code.
  std::optional<std::int32_t> enhanced_ui_write_error;
  // A window the program moves is announced with "AXWindowMoved", as macOS does; false keeps
  // those moves quiet (moves by the user or the application are announced all the same).
  bool announces_moves = true;
};

struct DisplaySpec {
  cg::DirectDisplayId id = 0;  // 0: the next free id
  std::string uuid;            // empty: made from the id
  cg::Rect bounds;
  std::uint32_t menu_bar_height = 24;
  double safe_area_top = 0;
  std::optional<Dock> dock;
  double refresh_rate = 60;
  // The display's user spaces, created with it: `spaces` of them with new ids, or those of
  // `space_ids` when given. The one at `current_space` (an index) is shown.
  std::size_t spaces = 1;
  std::vector<SpaceId> space_ids;
  std::size_t current_space = 0;
};

struct ApplicationSpec {
  Pid pid = 0;  // 0: the next free pid
  std::string name;
  std::optional<std::string> bundle_id;
  appkit::ActivationPolicy activation_policy = appkit::ActivationPolicy::Regular;
  bool finished_launching = true;
  // "AXEnhancedUserInterface": none when the application does not have the attribute. While it
  // is on, the application animates its windows on its own: position and size writes report
  // success and leave the windows where they were.
  std::optional<bool> enhanced_user_interface;
  ApplicationBehaviour behaviour;
};

struct WindowSpec {
  WindowId id = 0;  // 0: the next free id
  std::string title;
  std::string role = "AXWindow";
  std::string subrole = "AXStandardWindow";
  std::string identifier;
  cg::Rect frame{{100, 100}, {800, 600}};
  SpaceId space = 0;  // 0: the current space of the active display
  bool minimized = false;
  std::optional<std::int64_t> tab_group;
  std::optional<double> corner_radius = 10.0;
  std::optional<cg::Size> min_size;
  std::optional<cg::Size> max_size;
  WindowId parent = 0;
  // Window-server tags and attributes; unset: what an ordinary window has in its state.
  std::optional<std::uint64_t> tags;
  std::optional<std::uint64_t> attributes;
  WindowBehaviour behaviour;
};

// A window as the desktop holds it, for assertions.
struct WindowState {
  WindowId id = 0;
  Pid pid = 0;
  std::string title;
  std::string role;
  std::string subrole;
  std::string identifier;
  cg::Rect frame;
  bool minimized = false;
  bool full_screen = false;
  bool ordered_in = false;
  bool visible = false;
  SpaceId space = 0;
  std::optional<std::int64_t> tab_group;
  bool active_tab = true;
  float brightness = 1.0f;
  // The part of the window the display that draws it shows; none while it is not visible.
  std::optional<cg::Rect> drawn;
};

// One effect the program asked of the OS.
struct CallRecord {
  Call call;
  // The pid, window id, display id or space id the call is about; 0 when none.
  std::int64_t subject = 0;
  // The attribute, action, notification or pasteboard type named; empty when none.
  std::string name;
  // The value written, when there is one.
  cf::Value value;
  // What the call returned.
  std::int32_t status = 0;
  // Further arguments in text form (event-record bytes, options, ...).
  std::string detail;
  // When it was logged, on the monotonic clock every process of the machine shares, so a
  // client can time the effect of what it sent.
  std::chrono::steady_clock::time_point at{};

  std::string description() const;
};

// One Accessibility notification the program has registered: on a window (its id), or on the
// application (0).
struct AccessibilityRegistration {
  WindowId window = 0;
  std::string name;
  void* refcon = nullptr;
  friend bool operator==(const AccessibilityRegistration&, const AccessibilityRegistration&) = default;
};

// One key-value observation the program has registered on a running application.
struct KeyValueObservation {
  std::string key_path;
  void* context = nullptr;
  friend bool operator==(const KeyValueObservation&, const KeyValueObservation&) = default;
};

// One menu item as the user sees it (sim/status_bar.cpp).
struct MenuItemSnapshot {
  std::string title;
  bool separator = false;
  std::optional<std::string> action;
  std::string key_equivalent;
  // The class name of its target; empty when it has none (or the target is gone).
  std::string target_class;
  bool enabled = true;
  std::int64_t state = 0;
  std::int64_t tag = 0;
  std::string tool_tip;
};

// An image as installed on a status item's button.
struct ImageSnapshot {
  cg::Size size;
  bool template_image = false;
  std::optional<std::string> symbol;
  // What its bitmaps hold, bitmap after bitmap.
  std::vector<appkit::DrawOp> drawing;
};

// One status item of the status bar, in creation order.
struct StatusItemSnapshot {
  bool visible = true;
  double length = 0;
  bool has_button = true;
  std::optional<ImageSnapshot> image;
  std::int64_t image_position = 0;
  std::string tool_tip;
  bool autoenables_items = true;
  std::vector<MenuItemSnapshot> menu;
};

// One AppKit window of the program, in creation order (released ones are gone).
struct ProgramWindowSnapshot {
  WindowId id = 0;
  // AppKit coordinates.
  cg::Rect frame;
  std::int64_t level = 0;
  bool ordered_in = false;
  std::uint64_t collection_behavior = 0;
  bool opaque = true;
  bool ignores_mouse_events = false;
  bool has_shadow = true;
  std::optional<appkit::Color> background;
  // The run-time class of its content view; empty without one.
  std::string content_view_class;
  // What the content view drew the last time it was displayed.
  std::vector<appkit::DrawOp> drawing;
  // How many times the content view was displayed.
  std::size_t displays = 0;
};

class DesktopDescription;
struct Model;

class Desktop {
 public:
  // An empty desktop: no display, no application but the program's own process.
  Desktop();
  explicit Desktop(const DesktopDescription& description);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // ---- the machine
  void set_os_version(appkit::OperatingSystemVersion version);
  // Accessibility trust; granting or revoking it.
  void set_trusted(bool trusted);
  // Whether the OS has shown its permission prompt.
  bool prompt_shown() const;
  void set_dark_appearance(bool dark);
  void set_low_power_mode(bool on);
  // 1: every display has its own spaces.
  void set_space_management_mode(std::int32_t mode);
  // Keyboard. No layout: there is no ASCII-capable input source.
  void set_keyboard_layout(std::optional<KeyboardLayout> layout);
  std::optional<KeyboardLayout> keyboard_layout() const;
  void set_keyboard_type(std::uint8_t type);
  // Whether the window server offers its corner-radius lookup.
  void set_corner_radii_available(bool available);
  cg::Point pointer() const;
  // The user moves the pointer, holding the modifier flags given.
  void move_pointer(cg::Point point, cg::EventFlags flags = 0);
  std::optional<std::string> pasteboard_string() const;
  // The pid the program's own process has.
  Pid program_pid() const;

  // ---- displays and spaces
  cg::DirectDisplayId add_display(const DisplaySpec& desc);
  // The display's spaces go, their windows move to the current space of the main display, and
  // every window drawn on the display, minimised or not, is moved onto the display that lists its
  // space. The destroyed spaces are reported before the display's removal, or after it with
  // `spaces_last` (macOS reports the two in either order).
  void remove_display(cg::DirectDisplayId display, bool spaces_last = false);
  // `reported_after` later, the reconfiguration is reported (at the first call into the OS after
  // that): a program that hears of it late draws by the displays it knew until then.
  void set_display_bounds(cg::DirectDisplayId display, cg::Rect bounds,
                          std::chrono::nanoseconds reported_after = std::chrono::nanoseconds::zero());
  void set_dock(cg::DirectDisplayId display, std::optional<Dock> dock);
  // The display whose menu bar is active.
  void set_active_display(cg::DirectDisplayId display);
  std::vector<cg::DirectDisplayId> displays() const;
  // A new user space at the end of the display's spaces.
  SpaceId create_space(cg::DirectDisplayId display);
  // Its windows move to the display's first remaining space.
  void destroy_space(SpaceId space);
  // The user switches the space's display to it.
  void switch_space(SpaceId space);
  std::vector<SpaceId> spaces(cg::DirectDisplayId display) const;
  SpaceId current_space(cg::DirectDisplayId display) const;
  // The space, with its windows, goes to the end of another display's spaces, silently; the
  // display it leaves may be left with none (sim/space_moves.cpp).
  void move_space_to_display(SpaceId space, cg::DirectDisplayId display);

  // ---- applications
  Pid launch_application(const ApplicationSpec& desc);
  void finish_launching(Pid pid);
  void set_activation_policy(Pid pid, appkit::ActivationPolicy policy);
  // The process ends: its windows go without notifications, its elements stop answering.
  void quit_application(Pid pid);
  void hide_application(Pid pid);
  void unhide_application(Pid pid);
  // The user brings the application to the front.
  void activate_application(Pid pid);
  void set_application_behaviour(Pid pid, ApplicationBehaviour behaviour);
  void set_enhanced_user_interface(Pid pid, std::optional<bool> value);
  std::optional<bool> enhanced_user_interface(Pid pid) const;
  carbon::ProcessSerialNumber psn(Pid pid) const;
  // The frontmost application's pid; 0 when none.
  Pid frontmost() const;
  // The application's focused window; 0 when none.
  WindowId focused_window(Pid pid) const;

  // ---- windows, as the application or the user changes them
  WindowId open_window(Pid pid, const WindowSpec& desc);
  // A window of the program itself (an overlay).
  WindowId open_own_window(cg::Rect frame);
  void close_window(WindowId window);
  // The user drags the window; dropped on another display, it joins that display's current space.
  void move_window(WindowId window, cg::Point origin);
  void resize_window(WindowId window, cg::Size size);
  void minimize_window(WindowId window);
  void restore_window(WindowId window);
  void retitle_window(WindowId window, std::string title);
  // The user clicks the window: its application comes to the front with it focused and raised.
  void focus_window(WindowId window);
  void enter_full_screen(WindowId window);
  void leave_full_screen(WindowId window);
  // Makes the window the front tab of its tab group.
  void select_tab(WindowId window);
  void move_window_to_space(WindowId window, SpaceId space);
  void set_window_behaviour(WindowId window, WindowBehaviour behaviour);
  std::optional<WindowState> window(WindowId window) const;

  // ---- elements inside windows (sim/inner_elements.cpp)
  // A new element inside the window: its window id is the window's, it answers "AXWindow".
  ax::Element inner_element(WindowId window);
  // The user moves the keyboard focus to an element inside the window.
  void focus_element(WindowId window);
  // A menu of the window opens or closes; the notification names the menu's element.
  void open_menu(WindowId window);
  void close_menu(WindowId window);
  // The Accessibility notifications registered by the observers of application `pid`, in
  // registration order.
  std::vector<AccessibilityRegistration> accessibility_registrations(Pid pid) const;
  // The key-value observations registered on application `pid`'s running application.
  std::vector<KeyValueObservation> key_value_observations(Pid pid) const;
  // Every window, front to back.
  std::vector<WindowId> windows() const;

  // ---- input through the event taps (sim/event_tap.cpp)
  // Each input goes to the newest enabled tap that wants its type, on the main run loop while
  // the tap's source runs; it reaches the applications when the callback passes it on, or at
  // once when no tap works. A mouse-down that reaches them focuses and raises the window under
  // the pointer; the OS has a button down from its press to its release, whatever the taps make
  // of either. move_pointer above is such an input too.
  void press_key(std::int64_t key_code, cg::EventFlags flags = 0);
  void mouse_down(MouseButton button, cg::Point point, cg::EventFlags flags = 0);
  void mouse_up(MouseButton button, cg::Point point, cg::EventFlags flags = 0);
  void drag(MouseButton button, cg::Point point, cg::EventFlags flags = 0);
  // Wheel movement: dx on the horizontal axis, dy on the vertical one; `momentum` is the
  // momentum phase (0 while the fingers drive the wheel).
  void scroll(double dx, double dy, cg::EventFlags flags = 0, std::int64_t momentum = 0);
  // One trackpad gesture event.
  void gesture(appkit::EventPhase phase, std::vector<appkit::Touch> touches);
  // A whole swipe: `fingers` land side by side, move by `travel` of the trackpad's width
  // (positive: to the right) in `steps` equal events, and lift; each event comes `interval`
  // of real time after the one before (0: all at once).
  void swipe(std::size_t fingers, double travel, std::size_t steps, double device_width,
             std::chrono::milliseconds interval = std::chrono::milliseconds::zero());
  // The OS disables every enabled tap and tells each callback why (a tap that answered too
  // slowly, or the user's secure input).
  void disable_event_taps(TapDisableReason reason);
  // The OS disables every tap as the button comes up: no tap sees the release, which reaches the
  // applications at once; the callbacks hear of the disabling afterwards.
  void mouse_up_past_taps(MouseButton button, cg::Point point, cg::EventFlags flags, TapDisableReason reason);
  // Every tap's port becomes invalid, silently, as across sleep.
  void invalidate_event_taps();
  // What became of each input, oldest first (the newest 100000).
  std::vector<InputRecord> input_log() const;
  void clear_input_log();

  // ---- what the OS announces beyond the model (sim/os_notifications.cpp)
  // The machine sleeps and wakes; with `invalidate_taps` every event tap's port becomes invalid
  // on the way, as it can across sleep.
  void sleep_and_wake(bool invalidate_taps);
  // The user hides or shows the menu bar.
  void set_menu_bar_hidden(bool hidden);
  // The user changes a Dock preference (set_dock does too).
  void change_dock_preferences();
  // Launches the Dock ("com.apple.dock", not a regular application); its pid.
  Pid launch_dock();
  // The Dock's pid; 0 when no Dock runs.
  Pid dock_pid() const;
  // The Dock quits and starts again under a new pid, which it returns.
  Pid restart_dock();
  // Mission Control opens in one of its presentations, or closes; the Dock announces it.
  enum class MissionControl { AllWindows, FrontWindows, Desktop };
  void show_mission_control(MissionControl kind);
  void exit_mission_control();
  // A display reconfiguration callback with exactly these flags; the display does not change.
  void reconfigure_display(cg::DirectDisplayId display, cg::DisplayChangeSummaryFlags flags);
  // A raw window-server notification to the program's connection.
  void post_connection_notification(std::uint32_t code, std::vector<std::uint8_t> payload);

  // ---- the status bar (sim/status_bar.cpp)
  // The items the program has in the status bar.
  std::vector<StatusItemSnapshot> status_items() const;
  // The user opens a visible status item's menu and clicks the first item with this title: its
  // action reaches its target on the main run loop. Throws std::invalid_argument when no
  // visible item's menu has an enabled item of that title with an action.
  void choose_menu_item(std::string_view title);
  // The backing scale of the status bar's window (none: the button has no window) and of the
  // main screen (none: no main screen); both 2 at first.
  void set_backing_scale_factors(std::optional<double> status_bar_window, std::optional<double> main_screen);

  // ---- the program's own AppKit windows (sim/program_windows.cpp)
  std::vector<ProgramWindowSnapshot> program_windows() const;

  // ---- faults, result filters and the call log
  // The next calls of `call` matching the fault fail.
  void inject_fault(Call call, Fault fault);
  void clear_faults();
  // Lands now every change a fault holds late (a front switch), oldest first, whenever it was due:
  // a scenario decides what the user has done before an application comes to the front.
  void land_late_changes();
  // Rewrites every property-list result of `call` (managed spaces, window lists, ...), to give
  // the program malformed answers.
  void filter_results(Call call, std::function<void(cf::Value&)> filter);
  // The effects asked of the OS, oldest first: all of them, or the newest under a limit.
  std::vector<CallRecord> call_log() const;
  // The records of one call.
  std::vector<CallRecord> call_log(Call call) const;
  void clear_call_log();
  // From now on the call log keeps only the newest `limit` records, as a ring; the records it
  // drops still count in the sequence numbers of the control socket's call log.
  void keep_newest_calls(std::size_t limit);

  // ---- clocks
  // From now on the clocks stand still unless advanced; run-loop waits then move them to their
  // deadline instead of sleeping.
  void use_manual_clock(std::chrono::nanoseconds monotonic, std::chrono::nanoseconds wall_since_epoch);
  // Moves the manual clocks forward; display-link ticks that fall due run on their threads
  // before this returns.
  void advance_clock(std::chrono::nanoseconds by);
  // Every element lookup by remote token moves the manual clock on by `cost` (a slow
  // accessibility server); 0 by default. Without the manual clock it has no effect.
  void set_remote_token_cost(std::chrono::nanoseconds cost);
  std::chrono::nanoseconds monotonic_now() const;
  std::chrono::nanoseconds wall_now() const;

  Model& model() { return *model_; }

 private:
  void give_input(cg::EventType type, cg::Point point, cg::EventFlags flags);
  std::unique_ptr<Model> model_;
};

// The desktop the OS calls act on: the one installed by the innermost live DesktopScope, else
// the process's desktop (built from the built-in description on first use, or installed with
// install_process_desktop).
Desktop& desktop();

// Replaces the process's desktop (the daemon on Linux, with a description file).
void install_process_desktop(const DesktopDescription& description);

// Installs a desktop for its lifetime (tests); the previous one comes back afterwards.
class DesktopScope {
 public:
  // An empty desktop.
  DesktopScope();
  explicit DesktopScope(const DesktopDescription& description);
  ~DesktopScope();
  DesktopScope(const DesktopScope&) = delete;
  DesktopScope& operator=(const DesktopScope&) = delete;

  Desktop& desktop() { return *desktop_; }
  Desktop* operator->() { return desktop_.get(); }

 private:
  std::shared_ptr<Desktop> desktop_;
};

}  // namespace drovik::macos::sim
