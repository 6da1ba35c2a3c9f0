/*
 * Keeps the state of a simulated macOS desktop (processes, windows, their stacking, spaces,
 * displays) and changes it the way a window server would, with the notifications that follow.
 * Accessibility and key-value notifications are not called on the spot: they are queued through
 * deliver, and run_main later performs them with the lock released, so an observer sees the state
 * as it stands by then. Focus, front process and active display are tied together by
 * follow_key_window, which must run after the fields it compares have been set. Time comes from
 * the real clocks or from a manual clock, which run_main moves forward instead of sleeping.
 * Injected faults and delays are matched per call and used up as they are taken.
 */
#include "macos/sim/model.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "macos/sim/display_link.h"
#include "macos/sim/os_notifications.h"
#include "util/debug.h"

namespace drovik::macos {

std::string ax::ElementObject::description() const {
  const char* kind = kind_ == Kind::SystemWide    ? "system-wide"
                     : kind_ == Kind::Application ? "application"
                     : kind_ == Kind::Window      ? "window"
                                                  : "inner";
  if (kind_ == Kind::Window || kind_ == Kind::Inner)
    return fmt::format("<AXUIElement {} pid={} window={}>", kind, pid_, window_);
  return fmt::format("<AXUIElement {} pid={}>", kind, pid_);
}

// Clearing the flag makes run_main discard whatever is still queued for this observer's source, so
// no delivery is performed for it afterwards.
ax::ObserverObject::~ObserverObject() { source->valid.store(false); }

namespace sim {

Model::Model() = default;
Model::~Model() = default;

// The real value counts from the epoch of steady_clock, and run_main relies on that when it turns
// a deadline back into a steady_clock time point.
Nanos Model::monotonic_now() const {
  if (manual_clock) return manual_monotonic;
  return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch());
}

Nanos Model::wall_now() const {
  if (manual_clock) return manual_wall;
  return std::chrono::duration_cast<Nanos>(std::chrono::system_clock::now().time_since_epoch());
}

// Returns the code of the first matching fault. A fault without a subject or name matches any,
// while one with a subject does not match a call that passes none. Entries with a delay are left
// to take_delay.
std::optional<std::int32_t> Model::take_fault(Call call, std::optional<std::int64_t> subject, std::string_view name) {
  auto [first, last] = faults.equal_range(call);
  for (auto it = first; it != last; ++it) {
    Fault& f = it->second;
    if (f.subject && f.subject != subject) continue;
    if (f.name && *f.name != name) continue;
    if (f.late) continue;
    // Copied out first, because erasing the used-up entry ends the life of f. With remaining at 2,
    // the first match leaves 1 and the second removes the fault; without a count it stays for
    // good.
    const std::int32_t code = f.code;
    if (f.remaining && --*f.remaining == 0) faults.erase(it);
    return code;
  }
  return std::nullopt;
}

// The counterpart of take_fault for entries that carry a delay. It shares their countdown, but
// takes no name, so a name set on such an entry is not compared.
std::optional<Nanos> Model::take_delay(Call call, std::int64_t subject) {
  auto [first, last] = faults.equal_range(call);
  for (auto it = first; it != last; ++it) {
    Fault& f = it->second;
    if (!f.late || (f.subject && f.subject != subject)) continue;
    const Nanos late = *f.late;
    if (f.remaining && --*f.remaining == 0) faults.erase(it);
    return late;
  }
  return std::nullopt;
}

void Model::land_late_changes() {
  if (late_changes.empty()) return;
  const Nanos now = monotonic_now();
  std::vector<std::function<void()>> due;
  // Due changes are moved out before the first one runs, since a change may itself touch
  // late_changes, which must not happen while erase_if walks it.
  std::erase_if(late_changes, [&](auto& change) {
    if (change.first > now) return false;
    due.push_back(std::move(change.second));
    return true;
  });
  for (const auto& apply : due) apply();
}

void Model::filter_result(Call call, cf::Value& value) {
  auto [first, last] = result_filters.equal_range(call);
  for (auto it = first; it != last; ++it) it->second(value);
}

// The two counters keep growing when old records are dropped, so they can be compared over time
// even with a limit. Posted events count as calls but not as effects.
void Model::log(Call call, std::int64_t subject, std::string name, cf::Value value, std::int32_t status,
                std::string detail) {
  ++calls_logged;
  if (call != Call::PostEvent) ++effects_logged;
  call_log.push_back(CallRecord{call, subject, std::move(name), std::move(value), status, std::move(detail),
                              std::chrono::steady_clock::now()});
  // One record is added and at most one removed per call, so the log holds steady at its limit; a
  // limit of 0 leaves it empty.
  if (call_log_limit && call_log.size() > *call_log_limit) call_log.pop_front();
}

// Terminated processes stay in the list but are passed over, so a pid that occurs again finds the
// live entry.
ProcessModel* Model::process_by_pid(Pid pid) {
  for (auto& p : processes)
    if (p.pid == pid && !p.terminated) return &p;
  return nullptr;
}

ProcessModel* Model::process_by_psn(const carbon::ProcessSerialNumber& psn) {
  for (auto& p : processes)
    if (p.psn == psn && !p.terminated) return &p;
  return nullptr;
}

ProcessModel* Model::program_process() { return processes.empty() ? nullptr : &processes.front(); }

WindowModel* Model::window(WindowId id) {
  auto it = windows.find(id);
  return it == windows.end() ? nullptr : &it->second;
}

DisplayModel* Model::display(cg::DirectDisplayId id) {
  for (auto& d : displays)
    if (d.id == id) return &d;
  return nullptr;
}

DisplayModel* Model::display_of_space(SpaceId space) {
  auto it = spaces.find(space);
  return it == spaces.end() ? nullptr : display(it->second.display);
}

DisplayModel* Model::display_by_identifier(std::string_view identifier) {
  if (identifier == "Main") return displays.empty() ? nullptr : &displays.front();
  for (auto& d : displays)
    if (d.uuid == identifier) return &d;
  return nullptr;
}

namespace {

// Says whether the window would be on screen if its space were shown. A background tab, a hidden
// application or a pid with no live process makes it false.
bool ordered_in_now(const Model& m, const WindowModel& w) {
  if (!w.ordered_in || w.minimized) return false;
  if (w.tab_group && !w.active_tab) return false;
  for (const auto& p : m.processes)
    if (p.pid == w.pid && !p.terminated) return !p.hidden;
  return false;
}

}  // namespace

// Adds to ordered_in_now that the window's space must be the one its display currently shows. A
// window on an unknown space is not visible.
bool Model::visible(const WindowModel& w) const {
  if (!ordered_in_now(*this, w)) return false;
  auto space = spaces.find(w.space);
  if (space == spaces.end()) return false;
  for (const auto& d : displays)
    if (d.id == space->second.display) return d.current_space == w.space;
  return false;
}

namespace {

cg::Rect intersection(const cg::Rect& a, const cg::Rect& b) {
  const double x0 = std::max(a.min_x(), b.min_x()), y0 = std::max(a.min_y(), b.min_y());
  const double x1 = std::min(a.max_x(), b.max_x()), y1 = std::min(a.max_y(), b.max_y());
  // Rectangles that do not meet would give a negative extent, so it is held at 0: x ranges 0 to
  // 100 and 150 to 200 give 100 - 150 = -50, hence width 0.
  return {{x0, y0}, {std::max(x1 - x0, 0.0), std::max(y1 - y0, 0.0)}};
}

}  // namespace

// Picks the display with the largest overlap. A frame spanning x 900 to 1200 over displays that
// meet at 1000 has 100 on the first and 200 on the second, so the second wins. Equal areas go to
// the earlier display, and no overlap gives null.
const DisplayModel* Model::display_drawing(const cg::Rect& frame) const {
  const DisplayModel* best = nullptr;
  double most = 0;
  for (const DisplayModel& d : displays) {
    const cg::Rect part = intersection(frame, d.bounds);
    const double area = part.size.width * part.size.height;
    if (area > most) {
      best = &d;
      most = area;
    }
  }
  return best;
}

// The result is cut to a single display: the part of the frame that reaches onto a neighbour is
// left out.
std::optional<cg::Rect> Model::drawn(const WindowModel& w) const {
  if (!visible(w)) return std::nullopt;
  const DisplayModel* d = display_drawing(w.frame);
  if (d == nullptr) return std::nullopt;
  return intersection(w.frame, d->bounds);
}

// Lists top-level windows in stacking order, limited to spaces now shown and to active tabs.
// Minimized windows and those of hidden applications are included, so callers must filter them if
// they matter.
std::vector<WindowId> Model::ax_windows(Pid pid) const {
  std::vector<WindowId> out;
  for (WindowId id : stacking) {
    // Throws if an id in stacking has no window, so the two containers must be kept in step, as
    // close_window does.
    const WindowModel& w = windows.at(id);
    if (w.pid != pid || w.parent != 0 || (w.tab_group && !w.active_tab)) continue;
    auto space = spaces.find(w.space);
    if (space == spaces.end()) continue;
    for (const auto& d : displays)
      if (d.id == space->second.display && d.current_space == w.space) out.push_back(id);
  }
  return out;
}

// Explicit tags win. Otherwise the value follows ordered_in_now and not visible, so a window on a
// space that is not shown still gets the ordered-in value.
std::uint64_t Model::tags_of(const WindowModel& w) const {
  if (w.tags) return *w.tags;
  return ordered_in_now(*this, w) ? 0x1 : 0x80000002;
}

std::uint64_t Model::attributes_of(const WindowModel& w) const { return w.attributes ? *w.attributes : 0x2; }

// A null source means the work fits every run loop mode. The notify wakes a run_main that is
// waiting for its deadline.
void Model::deliver(std::shared_ptr<cf::RunLoopSourceObject> source, std::function<void()> perform) {
  deliveries.push_back(Delivery{std::move(source), std::move(perform)});
  run_loop_changed.notify_all();
}

// A registration matches on the very element or on the application element of the same process.
// Each match is queued separately, so an observer registered on both a window and its application
// is called twice.
void Model::post_notification(const std::shared_ptr<const ax::ElementObject>& element, std::string_view name) {
  std::erase_if(observers, [](const auto& o) { return o.expired(); });
  for (const auto& weak : observers) {
    std::shared_ptr<ax::ObserverObject> observer = weak.lock();
    if (!observer || observer->pid != element->pid()) continue;
    for (const auto& r : observer->registrations) {
      if (r.notification != name) continue;
      const bool on_application =
          r.element->kind() == ax::ElementObject::Kind::Application && r.element->pid() == element->pid();
      if (r.element != element && !on_application) continue;
      // The queued work holds the observer weakly, so waiting in the queue does not keep it alive.
      // The name is copied because the string_view may not last until delivery.
      std::weak_ptr<ax::ObserverObject> target = observer;
      std::string text(name);
      void* refcon = r.refcon;
      deliver(observer->source.shared(), [target, element, text, refcon] {
        if (std::shared_ptr<ax::ObserverObject> o = target.lock())
          o->callback(ax::Observer(o), ax::Element(element), text, refcon);
      });
    }
  }
}

void Model::post_key_value_change(ProcessModel& p, std::string_view key_path, cf::Value old_value,
                                  cf::Value new_value) {
  for (const auto& r : p.key_value_registrations) {
    if (r.key_path != key_path) continue;
    appkit::KeyValueChange change;
    if (r.options & appkit::key_value_observing_option_new) change.new_value = new_value;
    if (r.options & appkit::key_value_observing_option_old) change.old_value = old_value;
    // The pid and a copy of the registration are captured instead of references, since the process
    // list and its registrations can change before the delivery runs.
    const Pid pid = p.pid;
    KeyValueRegistration registration = r;
    deliver(nullptr, [this, pid, registration, change] {
      appkit::RunningApplication object;
      {
        // run_main performs this without the lock, so it is taken here for the lookup. The inner
        // scope ends before the observer is called, which leaves the observer free to use the
        // model.
        std::lock_guard lock(mutex);
        ProcessModel* q = nullptr;
        for (auto& candidate : processes)
          if (candidate.pid == pid) q = &candidate;
        if (q == nullptr) return;
        // Removed meanwhile: nothing is delivered.
        const bool still = std::any_of(q->key_value_registrations.begin(), q->key_value_registrations.end(),
                                       [&](const KeyValueRegistration& k) {
                                         return k.observer == registration.observer &&
                                                k.key_path == registration.key_path &&
                                                k.context == registration.context;
                                       });
        if (!still) return;
        object = appkit::RunningApplicationObject::handle(q->running_application);
      }
      registration.observer->observe_value_for_key_path(registration.key_path, object, change, registration.context);
    });
  }
}

// Moves the window to the front of stacking. An id that is not there is ignored and not added.
void Model::raise(WindowId id) {
  auto it = std::find(stacking.begin(), stacking.end(), id);
  if (it == stacking.end()) return;
  stacking.erase(it);
  stacking.insert(stacking.begin(), id);
}

// The first space in the display's order that holds no full-screen window, or 0 if there is none.
SpaceId Model::desktop_of(const DisplayModel& d) const {
  for (const SpaceId s : d.spaces)
    if (const auto found = spaces.find(s); found != spaces.end() && found->second.full_screen_window == 0) return s;
  return 0;
}

// Setting the window that already has focus does nothing and posts nothing. An id with no window
// is still stored, but without a notification.
void Model::set_focused_window(ProcessModel& p, WindowId id) {
  if (p.focused_window == id) return;
  p.focused_window = id;
  WindowModel* w = window(id);
  if (w == nullptr) return;
  follow_key_window(*w);
  // The notification names the window, as macOS does for the application's observers.
  post_notification(w->element, "AXFocusedWindowChanged");
}

void Model::make_frontmost(ProcessModel& p) {
  const carbon::ProcessSerialNumber before = front_process;
  // Must come before follow_key_window, which acts only if the window's process is already the
  // front one. The old value is kept for the front-change notice.
  front_process = p.psn;
  post_front_change(*this, before);
  if (WindowModel* w = window(p.focused_window)) follow_key_window(*w);
}

// Moves the active display to the one holding the key window. Nothing happens unless w is the
// focused window of the front process and its display differs from the active one.
void Model::follow_key_window(const WindowModel& w) {
  const ProcessModel* p = process_by_pid(w.pid);
  if (p == nullptr || p->psn != front_process || p->focused_window != w.id) return;
  const DisplayModel* d = display_of_space(w.space);
  if (d == nullptr || d->id == active_display) return;
  active_display = d->id;
  post_active_display_change(*this);
}

// The maximum is applied last and so wins over a larger minimum: a minimum width of 400 with a
// maximum of 300 gives 300.
cg::Size Model::clamp_size(const WindowModel& w, cg::Size size) const {
  if (w.min_size) {
    size.width = std::max(size.width, w.min_size->width);
    size.height = std::max(size.height, w.min_size->height);
  }
  if (w.max_size) {
    size.width = std::min(size.width, w.max_size->width);
    size.height = std::min(size.height, w.max_size->height);
  }
  return size;
}

// Notifications depend on the frame that results, not on the request. A window at its minimum
// width of 400 that is asked for 200 stays at 400 and posts no resize. announce_move silences only
// the move.
void Model::apply_frame(WindowModel& w, std::optional<cg::Point> origin, std::optional<cg::Size> size,
                        bool announce_move) {
  const cg::Rect before = w.frame;
  if (origin) w.frame.origin = *origin;
  if (size) w.frame.size = clamp_size(w, *size);
  if (w.frame.origin != before.origin && announce_move) post_notification(w.element, "AXWindowMoved");
  if (w.frame.size != before.size) post_notification(w.element, "AXWindowResized");
}

void Model::join_shown_space(WindowModel& w, const DisplayModel& d) {
  // The display is compared by address, so d must be the element held in displays and not a copy.
  if (w.full_screen || display_of_space(w.space) == &d || d.current_space == 0 || d.current_space == w.space) return;
  // A full-screen space holds its one window: the other window keeps its own space.
  if (const auto shown = spaces.find(d.current_space); shown != spaces.end() && shown->second.full_screen_window != 0)
    return;
  post_window_left_space(*this, w.space, w.id);
  w.space = d.current_space;
  follow_key_window(w);
}

void Model::set_minimized(WindowModel& w, bool minimized) {
  if (w.minimized == minimized) return;
  // Set before the focus moves on, because focus_next_window skips minimized windows and would
  // otherwise pick this one again.
  w.minimized = minimized;
  ProcessModel* p = process_by_pid(w.pid);
  if (minimized) {
    post_notification(w.element, "AXWindowMiniaturized");
    if (p != nullptr && p->focused_window == w.id) {
      p->focused_window = 0;
      focus_next_window(*p);
    }
  } else {
    post_notification(w.element, "AXWindowDeminiaturized");
    raise(w.id);
    // macOS shows the window it brings back: its display goes to the window's space.
    if (DisplayModel* d = display_of_space(w.space); d != nullptr && d->current_space != w.space) {
      d->current_space = w.space;
      post_current_space_change(*this, w.space);
    }
    if (p != nullptr) set_focused_window(*p, w.id);
  }
}

// In the order macOS reports it: the full-screen space is made, the window moves to it and takes
// the whole display, and the display then shows that space; on the way back the window returns to
// its space and frame, the display shows that space again, and only then the full-screen space goes.
bool Model::set_full_screen(WindowModel& w, bool full_screen) {
  if (w.full_screen == full_screen) return true;
  DisplayModel* d = display_of_space(w.space);
  if (full_screen) {
    // Checked before anything is changed, so a false result leaves the window and the spaces as
    // they were.
    if (d == nullptr) return false;
    while (spaces.count(next_space_id) != 0) ++next_space_id;
    const SpaceId space = next_space_id++;
    spaces[space] = SpaceModel{space, skylight::space_type_full_screen, d->id, w.id};
    d->spaces.push_back(space);
    // The space and frame are saved before they are overwritten below; the way back restores the
    // window from these two fields.
    w.space_before_full_screen = w.space;
    w.frame_before_full_screen = w.frame;
    post_space_notification(*this, kSpaceCreated, space);
    post_window_left_space(*this, w.space, w.id);
    w.space = space;
    w.full_screen = true;
    apply_frame(w, d->bounds.origin, d->bounds.size);
    d->current_space = space;
    post_current_space_change(*this, space);
    return true;
  }
  // Remembered because w.space is about to change, while the full-screen space is still needed to
  // tidy up. The display d was looked up from it for the same reason.
  const SpaceId space = w.space;
  w.full_screen = false;
  // Its space gone meanwhile, the window goes to a desktop of the display.
  w.space = spaces.count(w.space_before_full_screen) != 0 ? w.space_before_full_screen
                                                         : (d != nullptr ? desktop_of(*d) : 0);
  post_window_left_space(*this, space, w.id);
  apply_frame(w, w.frame_before_full_screen.origin, w.frame_before_full_screen.size);
  if (d != nullptr) {
    std::erase(d->spaces, space);
    // The display is switched only if it is still showing the full-screen space; if it has moved
    // to another one, it stays there.
    if (d->current_space == space) {
      d->current_space = w.space;
      post_current_space_change(*this, w.space);
    }
  }
  spaces.erase(space);
  post_space_notification(*this, kSpaceDestroyed, space);
  return true;
}

// Redirection is followed for one step only, and a missing target falls back to w. Refusal is
// judged on the window finally chosen, not on the one asked for.
void Model::request_focus(WindowModel& w) {
  WindowModel* target = &w;
  if (w.behaviour.redirect_focus)
    if (WindowModel* other = window(*w.behaviour.redirect_focus)) target = other;
  if (target->behaviour.refuse_focus) return;
  if (ProcessModel* p = process_by_pid(target->pid)) set_focused_window(*p, target->id);
}

// Chooses the frontmost window that is not minimized on a shown space. With no candidate the focus
// is cleared silently.
void Model::focus_next_window(ProcessModel& p) {
  for (WindowId id : ax_windows(p.pid)) {
    const WindowModel& w = windows.at(id);
    if (!w.minimized) {
      set_focused_window(p, id);
      return;
    }
  }
  p.focused_window = 0;
}

void Model::close_window(WindowId id) {
  WindowModel* w = window(id);
  if (w == nullptr) return;
  // Child ids are gathered first, because each recursive call erases from windows and that must
  // not happen during the loop over it.
  std::vector<WindowId> children;
  for (const auto& [cid, c] : windows)
    if (c.parent == id) children.push_back(cid);
  for (WindowId c : children) close_window(c);
  w = window(id);
  post_notification(w->element, "AXUIElementDestroyed");
  w->element->destroy();
  // These values are copied because erasing the window leaves w dangling, and the steps below
  // still need them.
  const Pid pid = w->pid;
  const SpaceId space = w->space;
  const bool full_screen = w->full_screen;
  windows.erase(id);
  std::erase(stacking, id);
  post_window_left_space(*this, space, id);
  if (full_screen) {
    auto s = spaces.find(space);
    if (s != spaces.end() && s->second.type == skylight::space_type_full_screen) {
      DisplayModel* d = display(s->second.display);
      if (d != nullptr) {
        std::erase(d->spaces, space);
        if (d->current_space == space) {
          const SpaceId desktop = desktop_of(*d);
          // Prefers an ordinary desktop, then the first space left of any kind, and 0 when the
          // display has none.
          d->current_space = desktop != 0 ? desktop : (d->spaces.empty() ? 0 : d->spaces.front());
          if (d->current_space != 0) post_current_space_change(*this, d->current_space);
        }
      }
      spaces.erase(s);
      post_space_notification(*this, kSpaceDestroyed, space);
    }
  }
  // Comes after the display has switched spaces, since focus_next_window considers only windows on
  // shown spaces and would miss those on the desktop just revealed.
  if (ProcessModel* p = process_by_pid(pid); p != nullptr && p->focused_window == id) {
    p->focused_window = 0;
    focus_next_window(*p);
  }
}

// Called with the lock held and returns with it held. Queued deliveries go first, then an event
// that fits the mask, then the deadline. An empty result means a source was handled, with handled
// set, or nothing came in time; handled can also be true alongside an event.
std::optional<appkit::Event> Model::run_main(std::unique_lock<std::mutex>& lock, std::string_view mode,
                                             std::optional<Nanos> deadline, const appkit::EventMask* mask,
                                             bool dequeue, bool return_after_source, bool& handled) {
  handled = false;
  // A turn of the run loop: slow applications get on with what they were asked.
  for (auto it = pending_changes.begin(); it != pending_changes.end();) {
    // Counts calls of run_main, not time: a change with 2 frames left is applied on the second
    // call. It runs with the lock held, so it must not take the mutex itself.
    if (it->frames_left > 0) --it->frames_left;
    if (it->frames_left == 0) {
      std::function<void()> apply = std::move(it->apply);
      it = pending_changes.erase(it);
      apply();
    } else {
      ++it;
    }
  }
  const auto in_mode = [&](const Delivery& d) {
    if (!d.source) return true;
    if (!d.source->valid.load()) return false;
    for (const auto& m : d.source->modes) {
      if (m == mode) return true;
      // Work registered for the common modes is run here only when the loop is in the default
      // mode, besides a loop run in the common mode by name.
      if (m == cf::run_loop_common_modes && mode == cf::run_loop_default_mode) return true;
    }
    return false;
  };
  for (;;) {
    std::erase_if(deliveries, [](const Delivery& d) { return d.source && !d.source->valid.load(); });
    auto next = std::find_if(deliveries.begin(), deliveries.end(), in_mode);
    if (next != deliveries.end()) {
      // Taken out of the queue before the lock is released, because the iterator may not survive
      // changes made meanwhile and the work must run only once.
      std::function<void()> perform = std::move(next->perform);
      deliveries.erase(next);
      lock.unlock();
      perform();
      lock.lock();
      handled = true;
      if (return_after_source) return std::nullopt;
      continue;
    }
    if (mask != nullptr) {
      auto event = std::find_if(event_queue.begin(), event_queue.end(), [&](const appkit::Event& e) {
        // Each event type owns the mask bit of its number, so type 5 is tested against 1 << 5 =
        // 32.
        return (*mask & (appkit::EventMask{1} << static_cast<std::uint32_t>(e.type))) != 0;
      });
      if (event != event_queue.end()) {
        appkit::Event e = *event;
        // Without dequeue the event stays queued and the next matching call finds it again.
        if (dequeue) event_queue.erase(event);
        return e;
      }
    }
    const Nanos now = monotonic_now();
    // No deadline means a single look: what is ready is handled, and then the call returns without
    // waiting.
    if (!deadline || now >= *deadline) return std::nullopt;
    if (manual_clock) {
      // Time jumps to the deadline instead of passing. The loop then goes round once more, so work
      // queued by display link ticks is still delivered before the deadline ends the call.
      advance_manual_clock(lock, *deadline - now);
      continue;
    }
    const auto steady_deadline =
        std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(*deadline));
    // A wake-up proves nothing by itself, so the loop examines the queues and the clock again.
    run_loop_changed.wait_until(lock, steady_deadline);
  }
}

// Runs the display link ticks that fall within the step, in time order. With links due at 16 and
// 25 and a step from 0 to 40, the clock stops at 16, then looks again for the next earliest tick,
// and finally moves on to 40.
void Model::advance_manual_clock(std::unique_lock<std::mutex>& lock, Nanos by) {
  if (by <= Nanos{0}) return;
  const Nanos target = manual_monotonic.load() + by;
  for (;;) {
    std::shared_ptr<DisplayLinkRunner> due;
    Nanos due_time = target;
    std::erase_if(display_links, [](const auto& l) { return l.expired(); });
    for (const auto& weak : display_links) {
      std::shared_ptr<DisplayLinkRunner> link = weak.lock();
      if (!link || !link->running()) continue;
      const Nanos t = link->next_tick();
      // A tick exactly at the target still counts, and links due at the same time run in list
      // order.
      if (t <= due_time && (!due || t < due_time)) {
        due = link;
        due_time = t;
      }
    }
    if (!due) break;
    // The wall clock is moved by the same difference before the monotonic one is overwritten,
    // which keeps the two in step.
    manual_wall += due_time - manual_monotonic.load();
    manual_monotonic = due_time;
    // The tick runs unlocked so that it can use the model. The shared pointer in due keeps the
    // runner alive meanwhile.
    lock.unlock();
    due->run_tick(due_time);
    lock.lock();
  }
  manual_wall += target - manual_monotonic.load();
  manual_monotonic = target;
}

}  // namespace sim
}  // namespace drovik::macos
