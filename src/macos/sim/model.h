#pragma once
// The state of the simulated desktop, shared by the OS calls and the driver. Every access holds
// `mutex`: OS calls come from the main thread and from pool threads. Callbacks into the program
// (observer callbacks, key-value observation, display-link ticks) are never made with the lock
// held.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "macos/accessibility.h"
#include "macos/appkit.h"
#include "macos/carbon.h"
#include "macos/coregraphics.h"
#include "macos/corefoundation.h"
#include "macos/corevideo.h"
#include "macos/skylight.h"
#include "macos/sim/calls.h"
#include "macos/sim/desktop.h"
#include "macos/sim/keyboard.h"

namespace drovik::macos {

namespace ax {

// An element names its process and, for a window, the window; it does not keep the model alive.
class ElementObject final : public cf::Object {
 public:
  // Inner: an element inside a window (a text field, a menu); `window` names that window.
  enum class Kind { SystemWide, Application, Window, Inner };
  ElementObject(Kind kind, Pid pid, cg::WindowId window, std::uint64_t element_id)
      : kind_(kind), pid_(pid), window_(window), element_id_(element_id) {}

  Kind kind() const { return kind_; }
  Pid pid() const { return pid_; }
  cg::WindowId window() const { return window_; }
  std::uint64_t element_id() const { return element_id_; }
  // Set when the window closes or the application quits; the element then answers nothing.
  bool destroyed() const { return destroyed_.load(std::memory_order_acquire); }
  void destroy() const { destroyed_.store(true, std::memory_order_release); }

  std::string description() const override;

 private:
  Kind kind_;
  Pid pid_;
  cg::WindowId window_;
  std::uint64_t element_id_;
  mutable std::atomic<bool> destroyed_{false};
};

class ObserverObject {
 public:
  struct Registration {
    std::shared_ptr<const ElementObject> element;
    std::string notification;
    void* refcon;
  };

  ObserverObject(Pid owner, ObserverCallback function, cf::RunLoopSource run_loop_source)
      : pid(owner), callback(function), source(std::move(run_loop_source)) {}
  // Notifications still queued for a released observer are dropped.
  ~ObserverObject();
  ObserverObject(const ObserverObject&) = delete;
  ObserverObject& operator=(const ObserverObject&) = delete;

  const Pid pid;
  const ObserverCallback callback;
  const cf::RunLoopSource source;
  // Guarded by the model's mutex.
  std::vector<Registration> registrations;
};

}  // namespace ax

namespace cf {

struct RunLoopSourceObject {
  explicit RunLoopSourceObject(std::string text) : description(std::move(text)) {}
  const std::string description;
  std::atomic<bool> valid{true};
  // Modes of the main run loop the source is in; guarded by the model's mutex.
  std::vector<std::string> modes;
};

struct RunLoopObject {};

}  // namespace cf

namespace appkit {

class ApplicationObject {};

// A running application names its process; its answers come from the model.
class RunningApplicationObject {
 public:
  explicit RunningApplicationObject(Pid owner) : pid(owner) {}
  const Pid pid;
  static RunningApplication handle(std::shared_ptr<RunningApplicationObject> object) {
    return RunningApplication(std::move(object));
  }
};

}  // namespace appkit

namespace sim {

using Nanos = std::chrono::nanoseconds;
using Pid = std::int32_t;
using cg::WindowId;
using skylight::SpaceId;

struct DisplayModel {
  cg::DirectDisplayId id = 0;
  std::string uuid;
  cg::Rect bounds;
  std::uint32_t menu_bar_height = 24;
  double safe_area_top = 0;
  std::optional<Dock> dock;
  double refresh_rate = 60;
  std::vector<SpaceId> spaces;
  SpaceId current_space = 0;
};

struct SpaceModel {
  SpaceId id = 0;
  std::int32_t type = skylight::space_type_user;
  cg::DirectDisplayId display = 0;
  // For a full-screen space: the window it shows.
  WindowId full_screen_window = 0;
};

// A change the application has accepted but not yet carried out (a slow application).
struct PendingChange {
  std::uint32_t frames_left = 0;
  std::function<void()> apply;
};

struct WindowModel {
  WindowId id = 0;
  Pid pid = 0;
  std::shared_ptr<const ax::ElementObject> element;
  std::string title;
  std::string role = "AXWindow";
  std::string subrole = "AXStandardWindow";
  std::string identifier;
  cg::Rect frame;
  bool minimized = false;
  bool full_screen = false;
  bool ordered_in = true;
  SpaceId space = 0;
  std::optional<std::int64_t> tab_group;
  bool active_tab = true;
  std::optional<double> corner_radius = 10.0;
  std::optional<cg::Size> min_size;
  std::optional<cg::Size> max_size;
  WindowId parent = 0;
  std::optional<std::uint64_t> tags;
  std::optional<std::uint64_t> attributes;
  float brightness = 1.0f;
  WindowBehaviour behaviour;
  // Before full screen: the space and frame to go back to.
  SpaceId space_before_full_screen = 0;
  cg::Rect frame_before_full_screen;
};

struct KeyValueRegistration {
  appkit::KeyValueObserver* observer;
  std::string key_path;
  appkit::KeyValueObservingOptions options;
  void* context;
};

struct ProcessModel {
  carbon::ProcessSerialNumber psn;
  Pid pid = 0;
  std::string name;
  std::optional<std::string> bundle_id;
  appkit::ActivationPolicy activation_policy = appkit::ActivationPolicy::Regular;
  bool finished_launching = true;
  bool hidden = false;
  bool terminated = false;
  skylight::ConnectionId connection = 0;
  std::optional<bool> enhanced_user_interface;
  ApplicationBehaviour behaviour;
  std::shared_ptr<const ax::ElementObject> element;
  std::shared_ptr<appkit::RunningApplicationObject> running_application;
  std::vector<KeyValueRegistration> key_value_registrations;
  WindowId focused_window = 0;
  std::uint64_t next_element_id = 1;
};

// Work for the main thread's run loop: the callbacks of a source (delivered while the run loop
// runs in one of the source's modes), or of the main queue (no source: any mode). Every OS
// callback reaches the program this way; later event sources (window-server and workspace
// notifications, process events, display reconfiguration, event taps) add their own source and
// queue their callbacks here.
struct Delivery {
  std::shared_ptr<cf::RunLoopSourceObject> source;
  std::function<void()> perform;
};

class DisplayLinkRunner;
struct InputState;
struct NotificationState;
struct ProgramState;
struct AlertState;
struct StatusBarState;
struct ProgramWindowState;

struct Model {
  Model();
  ~Model();

  mutable std::mutex mutex;
  // Woken whenever the main run loop may have something new: an event, a delivery, a stop.
  std::condition_variable run_loop_changed;

  // ---- machine
  appkit::OperatingSystemVersion os_version{15, 0, 0};
  bool trusted = true;
  bool prompt_shown = false;
  bool dark = false;
  bool low_power = false;
  std::int32_t space_management_mode = 1;
  std::optional<KeyboardLayout> keyboard_layout = KeyboardLayout::us_ansi();
  std::uint8_t keyboard_type = 40;
  bool corner_radii_function = true;
  cg::Point pointer;
  bool mouse_associated = true;
  double local_events_suppression_interval = 0.25;
  std::optional<std::string> pasteboard;
  std::int64_t pasteboard_change_count = 0;
  // What the OS reports as the running executable; unset: the real one.
  std::optional<std::string> executable_path;

  // ---- displays and spaces, in display order (the main display first)
  std::vector<DisplayModel> displays;
  std::map<SpaceId, SpaceModel> spaces;
  cg::DirectDisplayId active_display = 0;
  SpaceId next_space_id = 1;

  // ---- processes, in launch order; the program's own process first
  std::vector<ProcessModel> processes;
  Pid next_pid = 500;
  std::uint32_t next_psn = 0x1000;
  skylight::ConnectionId next_connection = 0x100;
  carbon::ProcessSerialNumber front_process = carbon::no_process;
  std::shared_ptr<const ax::ElementObject> system_wide;

  // ---- windows, and their stacking order (front first)
  std::map<WindowId, WindowModel> windows;
  std::vector<WindowId> stacking;
  WindowId next_window_id = 100;

  // ---- the program's application object and the main run loop
  appkit::ActivationPolicy program_policy = appkit::ActivationPolicy::Regular;
  bool program_finished_launching = false;
  std::deque<appkit::Event> event_queue;
  std::deque<Delivery> deliveries;
  std::vector<PendingChange> pending_changes;
  // Changes that land at a time on the monotonic clock (Fault::lands_late), oldest first.
  std::vector<std::pair<Nanos, std::function<void()>>> late_changes;
  std::vector<std::weak_ptr<ax::ObserverObject>> observers;
  std::shared_ptr<cf::RunLoopObject> main_run_loop = std::make_shared<cf::RunLoopObject>();

  // ---- event taps and the user's input (sim/event_tap.cpp)
  std::shared_ptr<InputState> input;

  // ---- window-server, display, process and centre notifications (sim/os_notifications.cpp)
  std::shared_ptr<NotificationState> notifications;

  // ---- scripted programs and alerts (sim/programs.cpp, sim/alerts.cpp); made on first use
  std::shared_ptr<ProgramState> programs;
  std::shared_ptr<AlertState> alerts;

  // ---- the status bar's items and the run-time classes (sim/status_bar.cpp)
  std::shared_ptr<StatusBarState> status_bar;

  // ---- the program's own AppKit windows (sim/program_windows.cpp)
  std::shared_ptr<ProgramWindowState> program_windows;

  // ---- display links
  std::vector<std::weak_ptr<DisplayLinkRunner>> display_links;

  // ---- clocks; the monotonic clock is also read without the lock (monotonic_now), so that
  // reading the time never waits for another thread's OS call.
  std::atomic<bool> manual_clock = false;
  std::atomic<Nanos> manual_monotonic{Nanos{0}};
  Nanos manual_wall{0};
  // What each remote-token element lookup costs on the manual clock.
  Nanos remote_token_cost{0};

  // ---- test hooks
  std::multimap<Call, Fault> faults;
  std::multimap<Call, std::function<void(cf::Value&)>> result_filters;
  // Every record, unless a limit keeps only the newest (a daemon runs for days).
  std::optional<std::size_t> call_log_limit;
  std::deque<CallRecord> call_log;
  // Records ever logged, and those of them that were not wake-ups (run-loop wake-up events
  // the program posts to itself): the control path reads a quiet program from the latter.
  std::uint64_t calls_logged = 0;
  std::uint64_t effects_logged = 0;

  // ---- helpers; all expect the lock held

  // Needs no lock.
  Nanos monotonic_now() const;
  Nanos wall_now() const;

  // The fault that this call of `call` (about `subject`, naming `name`) meets, spending one use.
  std::optional<std::int32_t> take_fault(Call call, std::optional<std::int64_t> subject = std::nullopt,
                                         std::string_view name = {});
  // How late the change this call of `call` (about `subject`) makes lands, spending one use of a
  // Fault::lands_late; none: at once.
  std::optional<Nanos> take_delay(Call call, std::int64_t subject);
  // Applies the late changes whose time has come.
  void land_late_changes();
  // Lets the test filters of `call` rewrite a result.
  void filter_result(Call call, cf::Value& value);
  void log(Call call, std::int64_t subject, std::string name, cf::Value value, std::int32_t status,
           std::string detail = {});

  ProcessModel* process_by_pid(Pid pid);
  ProcessModel* process_by_psn(const carbon::ProcessSerialNumber& psn);
  ProcessModel* program_process();
  WindowModel* window(WindowId id);
  DisplayModel* display(cg::DirectDisplayId id);
  DisplayModel* display_of_space(SpaceId space);
  // The display's first desktop, a space no window fills in full screen; 0 when it has none.
  SpaceId desktop_of(const DisplayModel& d) const;
  DisplayModel* display_by_identifier(std::string_view identifier);

  // Whether the window is on screen now: ordered in, not minimised, its application not hidden,
  // the front tab of its group, on a space its display shows.
  bool visible(const WindowModel& w) const;
  // With separate Spaces, a window is drawn on one display only, the one that holds the larger
  // part of it (the first listed at a tie), and cut at its edges; none when no display holds any
  // of it.
  const DisplayModel* display_drawing(const cg::Rect& frame) const;
  // What shows of a visible window: its frame cut to the display that draws it; nothing for a
  // window not visible or on no display.
  std::optional<cg::Rect> drawn(const WindowModel& w) const;
  // The application's Accessibility windows: those on a space some display shows, front tabs
  // only, front to back.
  std::vector<WindowId> ax_windows(Pid pid) const;
  std::uint64_t tags_of(const WindowModel& w) const;
  std::uint64_t attributes_of(const WindowModel& w) const;

  // Queues an Accessibility notification about `element` for the observers that registered it on
  // the element or on its application.
  void post_notification(const std::shared_ptr<const ax::ElementObject>& element, std::string_view name);
  // Queues key-value observation callbacks for a changed property of a running application.
  void post_key_value_change(ProcessModel& p, std::string_view key_path, cf::Value old_value, cf::Value new_value);
  // Queues work for the main thread's run loop.
  void deliver(std::shared_ptr<cf::RunLoopSourceObject> source, std::function<void()> perform);

  // Effects of the desktop (driver and OS calls alike).
  void raise(WindowId id);
  void set_focused_window(ProcessModel& p, WindowId id);
  void make_frontmost(ProcessModel& p);
  // The menu bar is on the display of the front application's key window: when `w` is that
  // window, the active display becomes its display, announced as macOS announces it.
  void follow_key_window(const WindowModel& w);
  // Moves and resizes as the application does when asked: clamps to the size limits, posts the
  // moved and resized notifications when something changed (the moved one only when
  // `announce_move`).
  void apply_frame(WindowModel& w, std::optional<cg::Point> origin, std::optional<cg::Size> size,
                   bool announce_move = true);
  cg::Size clamp_size(const WindowModel& w, cg::Size size) const;
  // A window put on display `d` from another display's space joins the space `d` shows, as the
  // OS files it (the space it left is told), taking the active display along when it is the
  // key window; a full-screen window, or one put on a display that shows a full-screen space,
  // keeps its space.
  void join_shown_space(WindowModel& w, const DisplayModel& d);
  // Minimises or restores a window, with the notifications, passing the focus on or taking it.
  void set_minimized(WindowModel& w, bool minimized);
  // Puts the window on a full-screen space of its own, or back; false when it is on no display.
  bool set_full_screen(WindowModel& w, bool full_screen);
  // The program asks for the window to be focused: the window's behaviour may refuse or
  // redirect it.
  void request_focus(WindowModel& w);
  // Closes a window: destroys its element, posts the notification, passes the focus on.
  void close_window(WindowId id);
  void focus_next_window(ProcessModel& p);

  // Runs the main thread's run loop: delivers callbacks of `mode` and, with a mask, waits for an
  // application event; returns the event, or none at the deadline (monotonic) or when a source
  // was handled and `return_after_source` is set (then `handled` is set).
  std::optional<appkit::Event> run_main(std::unique_lock<std::mutex>& lock, std::string_view mode,
                                        std::optional<Nanos> deadline, const appkit::EventMask* mask,
                                        bool dequeue, bool return_after_source, bool& handled);
  // Moves the manual clocks forward, firing the display-link ticks that fall due on the links'
  // threads (in time order) and waiting for them.
  void advance_manual_clock(std::unique_lock<std::mutex>& lock, Nanos by);
};

// The model of the current desktop.
Model& model();

// A `std::lock_guard` on the current desktop's model.
struct Locked {
  Locked() : m(model()), lock(m.mutex) { m.land_late_changes(); }
  Model& m;
  std::unique_lock<std::mutex> lock;
};

}  // namespace sim
}  // namespace drovik::macos
