/*
 * Stands in for AppKit by reading and changing the shared simulation model instead of calling the
 * system. Most functions take the model's lock for their whole body, and many first ask whether a
 * fault is set for their call and then write a log record. Waiting for events is different: it
 * holds the lock through a std::unique_lock, so that the lock can be let go while the main thread
 * sleeps. Running applications are handles that are looked up in the model again on each property
 * read, so they outlive the process they name.
 */
#include "macos/appkit.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "macos/sim/model.h"
#include "util/debug.h"

namespace drovik::macos::appkit {

using sim::Call;

namespace {

// NSDate's reference date, 2001-01-01 00:00:00 UTC, in Unix time.
constexpr double reference_date = 978307200.0;
// In seconds: 2000 years of 31556952 seconds each. It is counted from the reference date, so the
// distant past and future lie equally far on either side of 2001.
constexpr double distant = 63113904000.0;

// Converts the model's wall clock to the scale Date uses: Unix time 978307260 becomes 60.
double wall_seconds(const sim::Model& m) {
  return std::chrono::duration<double>(m.wall_now()).count() - reference_date;
}

// Matches the shared object itself and not its pid, so a handle to a process that is gone is not
// taken for a newer one with the same pid. The pointer leads into the model's list, so use it only
// while the lock is held.
sim::ProcessModel* process_of(sim::Model& m, const std::shared_ptr<RunningApplicationObject>& o) {
  for (auto& p : m.processes)
    if (p.running_application == o) return &p;
  return nullptr;
}

cf::Value key_path_value(const sim::ProcessModel& p, std::string_view key_path) {
  // The OS boxes the boolean properties as numbers in change dictionaries.
  if (key_path == "finishedLaunching") return cf::Value::integer(p.finished_launching ? 1 : 0);
  if (key_path == "activationPolicy") return cf::Value::integer(static_cast<std::int64_t>(p.activation_policy));
  if (key_path == "hidden") return cf::Value::integer(p.hidden ? 1 : 0);
  // An unknown key path gives an empty value, not an error.
  return {};
}

[[noreturn]] void raise_exception(const std::string& text) {
  // An uncaught Objective-C exception ends the process.
  std::fprintf(stderr, "*** Terminating app due to uncaught exception 'NSRangeException', reason: '%s'\n", text.c_str());
  std::abort();
}

}  // namespace

// On Linux the first thread's id equals the process id; other threads have ids of their own.
bool is_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

// Counts pushes per thread and starts at 1, so the token is non-null. Popping does not count down,
// so a later push on the same thread gets a new token.
void* autorelease_pool_push() {
  static thread_local std::uintptr_t depth = 0;
  return reinterpret_cast<void*>(++depth);
}

void autorelease_pool_pop(void*) {}

Date Date::date_with_time_interval_since_now(double seconds) {
  sim::Locked l;
  return Date{wall_seconds(l.m) + seconds};
}

Date Date::distant_past() { return Date{-distant}; }
Date Date::distant_future() { return Date{distant}; }

std::optional<Event> Event::other_event_with_type(EventType type, cg::Point location, std::uint64_t modifier_flags,
                                                  double timestamp, std::int64_t window_number, std::int16_t subtype,
                                                  std::int64_t data1, std::int64_t data2) {
  sim::Locked l;
  if (l.m.take_fault(Call::OtherEventWithType)) return std::nullopt;
  Event event;
  event.type = type;
  event.location = location;
  event.modifier_flags = modifier_flags;
  event.timestamp = timestamp;
  event.window_number = window_number;
  event.subtype = subtype;
  event.data1 = data1;
  event.data2 = data2;
  return event;
}

Application Application::shared() {
  // One object for the whole process, so each Application returned here refers to the same one.
  static const auto object = std::make_shared<ApplicationObject>();
  return Application(object);
}

// The policy is kept twice, for the program and for its entry at the front of the process list,
// and the two change together. With a fault neither changes, and the log still records the policy
// asked for with result 0.
bool Application::set_activation_policy(ActivationPolicy policy) const {
  sim::Locked l;
  bool ok = true;
  if (l.m.take_fault(Call::SetActivationPolicy)) ok = false;
  else l.m.program_policy = policy;
  if (ok) l.m.processes.front().activation_policy = policy;
  l.m.log(Call::SetActivationPolicy, l.m.processes.front().pid, {}, cf::Value::integer(static_cast<std::int64_t>(policy)),
          ok ? 1 : 0);
  return ok;
}

void Application::finish_launching() const {
  sim::Locked l;
  l.m.program_finished_launching = true;
  l.m.log(Call::FinishLaunching, l.m.processes.front().pid, {}, {}, 0);
}

namespace {

// A Fault::lands_late on the wait for events holds the main thread up that long, or until the
// faults are cleared, the lock let go and the desktop going on meanwhile, as a program held up
// elsewhere: what the user did meanwhile is read in one go once it goes on.
void hold_if_late(sim::Model& m, std::unique_lock<std::mutex>& lock) {
  const auto held = [&m] {
    auto [first, last] = m.faults.equal_range(Call::NextEventMatchingMask);
    for (auto it = first; it != last; ++it)
      if (it->second.late) return it;
    return m.faults.end();
  };
  auto fault = held();
  if (fault == m.faults.end()) return;
  // A notification such as the one from post_event() wakes this wait, but the predicate sends it
  // back to sleep while a late fault is still set. Only the time running out or the removal of the
  // late faults ends it.
  m.run_loop_changed.wait_for(lock, *fault->second.late, [&] { return held() == m.faults.end(); });
  // Looked up again because the lock was let go during the wait and the old iterator may be dead.
  // A fault with remaining 2 drops to 1 here, and one with remaining 1 is erased; without a count
  // it stays for the next wait too.
  fault = held();
  if (fault != m.faults.end() && fault->second.remaining && --*fault->second.remaining == 0) m.faults.erase(fault);
}

}  // namespace

std::optional<Event> Application::next_event_matching_mask(EventMask mask, const Date& until, std::string_view mode,
                                                           bool dequeue) const {
  sim::Model& m = sim::model();
  std::unique_lock lock(m.mutex);
  // Comes before the time left is worked out, so time spent held up counts against `until`.
  hold_if_late(m, lock);
  if (m.take_fault(Call::NextEventMatchingMask)) return std::nullopt;
  // A past date gives 0, so the deadline is now. The upper bound keeps the conversion in range:
  // distant_future() is over 6e10 seconds away, more than 64 bits hold in nanoseconds, while 1e9
  // seconds fit.
  const double remaining = std::clamp(until.seconds_since_reference_date - wall_seconds(m), 0.0, 1e9);
  // The wall-clock date becomes a monotonic deadline, so a later change of the wall clock does not
  // move it.
  const sim::Nanos deadline =
      m.monotonic_now() + std::chrono::duration_cast<sim::Nanos>(std::chrono::duration<double>(remaining));
  bool handled = false;
  return m.run_main(lock, mode, deadline, &mask, dequeue, false, handled);
}

// Sending an event has no effect on the model beyond this log record.
void Application::send_event(const Event& event) const {
  sim::Locked l;
  l.m.log(Call::SendEvent, 0, {}, cf::Value::integer(static_cast<std::int64_t>(event.type)), 0,
          fmt::format("subtype={} data1={} data2={}", event.subtype, event.data1, event.data2));
}

void Application::update_windows() const {
  sim::Locked l;
  l.m.log(Call::UpdateWindows, 0, {}, {}, 0);
}

void Application::post_event(const Event& event, bool at_start) const {
  sim::Locked l;
  // Events at the start overtake those already queued, so two posted that way come out in reverse
  // order.
  if (at_start) l.m.event_queue.push_front(event);
  else l.m.event_queue.push_back(event);
  l.m.log(Call::PostEvent, 0, {}, cf::Value::integer(static_cast<std::int64_t>(event.type)), 0,
          fmt::format("subtype={} at_start={}", event.subtype, at_start));
  // Told once the lock is let go, so that the woken main thread does not sleep again on it.
  l.lock.unlock();
  l.m.run_loop_changed.notify_all();
}

bool application_load() { return true; }

// ---- running applications

RunningApplication RunningApplication::with_process_identifier(Pid pid) {
  sim::Locked l;
  // A fault and an unknown pid look the same to the caller: an empty handle, whose
  // process_identifier() is -1.
  if (l.m.take_fault(Call::RunningApplicationWithProcessIdentifier, pid)) return {};
  sim::ProcessModel* p = l.m.process_by_pid(pid);
  return p == nullptr ? RunningApplication() : RunningApplication(p->running_application);
}

// Read from the handle's own object without the lock, so the pid is still there after the process
// has left the model.
Pid RunningApplication::process_identifier() const { return object_ ? object_->pid : -1; }

std::optional<std::string> RunningApplication::bundle_identifier() const {
  if (!object_) return std::nullopt;
  sim::Locked l;
  const sim::ProcessModel* p = process_of(l.m, object_);
  return p ? p->bundle_id : std::nullopt;
}

std::optional<std::string> RunningApplication::localized_name() const {
  if (!object_) return std::nullopt;
  sim::Locked l;
  const sim::ProcessModel* p = process_of(l.m, object_);
  return p ? std::optional<std::string>(p->name) : std::nullopt;
}

bool RunningApplication::is_finished_launching() const {
  if (!object_) return false;
  sim::Locked l;
  const sim::ProcessModel* p = process_of(l.m, object_);
  return p != nullptr && p->finished_launching;
}

bool RunningApplication::is_hidden() const {
  if (!object_) return false;
  sim::Locked l;
  const sim::ProcessModel* p = process_of(l.m, object_);
  return p != nullptr && p->hidden;
}

bool RunningApplication::is_terminated() const {
  // An empty handle counts as terminated, as does one whose process the model no longer lists.
  if (!object_) return true;
  sim::Locked l;
  const sim::ProcessModel* p = process_of(l.m, object_);
  return p == nullptr || p->terminated;
}

ActivationPolicy RunningApplication::activation_policy() const {
  if (!object_) return ActivationPolicy::Prohibited;
  sim::Locked l;
  const sim::ProcessModel* p = process_of(l.m, object_);
  return p ? p->activation_policy : ActivationPolicy::Prohibited;
}

// Registers first and then, if the initial option is set, calls the observer once before
// returning. That change carries a new value only if the new option is set as well. The same
// observer may be registered more than once, since duplicates are not filtered out.
void RunningApplication::add_observer(KeyValueObserver* observer, std::string_view key_path,
                                      KeyValueObservingOptions options, void* context) const {
  if (!object_ || observer == nullptr) return;
  KeyValueChange initial;
  {
    // This scope ends before the observer is called. The observer may read properties such as
    // is_hidden(), which take the lock again and would block if it were still held here.
    sim::Locked l;
    sim::ProcessModel* p = process_of(l.m, object_);
    if (p == nullptr) return;
    p->key_value_registrations.push_back({observer, std::string(key_path), options, context});
    l.m.log(Call::AddObserver, p->pid, std::string(key_path), cf::Value::integer(static_cast<std::int64_t>(options)), 0);
    if (!(options & key_value_observing_option_initial)) return;
    if (options & key_value_observing_option_new) initial.new_value = key_path_value(*p, key_path);
  }
  observer->observe_value_for_key_path(key_path, *this, initial, context);
}

// Observer, key path and context must all match, and one registration is erased per call, so two
// equal registrations need two removals. If the process is listed but nothing matches, the program
// ends as it would on an uncaught exception; an empty handle or an unlisted process returns
// quietly.
void RunningApplication::remove_observer(KeyValueObserver* observer, std::string_view key_path, void* context) const {
  if (!object_) return;
  sim::Locked l;
  sim::ProcessModel* p = process_of(l.m, object_);
  if (p == nullptr) return;
  auto& regs = p->key_value_registrations;
  for (auto it = regs.begin(); it != regs.end(); ++it)
    if (it->observer == observer && it->key_path == key_path && it->context == context) {
      regs.erase(it);
      l.m.log(Call::RemoveObserver, p->pid, std::string(key_path), {}, 0);
      return;
    }
  raise_exception(fmt::format("Cannot remove an observer for the key path \"{}\" because it is not registered as an "
                              "observer.",
                              key_path));
}

// ---- process information and user defaults

OperatingSystemVersion process_info_operating_system_version() {
  sim::Locked l;
  return l.m.os_version;
}

bool process_info_is_low_power_mode_enabled() {
  sim::Locked l;
  return l.m.low_power;
}

std::optional<std::string> user_defaults_string_for_key(std::string_view key) {
  sim::Locked l;
  // Light mode shows as a missing value, as on macOS, where the key is set only for dark.
  if (key == "AppleInterfaceStyle" && l.m.dark) return "Dark";
  return std::nullopt;
}

// ---- screens

void debug_fmt(util::DebugWriter& w, const EdgeInsets& e) {
  w.debug_struct("NSEdgeInsets").field("top", e.top).field("left", e.left).field("bottom", e.bottom).field("right", e.right).finish();
}

std::vector<Screen> screens() {
  sim::Locked l;
  std::vector<Screen> out;
  if (l.m.take_fault(Call::Screens) || l.m.displays.empty()) return out;
  // AppKit's y axis grows upwards from the bottom of the main display.
  const double main_height = l.m.displays.front().bounds.size.height;
  // Turns the top-left based rectangles of the model into bottom-left based ones. With a main
  // height of 900, a visible area at y 25 and 805 high ends at 830, so its flipped y is 70, the
  // room left for a dock of that size.
  const auto flip = [&](const cg::Rect& r) {
    return cg::Rect{{r.origin.x, main_height - (r.origin.y + r.size.height)}, r.size};
  };
  for (const auto& d : l.m.displays) {
    cg::Rect visible = d.bounds;
    // The menu bar and the safe area overlap at the top edge, so the larger one counts and not
    // their sum.
    const double top = std::max<double>(d.menu_bar_height, d.safe_area_top);
    visible.origin.y += top;
    visible.size.height -= top;
    if (d.dock) {
      switch (d.dock->side) {
        // Still in downward coordinates here, so a bottom dock shortens the height and leaves the
        // origin; only a left dock moves it.
        case sim::Dock::Side::Bottom: visible.size.height -= d.dock->size; break;
        case sim::Dock::Side::Left:
          visible.origin.x += d.dock->size;
          visible.size.width -= d.dock->size;
          break;
        case sim::Dock::Side::Right: visible.size.width -= d.dock->size; break;
      }
    }
    Screen s;
    s.frame = flip(d.bounds);
    s.visible_frame = flip(visible);
    s.safe_area_insets = EdgeInsets{d.safe_area_top, 0, 0, 0};
    s.device_description = cf::Value::dictionary({{"NSScreenNumber", cf::Value::integer(d.id)}});
    l.m.filter_result(Call::Screens, s.device_description);
    out.push_back(std::move(s));
  }
  return out;
}

// ---- pasteboard

Pasteboard Pasteboard::general() { return Pasteboard(); }

std::int64_t Pasteboard::clear_contents() const {
  sim::Locked l;
  // With a fault the text and the count stay as they were, so the caller sees an unchanged count.
  if (!l.m.take_fault(Call::PasteboardClearContents)) {
    l.m.pasteboard.reset();
    ++l.m.pasteboard_change_count;
  }
  l.m.log(Call::PasteboardClearContents, 0, {}, {}, 0);
  return l.m.pasteboard_change_count;
}

bool Pasteboard::set_string(std::string_view text, std::string_view type) const {
  sim::Locked l;
  // The type is tested first, so a call with another type fails without using up a fault.
  bool ok = type == pasteboard_type_string && !l.m.take_fault(Call::PasteboardSetString);
  if (ok) {
    l.m.pasteboard = std::string(text);
    ++l.m.pasteboard_change_count;
  }
  l.m.log(Call::PasteboardSetString, 0, std::string(type), cf::Value::string(std::string(text)), ok ? 1 : 0);
  return ok;
}

std::optional<std::string> Pasteboard::string_for_type(std::string_view type) const {
  sim::Locked l;
  if (type != pasteboard_type_string) return std::nullopt;
  return l.m.pasteboard;
}

}  // namespace drovik::macos::appkit
