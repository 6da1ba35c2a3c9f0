/*
 * Changes and reads a simulated macOS desktop held in one Model: machine settings, displays with
 * their spaces, processes, windows, injected faults, the call log and the clocks. A typical change
 * locks the model's mutex, looks its subject up through a helper that throws std::invalid_argument
 * for an unknown id, edits the model, and then posts the notifications macOS would send. The order
 * of edits and posts matters, since a listener may read the model when it hears of a change.
 * Separately, desktop() chooses which Desktop calls reach: the innermost live DesktopScope, else
 * the process's desktop, built on first use. That choice has its own mutex, apart from the models'
 * mutexes.
 */
#include "macos/sim/desktop.h"


#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "macos/sim/description.h"
#include "macos/sim/display_link.h"
#include "macos/sim/event_tap.h"
#include "macos/sim/model.h"
#include "macos/sim/os_notifications.h"
#include "util/debug.h"

namespace drovik::macos::sim {

namespace {

// Guards what installed() returns. desktop() builds the built-in desktop while holding it, so
// nothing in that construction may call desktop() or model(): they would lock this non-recursive
// mutex a second time.
std::mutex installed_mutex;

// The process's desktop, then the desktops of live scopes, innermost last.
struct Installed {
  // Null until desktop() first needs it or install_process_desktop() sets it.
  std::shared_ptr<Desktop> process;
  // Shared with the DesktopScope objects, so erasing an entry here does not by itself destroy the
  // desktop.
  std::vector<std::shared_ptr<Desktop>> scopes;
};

// A function-local static is built on first use, so callers during static initialisation find it
// ready. Hold installed_mutex for as long as the returned reference is used.
Installed& installed() {
  static Installed i;
  return i;
}

// Where macOS puts a window of a display that goes away: at the same place relative to the
// display that takes it, kept whole below that display's menu bar.
cg::Rect moved_onto(const cg::Rect& frame, const cg::Rect& from, const DisplayModel& to) {
  // Example: a window at (1000, 700) of 800x600 leaves a display at (0, 0) for one at (1920, 0) of
  // 1440x900 with a 24 point menu bar. The size fits and stays. x becomes 2920 and is clamped to
  // 2560, the last place where the window is whole; y stays 700 and is clamped to 300.
  const cg::Rect& b = to.bounds;
  const double top = b.min_y() + to.menu_bar_height;
  // The size is cut down before the position is clamped. A window wider or taller than the room
  // would give std::clamp an upper bound below its lower one, which is undefined behaviour.
  const cg::Size size{std::min(frame.size.width, b.size.width), std::min(frame.size.height, b.max_y() - top)};
  const double x = frame.origin.x - from.origin.x + b.origin.x;
  const double y = frame.origin.y - from.origin.y + b.origin.y;
  return {{std::clamp(x, b.min_x(), b.max_x() - size.width), std::clamp(y, top, b.max_y() - size.height)}, size};
}

constexpr skylight::ConnectionId program_connection = 1;

// Fixed rather than the real pid: described desktops name their applications' pids, and the host's pid (low in a
// fresh container) must never collide with them.
constexpr Pid program_pid_value = 400;

// Runs from the Desktop constructor before any application is launched, and launches append, so
// the program is processes.front(). program_pid(), open_own_window() and the pid choice in
// launch_application() rely on that position.
void add_program_process(Model& m) {
  ProcessModel p;
  p.pid = program_pid_value;
  p.psn = {0, m.next_psn++};
  p.name = "drovik";
  p.activation_policy = appkit::ActivationPolicy::Regular;
  p.connection = program_connection;
  p.element = std::make_shared<ax::ElementObject>(ax::ElementObject::Kind::Application, p.pid, 0, 0);
  p.running_application = std::make_shared<appkit::RunningApplicationObject>(p.pid);
  m.processes.push_back(std::move(p));
  m.system_wide = std::make_shared<ax::ElementObject>(ax::ElementObject::Kind::SystemWide, 0, 0, 0);
}

// The existing_ helpers turn a bad id into an exception at the point of use. They expect the
// model's mutex to be held by the caller, whose lock guard releases it as the exception passes.
ProcessModel& existing_process(Model& m, Pid pid) {
  ProcessModel* p = m.process_by_pid(pid);
  if (p == nullptr) throw std::invalid_argument(fmt::format("no running application with pid {}", pid));
  return *p;
}

WindowModel& existing_window(Model& m, WindowId id) {
  WindowModel* w = m.window(id);
  if (w == nullptr) throw std::invalid_argument(fmt::format("no window {}", id));
  return *w;
}

DisplayModel& existing_display(Model& m, cg::DirectDisplayId id) {
  DisplayModel* d = m.display(id);
  if (d == nullptr) throw std::invalid_argument(fmt::format("no display {}", id));
  return *d;
}

// Derived from the id alone, so a display without a given UUID gets the same one in each run. The
// id fills the last group as twelve hexadecimal digits: display 26 ends in 00000000001A.
std::string uuid_for_display(cg::DirectDisplayId id) { return fmt::format("5D1F3E2A-0000-4000-8000-{:012X}", id); }

// Another application becomes frontmost when the front one goes away.
void pass_front_on(Model& m, const ProcessModel& leaving) {
  // When some other application is in front, the departure changes nothing and nothing is posted.
  if (!(m.front_process == leaving.psn)) return;
  for (auto& p : m.processes) {
    // Terminated processes must be skipped because quit_application() leaves them in the list. The
    // program itself never inherits the front. Among the rest the earliest in the list wins, not
    // the one used most recently.
    if (&p == &leaving || p.terminated || p.hidden || p.pid == m.program_process()->pid) continue;
    if (p.activation_policy != appkit::ActivationPolicy::Regular) continue;
    m.make_frontmost(p);
    return;
  }
  // With no candidate left the desktop has no front process, and frontmost() then answers 0. The
  // change is posted here because make_frontmost() was not reached.
  m.front_process = carbon::no_process;
  post_front_change(m, leaving.psn);
}

// Turns the space asked for in a WindowSpec into one that exists. 0 means the space shown on the
// active display, or on the first display if the active one is not found. The result is 0 only
// when there is no display, so a window can belong to no space.
SpaceId target_space(Model& m, SpaceId requested) {
  if (requested != 0) {
    if (m.spaces.count(requested) == 0) throw std::invalid_argument(fmt::format("no space {}", requested));
    return requested;
  }
  DisplayModel* d = m.display(m.active_display);
  if (d == nullptr && !m.displays.empty()) d = &m.displays.front();
  return d == nullptr ? 0 : d->current_space;
}

}  // namespace

// Parts that are empty are left out, so a record with subject 101, name AXTitle, no value, no
// detail and status 0 reads as the call's name followed by "subject=101 AXTitle -> 0".
std::string CallRecord::description() const {
  std::string text = fmt::format("{} subject={}", call_name(call), subject);
  if (!name.empty()) text += fmt::format(" {}", name);
  if (value) text += fmt::format(" {}", value.description());
  if (!detail.empty()) text += fmt::format(" {}", detail);
  text += fmt::format(" -> {}", status);
  return text;
}

Desktop::Desktop() : model_(std::make_unique<Model>()) { add_program_process(*model_); }

Desktop::~Desktop() {
  // Display links stop before the model goes.
  std::vector<std::shared_ptr<DisplayLinkRunner>> links;
  {
    // Only the collecting is done under the lock. The strong references keep the runners alive
    // until they are stopped, and stopping them without the mutex lets a runner that is waiting
    // for it finish.
    std::lock_guard lock(model_->mutex);
    for (const auto& weak : model_->display_links)
      if (auto link = weak.lock()) links.push_back(link);
  }
  for (const auto& link : links) link->stop();
}

// ---- the machine

void Desktop::set_os_version(appkit::OperatingSystemVersion version) {
  std::lock_guard lock(model_->mutex);
  model_->os_version = version;
}

void Desktop::set_trusted(bool trusted) {
  std::lock_guard lock(model_->mutex);
  model_->trusted = trusted;
}

bool Desktop::prompt_shown() const {
  std::lock_guard lock(model_->mutex);
  return model_->prompt_shown;
}

void Desktop::set_dark_appearance(bool dark) {
  std::lock_guard lock(model_->mutex);
  // Setting the same appearance again must not announce a theme change.
  if (model_->dark == dark) return;
  model_->dark = dark;
  post_centre_notification(*model_, appkit::NotificationCenter::Kind::Distributed,
                           "AppleInterfaceThemeChangedNotification", {}, nullptr);
}

void Desktop::set_low_power_mode(bool on) {
  std::lock_guard lock(model_->mutex);
  model_->low_power = on;
}

void Desktop::set_space_management_mode(std::int32_t mode) {
  std::lock_guard lock(model_->mutex);
  model_->space_management_mode = mode;
}

void Desktop::set_keyboard_layout(std::optional<KeyboardLayout> layout) {
  std::lock_guard lock(model_->mutex);
  model_->keyboard_layout = std::move(layout);
}

std::optional<KeyboardLayout> Desktop::keyboard_layout() const {
  std::lock_guard lock(model_->mutex);
  return model_->keyboard_layout;
}

void Desktop::set_keyboard_type(std::uint8_t type) {
  std::lock_guard lock(model_->mutex);
  model_->keyboard_type = type;
}

void Desktop::set_corner_radii_available(bool available) {
  std::lock_guard lock(model_->mutex);
  model_->corner_radii_function = available;
}

cg::Point Desktop::pointer() const {
  std::lock_guard lock(model_->mutex);
  return model_->pointer;
}

// No lock is held here: the move goes in as an input event with its flags, and not as a direct
// write to the model's pointer.
void Desktop::move_pointer(cg::Point point, cg::EventFlags flags) { give_input(cg::EventType::MouseMoved, point, flags); }

std::optional<std::string> Desktop::pasteboard_string() const {
  std::lock_guard lock(model_->mutex);
  return model_->pasteboard;
}

Pid Desktop::program_pid() const {
  std::lock_guard lock(model_->mutex);
  return model_->processes.front().pid;
}

// ---- displays and spaces

cg::DirectDisplayId Desktop::add_display(const DisplaySpec& desc) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  DisplayModel d;
  d.id = desc.id;
  // Id 0 asks for a free one: one more than the highest in use, or 1 on an empty desktop. With
  // displays 1 and 4 the new one is 5; the gap is not filled.
  if (d.id == 0) {
    d.id = 1;
    for (const auto& other : m.displays) d.id = std::max(d.id, other.id + 1);
  }
  if (m.display(d.id) != nullptr) throw std::invalid_argument(fmt::format("display {} exists already", d.id));
  d.uuid = desc.uuid.empty() ? uuid_for_display(d.id) : desc.uuid;
  d.bounds = desc.bounds;
  d.menu_bar_height = desc.menu_bar_height;
  d.safe_area_top = desc.safe_area_top;
  d.dock = desc.dock;
  d.refresh_rate = desc.refresh_rate;
  std::vector<SpaceId> ids = desc.space_ids;
  // Without explicit ids the display gets the number of spaces asked for, and at least one even if
  // that number is 0. Ids already taken by explicitly numbered spaces are passed over.
  if (ids.empty())
    for (std::size_t i = 0; i < std::max<std::size_t>(desc.spaces, 1); ++i) {
      while (m.spaces.count(m.next_space_id) != 0) ++m.next_space_id;
      ids.push_back(m.next_space_id++);
    }
  for (SpaceId id : ids) {
    if (m.spaces.count(id) != 0) throw std::invalid_argument(fmt::format("space {} exists already", id));
    m.spaces[id] = SpaceModel{id, skylight::space_type_user, d.id, 0};
    // Keeps the counter above the ids in use: after an explicit space 7 the next generated id is
    // at least 8.
    m.next_space_id = std::max(m.next_space_id, id + 1);
  }
  d.spaces = ids;
  // desc.current_space is an index into the list, not a space id. One past the end falls back to
  // the last space: index 5 with two spaces selects the second. The list has at least one entry
  // here, so size() - 1 cannot wrap.
  d.current_space = ids.at(std::min(desc.current_space, ids.size() - 1));
  // The first display becomes the active one, which gives target_space() a place for windows
  // opened without a space.
  if (m.displays.empty()) m.active_display = d.id;
  m.displays.push_back(std::move(d));
  // Posted once the display is in the list, so a listener that looks it up finds it. The local d
  // has been moved from, hence the id is read from the stored copy.
  post_display_reconfiguration(m, m.displays.back().id, cg::display_add_flag);
  return m.displays.back().id;
}

// Works in a fixed order: the display goes, its windows are given a new space and then a new
// frame, its spaces are erased, and only then is the removal reported. spaces_last chooses whether
// the destroyed spaces are reported before or after the display itself.
void Desktop::remove_display(cg::DirectDisplayId id, bool spaces_last) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  DisplayModel& d = existing_display(m, id);
  // Copied because d refers to an element that the erase below removes; d must not be used after
  // it.
  const std::vector<SpaceId> gone = d.spaces;
  const cg::Rect gone_bounds = d.bounds;
  std::erase_if(m.displays, [&](const DisplayModel& x) { return x.id == id; });
  // macOS moves the windows of a gone display onto a desktop of the main display, never into a
  // space that shows another window in full screen.
  SpaceId refuge = m.displays.empty() ? 0 : m.displays.front().current_space;
  // refuge stays 0 when the last display goes; the windows then belong to no space.
  if (refuge != 0 && m.spaces.at(refuge).full_screen_window != 0) refuge = m.desktop_of(m.displays.front());
  for (auto& [wid, w] : m.windows)
    if (std::find(gone.begin(), gone.end(), w.space) != gone.end()) {
      // Posted before the assignment, while w.space still names the space being left.
      post_window_left_space(m, w.space, wid);
      w.space = refuge;
      // Out of full screen, the window takes back the frame it had before, as on leaving full
      // screen; below, that frame is moved onto the remaining display.
      if (w.full_screen) {
        w.full_screen = false;
        m.apply_frame(w, w.frame_before_full_screen.origin, w.frame_before_full_screen.size);
      }
    }
  // Every window drawn on the gone display, minimised and hidden ones too, is moved onto the
  // display that now lists its space.
  for (auto& [wid, w] : m.windows) {
    // The centre decides, so a window that merely overlaps the gone display stays where it is.
    // This pass comes after the spaces were reassigned because display_of_space() below must
    // already find the new display.
    const cg::Point centre{w.frame.origin.x + w.frame.size.width / 2, w.frame.origin.y + w.frame.size.height / 2};
    if (!gone_bounds.contains(centre)) continue;
    const DisplayModel* to = m.display_of_space(w.space);
    // A window whose space is on no display goes to the first remaining one. Without any display
    // the frame is left alone.
    if (to == nullptr && !m.displays.empty()) to = &m.displays.front();
    if (to == nullptr) continue;
    const cg::Rect frame = moved_onto(w.frame, gone_bounds, *to);
    m.apply_frame(w, frame.origin, frame.size);
  }
  // Erased only after no window on the gone display's spaces refers to them, and before their
  // destruction is reported.
  for (SpaceId s : gone) m.spaces.erase(s);
  const auto report_spaces = [&] {
    for (SpaceId s : gone) post_space_notification(m, kSpaceDestroyed, s);
  };
  if (!spaces_last) report_spaces();
  const cg::DirectDisplayId active = m.active_display;
  // The new active display is in place before the removal is reported, but the change itself is
  // announced last, and only if the removed display was the active one.
  if (m.active_display == id) m.active_display = m.displays.empty() ? 0 : m.displays.front().id;
  post_display_reconfiguration(m, id, cg::display_remove_flag);
  if (spaces_last) report_spaces();
  if (m.active_display != active) post_active_display_change(m);
}

// The new bounds hold at once; reported_after delays only the notification. In between, a reader
// sees the new bounds without having been told of them.
void Desktop::set_display_bounds(cg::DirectDisplayId id, cg::Rect bounds, std::chrono::nanoseconds reported_after) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  DisplayModel& d = existing_display(m, id);
  // Both flags can be set: going from (0, 0) 1920x1080 to (1920, 0) 1280x720 moves the display and
  // changes its shape. With neither, nothing is reported.
  cg::DisplayChangeSummaryFlags flags = 0;
  if (d.bounds.origin != bounds.origin) flags |= cg::display_moved_flag;
  if (d.bounds.size != bounds.size) flags |= cg::display_desktop_shape_changed_flag;
  d.bounds = bounds;
  if (flags == 0) return;
  if (reported_after <= std::chrono::nanoseconds::zero()) {
    post_display_reconfiguration(m, id, flags);
  } else {
    // The entry holds a point in monotonic time, not a delay. Capturing m by reference is sound
    // because the queue belongs to that same model; id and flags are copied since they are locals.
    m.late_changes.emplace_back(m.monotonic_now() + reported_after,
                                [&m, id, flags] { post_display_reconfiguration(m, id, flags); });
  }
}

void Desktop::set_dock(cg::DirectDisplayId id, std::optional<Dock> dock) {
  {
    // The block gives the lock back before change_dock_preferences() runs, so that call is free to
    // take the mutex itself.
    std::lock_guard lock(model_->mutex);
    existing_display(*model_, id).dock = dock;
  }
  change_dock_preferences();
}

void Desktop::set_active_display(cg::DirectDisplayId id) {
  std::lock_guard lock(model_->mutex);
  const cg::DirectDisplayId before = model_->active_display;
  // An unknown id throws before the assignment, leaving the active display as it was.
  model_->active_display = existing_display(*model_, id).id;
  if (model_->active_display != before) post_active_display_change(*model_);
}

std::vector<cg::DirectDisplayId> Desktop::displays() const {
  std::lock_guard lock(model_->mutex);
  std::vector<cg::DirectDisplayId> ids;
  for (const auto& d : model_->displays) ids.push_back(d.id);
  return ids;
}

SpaceId Desktop::create_space(cg::DirectDisplayId display) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  DisplayModel& d = existing_display(m, display);
  while (m.spaces.count(m.next_space_id) != 0) ++m.next_space_id;
  // The new space goes to the end of the display's list and is not switched to.
  const SpaceId id = m.next_space_id++;
  m.spaces[id] = SpaceModel{id, skylight::space_type_user, d.id, 0};
  d.spaces.push_back(id);
  post_space_notification(m, kSpaceCreated, id);
  return id;
}

void Desktop::destroy_space(SpaceId space) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  DisplayModel* d = m.display_of_space(space);
  if (d == nullptr) throw std::invalid_argument(fmt::format("no space {}", space));
  if (d->spaces.size() == 1) throw std::invalid_argument("a display keeps at least one space");
  // The windows go to a desktop, never into a space another window fills in full screen.
  SpaceId refuge = 0;
  // Takes the first other space that is a desktop. With spaces 1, 2 and 3, where 2 holds a
  // full-screen window, destroying 1 sends its windows to 3. If only full-screen spaces would
  // remain, the call throws before anything has changed.
  for (const SpaceId s : d->spaces)
    if (s != space && m.spaces.at(s).full_screen_window == 0) {
      refuge = s;
      break;
    }
  if (refuge == 0) throw std::invalid_argument("a display keeps at least one desktop");
  std::erase(d->spaces, space);
  const bool current = d->current_space == space;
  if (current) d->current_space = refuge;
  // Only the space changes, not the frame, because the refuge is on the same display.
  for (auto& [wid, w] : m.windows)
    if (w.space == space) {
      post_window_left_space(m, space, wid);
      w.space = refuge;
    }
  m.spaces.erase(space);
  post_space_notification(m, kSpaceDestroyed, space);
  // Destroying a space that was not shown leaves the visible one alone, so only the destruction is
  // reported. Otherwise the switch to the refuge is reported after it.
  if (current) {
    post_space_notification(m, kSpaceCurrentChanged, refuge);
    post_centre_notification(m, appkit::NotificationCenter::Kind::Workspace, "NSWorkspaceActiveSpaceDidChangeNotification",
                             {}, nullptr);
  }
}

void Desktop::switch_space(SpaceId space) {
  std::lock_guard lock(model_->mutex);
  DisplayModel* d = model_->display_of_space(space);
  if (d == nullptr) throw std::invalid_argument(fmt::format("no space {}", space));
  if (d->current_space == space) return;
  d->current_space = space;
  post_current_space_change(*model_, space);
}

std::vector<SpaceId> Desktop::spaces(cg::DirectDisplayId display) const {
  std::lock_guard lock(model_->mutex);
  return existing_display(*model_, display).spaces;
}

SpaceId Desktop::current_space(cg::DirectDisplayId display) const {
  std::lock_guard lock(model_->mutex);
  return existing_display(*model_, display).current_space;
}

// ---- applications

Pid Desktop::launch_application(const ApplicationSpec& desc) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  ProcessModel p;
  p.pid = desc.pid;
  // Pid 0 asks for a generated one. The counter runs on past the program's own pid and those of
  // processes already known, so the duplicate check below can only fail for a pid given in the
  // description.
  if (p.pid == 0) {
    const Pid own = m.processes.front().pid;
    do {
      p.pid = m.next_pid++;
    } while (p.pid == own || m.process_by_pid(p.pid) != nullptr);
  }
  if (m.process_by_pid(p.pid) != nullptr) throw std::invalid_argument(fmt::format("pid {} is running already", p.pid));
  p.psn = {0, m.next_psn++};
  p.name = desc.name;
  p.bundle_id = desc.bundle_id;
  p.activation_policy = desc.activation_policy;
  p.finished_launching = desc.finished_launching;
  p.enhanced_user_interface = desc.enhanced_user_interface;
  p.behaviour = desc.behaviour;
  p.connection = m.next_connection++;
  p.element = std::make_shared<ax::ElementObject>(ax::ElementObject::Kind::Application, p.pid, 0, 0);
  p.running_application = std::make_shared<appkit::RunningApplicationObject>(p.pid);
  m.processes.push_back(std::move(p));
  // Posted after the process is stored, so a listener can look it up by its serial number. p is
  // empty by now, hence back().
  post_process_event(m, carbon::event_app_launched, m.processes.back().psn);
  return m.processes.back().pid;
}

void Desktop::finish_launching(Pid pid) {
  std::lock_guard lock(model_->mutex);
  ProcessModel& p = existing_process(*model_, pid);
  if (p.finished_launching) return;
  p.finished_launching = true;
  model_->post_key_value_change(p, "finishedLaunching", cf::Value::integer(0), cf::Value::integer(1));
}

void Desktop::set_activation_policy(Pid pid, appkit::ActivationPolicy policy) {
  std::lock_guard lock(model_->mutex);
  ProcessModel& p = existing_process(*model_, pid);
  if (p.activation_policy == policy) return;
  // The old value is read before the overwrite because the change notification carries both.
  const auto old = static_cast<std::int64_t>(p.activation_policy);
  p.activation_policy = policy;
  model_->post_key_value_change(p, "activationPolicy", cf::Value::integer(old),
                                cf::Value::integer(static_cast<std::int64_t>(policy)));
}

void Desktop::quit_application(Pid pid) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  ProcessModel& p = existing_process(m, pid);
  // The process stays in the list, marked as terminated. That keeps p usable for the event and for
  // pass_front_on() at the end.
  p.terminated = true;
  p.element->destroy();
  // The ids are gathered first because erasing from m.windows inside the loop over it would
  // invalidate the loop's iterator.
  std::vector<WindowId> gone;
  for (const auto& [id, w] : m.windows)
    if (w.pid == pid) gone.push_back(id);
  for (WindowId id : gone) {
    // The departure is posted while the window is still in the model. The window must then leave
    // both m.windows and m.stacking, as windows() returns the stacking list as it stands.
    post_window_left_space(m, m.windows.at(id).space, id);
    m.windows.at(id).element->destroy();
    m.windows.erase(id);
    std::erase(m.stacking, id);
  }
  post_process_event(m, carbon::event_app_terminated, p.psn);
  pass_front_on(m, p);
}

void Desktop::hide_application(Pid pid) {
  std::lock_guard lock(model_->mutex);
  ProcessModel& p = existing_process(*model_, pid);
  if (p.hidden) return;
  // The flag belongs to the process; the windows keep their own state. It is set before
  // pass_front_on() so that the application counts as hidden when the next front one is chosen.
  p.hidden = true;
  model_->post_key_value_change(p, "hidden", cf::Value::integer(0), cf::Value::integer(1));
  post_centre_notification(*model_, appkit::NotificationCenter::Kind::Workspace, "NSWorkspaceDidHideApplicationNotification",
                           {}, &p);
  pass_front_on(*model_, p);
}

void Desktop::unhide_application(Pid pid) {
  std::lock_guard lock(model_->mutex);
  ProcessModel& p = existing_process(*model_, pid);
  if (!p.hidden) return;
  p.hidden = false;
  model_->post_key_value_change(p, "hidden", cf::Value::integer(1), cf::Value::integer(0));
  post_centre_notification(*model_, appkit::NotificationCenter::Kind::Workspace,
                           "NSWorkspaceDidUnhideApplicationNotification", {}, &p);
}

void Desktop::activate_application(Pid pid) {
  std::lock_guard lock(model_->mutex);
  ProcessModel& p = existing_process(*model_, pid);
  p.hidden = false;
  model_->make_frontmost(p);
}

void Desktop::set_application_behaviour(Pid pid, ApplicationBehaviour behaviour) {
  std::lock_guard lock(model_->mutex);
  existing_process(*model_, pid).behaviour = behaviour;
}

void Desktop::set_enhanced_user_interface(Pid pid, std::optional<bool> value) {
  std::lock_guard lock(model_->mutex);
  existing_process(*model_, pid).enhanced_user_interface = value;
}

std::optional<bool> Desktop::enhanced_user_interface(Pid pid) const {
  std::lock_guard lock(model_->mutex);
  return existing_process(*model_, pid).enhanced_user_interface;
}

carbon::ProcessSerialNumber Desktop::psn(Pid pid) const {
  std::lock_guard lock(model_->mutex);
  return existing_process(*model_, pid).psn;
}

Pid Desktop::frontmost() const {
  std::lock_guard lock(model_->mutex);
  // Changes that have come due are applied first, so the answer includes a front change whose
  // delay has passed. This alters the model even though the method is const.
  model_->land_late_changes();
  const ProcessModel* p = model_->process_by_psn(model_->front_process);
  return p == nullptr ? 0 : p->pid;
}

WindowId Desktop::focused_window(Pid pid) const {
  std::lock_guard lock(model_->mutex);
  return existing_process(*model_, pid).focused_window;
}

// ---- windows

WindowId Desktop::open_window(Pid pid, const WindowSpec& desc) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  ProcessModel& p = existing_process(m, pid);
  WindowModel w;
  w.id = desc.id;
  // Id 0 asks for a generated one, skipping ids that windows with explicit ids already use.
  if (w.id == 0) {
    while (m.windows.count(m.next_window_id) != 0) ++m.next_window_id;
    w.id = m.next_window_id++;
  }
  if (m.windows.count(w.id) != 0) throw std::invalid_argument(fmt::format("window {} exists already", w.id));
  // Called only for its exception: a window may not name a parent that does not exist.
  if (desc.parent != 0) existing_window(m, desc.parent);
  w.pid = pid;
  w.element = std::make_shared<ax::ElementObject>(ax::ElementObject::Kind::Window, pid, w.id, p.next_element_id++);
  w.title = desc.title;
  w.role = desc.role;
  w.subrole = desc.subrole;
  w.identifier = desc.identifier;
  w.min_size = desc.min_size;
  w.max_size = desc.max_size;
  // The size limits are filled in first because clamp_size() gets them through w.
  w.frame = {desc.frame.origin, m.clamp_size(w, desc.frame.size)};
  w.minimized = desc.minimized;
  w.space = target_space(m, desc.space);
  w.tab_group = desc.tab_group;
  w.corner_radius = desc.corner_radius;
  w.parent = desc.parent;
  w.tags = desc.tags;
  w.attributes = desc.attributes;
  w.behaviour = desc.behaviour;
  // The newly opened tab becomes the active one of its group. Groups are matched by application as
  // well as number, so two applications can both use group 1 without affecting each other.
  if (w.tab_group)
    for (auto& [id, other] : m.windows)
      if (other.pid == pid && other.tab_group == w.tab_group) other.active_tab = false;
  const WindowId id = w.id;
  m.windows.emplace(id, std::move(w));
  // The front of the list is the topmost window, so a new window opens above the others.
  // Descriptions list windows the other way round, back to front.
  m.stacking.insert(m.stacking.begin(), id);
  WindowModel& opened = m.windows.at(id);
  m.post_notification(opened.element, "AXCreated");
  // Minimised windows and windows with a parent open without taking the application's focus.
  if (!opened.minimized && opened.parent == 0) m.set_focused_window(p, id);
  return id;
}

WindowId Desktop::open_own_window(cg::Rect frame) {
  WindowSpec desc;
  desc.frame = frame;
  desc.title = "overlay";
  desc.corner_radius = std::nullopt;
  Pid own = 0;
  {
    // The lock covers only the read of the pid and is released before open_window(), which locks
    // the mutex itself.
    std::lock_guard lock(model_->mutex);
    own = model_->processes.front().pid;
  }
  return open_window(own, desc);
}

void Desktop::close_window(WindowId window) {
  std::lock_guard lock(model_->mutex);
  existing_window(*model_, window);
  model_->close_window(window);
}

void Desktop::move_window(WindowId window, cg::Point origin) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  WindowModel& w = existing_window(m, window);
  m.apply_frame(w, origin, std::nullopt);
  // Dropped with the larger part of it on another display, the window joins the space that
  // display shows.
  if (w.full_screen) return;
  // A window that no display draws keeps its space. A full-screen window has returned already,
  // because it stays in its space wherever its frame is moved.
  if (const DisplayModel* d = m.display_drawing(w.frame)) m.join_shown_space(w, *d);
}

void Desktop::resize_window(WindowId window, cg::Size size) {
  std::lock_guard lock(model_->mutex);
  model_->apply_frame(existing_window(*model_, window), std::nullopt, size);
}

void Desktop::minimize_window(WindowId window) {
  std::lock_guard lock(model_->mutex);
  model_->set_minimized(existing_window(*model_, window), true);
}

void Desktop::restore_window(WindowId window) {
  std::lock_guard lock(model_->mutex);
  model_->set_minimized(existing_window(*model_, window), false);
}

void Desktop::retitle_window(WindowId window, std::string title) {
  std::lock_guard lock(model_->mutex);
  WindowModel& w = existing_window(*model_, window);
  w.title = std::move(title);
  model_->post_notification(w.element, "AXTitleChanged");
}

void Desktop::focus_window(WindowId window) {
  std::lock_guard lock(model_->mutex);
  // Called for its exceptions: an unknown window or an owner that is not found throws before the
  // click.
  existing_process(*model_, existing_window(*model_, window).pid);
  click_window(*model_, window);
}

void Desktop::enter_full_screen(WindowId window) {
  std::lock_guard lock(model_->mutex);
  // A false result means there was no display to fill, which is an error for the caller.
  // leave_full_screen() ignores the result.
  if (!model_->set_full_screen(existing_window(*model_, window), true))
    throw std::invalid_argument(fmt::format("window {} is on no display", window));
}

void Desktop::leave_full_screen(WindowId window) {
  std::lock_guard lock(model_->mutex);
  model_->set_full_screen(existing_window(*model_, window), false);
}

void Desktop::select_tab(WindowId window) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  WindowModel& w = existing_window(m, window);
  if (!w.tab_group) throw std::invalid_argument(fmt::format("window {} is in no tab group", window));
  for (auto& [id, other] : m.windows)
    if (other.pid == w.pid && other.tab_group == w.tab_group && id != window) {
      // The tabs of a group share one place on screen, so the selected tab takes the frame of the
      // tab it replaces. If the active tab stands at (100, 100) and this one was last at (0, 0),
      // it appears at (100, 100).
      if (other.active_tab) w.frame = other.frame;
      other.active_tab = false;
    }
  w.active_tab = true;
  m.raise(window);
  m.set_focused_window(existing_process(m, w.pid), window);
}

void Desktop::move_window_to_space(WindowId window, SpaceId space) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  WindowModel& w = existing_window(m, window);
  if (m.spaces.count(space) == 0) throw std::invalid_argument(fmt::format("no space {}", space));
  // Moving a window to the space it is already in posts nothing. The frame is not touched, even if
  // the space belongs to another display.
  if (w.space != space) post_window_left_space(m, w.space, window);
  w.space = space;
}

void Desktop::set_window_behaviour(WindowId window, WindowBehaviour behaviour) {
  std::lock_guard lock(model_->mutex);
  existing_window(*model_, window).behaviour = std::move(behaviour);
}

std::optional<WindowState> Desktop::window(WindowId window) const {
  std::lock_guard lock(model_->mutex);
  const WindowModel* w = model_->window(window);
  if (w == nullptr) return std::nullopt;
  // A copy that later changes do not affect. The values are matched to WindowState's members by
  // position, so the two orders must stay in step. Unlike the methods that change windows, an
  // unknown id gives nullopt here and no exception.
  return WindowState{w->id,        w->pid,        w->title,       w->role,          w->subrole,          w->identifier,
                     w->frame,     w->minimized,  w->full_screen, w->ordered_in,    model_->visible(*w), w->space,
                     w->tab_group, w->active_tab, w->brightness,  model_->drawn(*w)};
}

std::vector<WindowId> Desktop::windows() const {
  std::lock_guard lock(model_->mutex);
  return model_->stacking;
}

// ---- faults, filters and the call log

void Desktop::inject_fault(Call call, Fault fault) {
  std::lock_guard lock(model_->mutex);
  // A fault with no uses left is not stored.
  if (fault.remaining == std::size_t{0}) return;
  model_->faults.emplace(call, std::move(fault));
}

void Desktop::land_late_changes() {
  {
    std::lock_guard lock(model_->mutex);
    // Time zero makes every queued change due, however far off it was, so the call below applies
    // them all. The waiters are woken after the lock is released and can take it at once.
    for (auto& change : model_->late_changes) change.first = Nanos{0};
    model_->land_late_changes();
  }
  model_->run_loop_changed.notify_all();
}

void Desktop::clear_faults() {
  {
    std::lock_guard lock(model_->mutex);
    model_->faults.clear();
    // Result filters are removed together with the faults; there is no separate call for them
    // here.
    model_->result_filters.clear();
  }
  // A wait held up by a fault goes on.
  model_->run_loop_changed.notify_all();
}

void Desktop::filter_results(Call call, std::function<void(cf::Value&)> filter) {
  std::lock_guard lock(model_->mutex);
  model_->result_filters.emplace(call, std::move(filter));
}

std::vector<CallRecord> Desktop::call_log() const {
  std::lock_guard lock(model_->mutex);
  // A copy, so the caller can go through it while further calls are recorded.
  return {model_->call_log.begin(), model_->call_log.end()};
}

std::vector<CallRecord> Desktop::call_log(Call call) const {
  std::lock_guard lock(model_->mutex);
  std::vector<CallRecord> out;
  for (const auto& r : model_->call_log)
    if (r.call == call) out.push_back(r);
  return out;
}

void Desktop::clear_call_log() {
  std::lock_guard lock(model_->mutex);
  model_->call_log.clear();
}

void Desktop::keep_newest_calls(std::size_t limit) {
  std::lock_guard lock(model_->mutex);
  // The limit is kept for later calls, and the surplus goes from the oldest end now: a limit of
  // 100 with 130 records drops the first 30. A limit of 0 empties the log.
  model_->call_log_limit = limit;
  while (model_->call_log.size() > limit) model_->call_log.pop_front();
}

// ---- clocks

void Desktop::use_manual_clock(std::chrono::nanoseconds monotonic, std::chrono::nanoseconds wall_since_epoch) {
  std::lock_guard lock(model_->mutex);
  Model& m = *model_;
  // The time first: a reader without the lock that sees the manual clock sees its time.
  m.manual_monotonic = monotonic;
  m.manual_wall = wall_since_epoch;
  m.manual_clock = true;
  // Live display links switch to the same starting time as the model, so frames and clock stay
  // together. Links that no longer exist are passed over.
  for (const auto& weak : m.display_links)
    if (auto link = weak.lock()) link->set_manual(true, monotonic);
  // Threads already waiting are woken so that they can work out their waits again on the manual
  // clock.
  m.run_loop_changed.notify_all();
}

void Desktop::advance_clock(std::chrono::nanoseconds by) {
  // A unique_lock, since advance_manual_clock() is handed the lock itself and can release it while
  // time advances, which a lock_guard would not allow.
  std::unique_lock lock(model_->mutex);
  if (!model_->manual_clock) throw std::logic_error("advance_clock needs the manual clock");
  model_->advance_manual_clock(lock, by);
}

std::chrono::nanoseconds Desktop::monotonic_now() const {
  std::lock_guard lock(model_->mutex);
  return model_->monotonic_now();
}

std::chrono::nanoseconds Desktop::wall_now() const {
  std::lock_guard lock(model_->mutex);
  return model_->wall_now();
}

// ---- the current desktop

Desktop& desktop() {
  // The lock covers the choice, not the use of the result. The reference stays good only while
  // that desktop is installed or otherwise owned, so it should not be kept past the end of a scope
  // or a call to install_process_desktop().
  std::lock_guard lock(installed_mutex);
  Installed& i = installed();
  if (!i.scopes.empty()) return *i.scopes.back();
  if (!i.process) i.process = std::make_shared<Desktop>(DesktopDescription::builtin());
  return *i.process;
}

Model& model() { return desktop().model(); }

void install_process_desktop(const DesktopDescription& description) {
  // Built before the lock is taken: if the description makes the constructor throw, the desktop
  // installed so far stays. While a scope is live, desktop() goes on returning the scope's desktop
  // and not this one.
  auto d = std::make_shared<Desktop>(description);
  std::lock_guard lock(installed_mutex);
  installed().process = std::move(d);
}

DesktopScope::DesktopScope() : desktop_(std::make_shared<Desktop>()) {
  std::lock_guard lock(installed_mutex);
  installed().scopes.push_back(desktop_);
}

DesktopScope::DesktopScope(const DesktopDescription& description)
    : desktop_(std::make_shared<Desktop>(description)) {
  std::lock_guard lock(installed_mutex);
  installed().scopes.push_back(desktop_);
}

DesktopScope::~DesktopScope() {
  std::lock_guard lock(installed_mutex);
  // Removes this scope's own entry wherever it stands, so scopes may end in a different order than
  // they began. desktop_ still holds the desktop here; it is released after the body, when
  // installed_mutex is free again, so stopping its display links does not happen under that lock.
  std::erase(installed().scopes, desktop_);
}

}  // namespace drovik::macos::sim
