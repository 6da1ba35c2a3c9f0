// Notifications of the simulated desktop: window-server connection notifications, display
// reconfiguration callbacks, Carbon application events, the three notification centres, and the
// driver calls that only announce something (sleep, the menu bar, the Dock, Mission Control).

#include "macos/sim/os_notifications.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "macos/sim/desktop.h"
#include "macos/sim/model.h"

namespace drovik::macos {

using sim::Call;

namespace sim {

namespace {

// Connection id that register_connection_notify_proc requires of its caller; with any other id it
// answers error_illegal_argument and registers nothing.
constexpr skylight::ConnectionId program_connection = 1;
constexpr std::string_view dock_bundle = "com.apple.dock";

// Text for the object part of a notification's description when the poster names no object of its
// own.
std::string_view centre_object(appkit::NotificationCenter::Kind centre) {
  switch (centre) {
    case appkit::NotificationCenter::Kind::Workspace: return "<NSWorkspace>";
    case appkit::NotificationCenter::Kind::Distributed: return "<NSDistributedNotificationCenter>";
    case appkit::NotificationCenter::Kind::Default: return "<NSApplication>";
  }
  return "";
}

// Writes the value's bytes lowest first, whatever the host's byte order: a four-byte 0x0102
// becomes 02 01 00 00. The width is that of T, so the argument's type fixes the payload layout.
template <class T>
void append_le(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Finds the Dock by bundle identifier, not by name. A process without an identifier never matches,
// since an empty optional equals no string. The pointer leads into `processes`, so use it only
// while the lock is held and before a process is added; null when no Dock runs.
ProcessModel* dock(Model& m) {
  for (auto& p : m.processes)
    if (!p.terminated && p.bundle_id == dock_bundle) return &p;
  return nullptr;
}

}  // namespace

// Makes the state on first use. Expects the lock held, as do the post_ functions below: they only
// queue deliveries, and the callbacks run later from the main run loop.
NotificationState& notification_state(Model& m) {
  if (!m.notifications) m.notifications = std::make_shared<NotificationState>();
  return *m.notifications;
}

void post_connection_notification(Model& m, std::uint32_t code, std::vector<std::uint8_t> payload) {
  for (const ConnectionNotifyRegistration& r : notification_state(m).connection) {
    if (r.type != code) continue;
    // The delivery owns copies of the registration and the payload, so the data pointer is good
    // only during the callback. An empty payload arrives as a null pointer with size 0. With no
    // source, the delivery runs in any run-loop mode.
    m.deliver(nullptr, [r, code, payload] { r.proc(code, payload.empty() ? nullptr : payload.data(), payload.size(), r.context); });
  }
}

void post_space_notification(Model& m, std::uint32_t code, skylight::SpaceId space) {
  std::vector<std::uint8_t> payload;
  append_le(payload, space);
  post_connection_notification(m, code, std::move(payload));
}

// Tells the same change through two channels: window-server registrations get the space id,
// workspace observers get only the name.
void post_current_space_change(Model& m, skylight::SpaceId space) {
  post_space_notification(m, kSpaceCurrentChanged, space);
  post_centre_notification(m, appkit::NotificationCenter::Kind::Workspace, "NSWorkspaceActiveSpaceDidChangeNotification",
                           {}, nullptr);
}

void post_active_display_change(Model& m) {
  post_centre_notification(m, appkit::NotificationCenter::Kind::Workspace,
                           "NSWorkspaceActiveDisplayDidChangeNotification", {}, nullptr);
}

// The payload is the space id directly followed by the window id, both lowest byte first and
// without padding, so a reader finds the window at offset sizeof(SpaceId).
void post_window_left_space(Model& m, skylight::SpaceId space, cg::WindowId window) {
  std::vector<std::uint8_t> payload;
  append_le(payload, space);
  append_le(payload, window);
  post_connection_notification(m, kSpaceWindowDestroyed, std::move(payload));
}

void post_display_change(Model& m, cg::DirectDisplayId display, cg::DisplayChangeSummaryFlags flags) {
  for (const DisplayCallbackRegistration& r : notification_state(m).displays) {
    // The id tells apart two registrations of the same callback and user_info; comparing those two
    // values would let a removed registration pass for the one that remains.
    const std::uint64_t id = r.id;
    m.deliver(nullptr, [&m, r, id, display, flags] {
      {
        // Looks again at delivery time, since the program may have removed the callback after this
        // was queued. The inner block ends before the callback runs: the mutex is not recursive,
        // and a callback that makes an OS call would lock it a second time.
        std::lock_guard lock(m.mutex);
        const auto& regs = notification_state(m).displays;
        if (std::none_of(regs.begin(), regs.end(), [&](const DisplayCallbackRegistration& x) { return x.id == id; }))
          return;
      }
      r.callback(display, flags, r.user_info);
    });
  }
}

// Two rounds: every registered callback has its begin-configuration call queued before the first
// one with the real flags is.
void post_display_reconfiguration(Model& m, cg::DirectDisplayId display, cg::DisplayChangeSummaryFlags flags) {
  post_display_change(m, display, cg::display_begin_configuration_flag);
  post_display_change(m, display, flags);
}

void post_process_event(Model& m, std::uint32_t kind, const carbon::ProcessSerialNumber& psn) {
  for (const auto& handler : notification_state(m).handlers) {
    // A handler that lists the same kind twice still gets one delivery per event, and one
    // installed with an empty list gets none.
    const bool wanted = std::any_of(handler->types.begin(), handler->types.end(), [&](const carbon::EventTypeSpec& t) {
      return t.event_class == carbon::event_class_application && t.event_kind == kind;
    });
    if (!wanted) continue;
    // The raw pointer serves only as a key to search the handler list with when the event is
    // delivered; it is not followed, because remove_event_handler destroys the object.
    carbon::EventHandlerObject* target = handler.get();
    // The event carries its own copy of the serial number, so get_event_parameter can answer even
    // when the process has gone by then. The delivery owns the event, and the handler must not
    // keep the reference after it returns.
    auto event = std::make_shared<carbon::EventObject>(carbon::EventObject{carbon::event_class_application, kind, psn});
    m.deliver(nullptr, [&m, target, event] {
      carbon::EventHandlerProcPtr proc = nullptr;
      void* user_data = nullptr;
      {
        std::lock_guard lock(m.mutex);
        for (const auto& h : notification_state(m).handlers)
          if (h.get() == target) {
            // Copies the procedure and its user data out under the lock so that the call can be
            // made without it. If the handler was removed, `proc` stays null and the event is
            // dropped.
            proc = h->proc;
            user_data = h->user_data;
          }
      }
      if (proc != nullptr) proc(nullptr, event.get(), user_data);
    });
  }
}

void post_centre_notification(Model& m, appkit::NotificationCenter::Kind centre, std::string_view name,
                              std::string_view object, const ProcessModel* application) {
  appkit::Notification notification;
  notification.name = std::string(name);
  // With no object given, the centre's own stands in: the Dock preference change reads
  // "NSConcreteNotification {name = com.apple.dock.prefchanged; object =
  // <NSDistributedNotificationCenter>}".
  notification.description =
      fmt::format("NSConcreteNotification {{name = {}; object = {}}}", name, object.empty() ? centre_object(centre) : object);
  if (application != nullptr)
    notification.application = appkit::RunningApplicationObject::handle(application->running_application);
  for (const CentreRegistration& r : notification_state(m).centres) {
    // Both centre and name must match exactly; a registration with an empty name is not a wildcard
    // here.
    if (r.centre != centre || r.name != name) continue;
    const std::uint64_t id = r.id;
    m.deliver(nullptr, [&m, r, id, notification] {
      {
        std::lock_guard lock(m.mutex);
        const auto& regs = notification_state(m).centres;
        // After remove_observer the id is gone and the queued notification is dropped without
        // touching the observer, which the registration does not own.
        if (std::none_of(regs.begin(), regs.end(), [&](const CentreRegistration& x) { return x.id == id; })) return;
      }
      r.observer->perform_notification(r.selector, notification);
    });
  }
}

// Call after `front_process` has been set, passing its former value. Equal values announce
// nothing, so bringing the front application forward again is silent. The deactivation is queued
// before the activation, and either is left out when no process has that serial number.
void post_front_change(Model& m, const carbon::ProcessSerialNumber& before) {
  if (before == m.front_process) return;
  const auto workspace = appkit::NotificationCenter::Kind::Workspace;
  for (const auto& p : m.processes)
    if (p.psn == before) post_centre_notification(m, workspace, "NSWorkspaceDidDeactivateApplicationNotification", {}, &p);
  if (ProcessModel* now = m.process_by_psn(m.front_process)) {
    post_centre_notification(m, workspace, "NSWorkspaceDidActivateApplicationNotification", {}, now);
    post_process_event(m, carbon::event_app_front_switched, now->psn);
  }
}

// ---- driver calls

void Desktop::sleep_and_wake(bool invalidate_taps) {
  if (invalidate_taps) invalidate_event_taps();
  std::lock_guard lock(model_->mutex);
  post_centre_notification(*model_, appkit::NotificationCenter::Kind::Workspace, "NSWorkspaceDidWakeNotification", {},
                           nullptr);
}

void Desktop::set_menu_bar_hidden(bool hidden) {
  std::lock_guard lock(model_->mutex);
  // The new state travels only in the object text of the description, for example "object =
  // AppleMenuBarHidden"; the notification has no other field for it.
  post_centre_notification(*model_, appkit::NotificationCenter::Kind::Distributed,
                           "AppleInterfaceMenuBarHidingChangedNotification",
                           hidden ? "AppleMenuBarHidden" : "AppleMenuBarVisible", nullptr);
}

void Desktop::change_dock_preferences() {
  std::lock_guard lock(model_->mutex);
  post_centre_notification(*model_, appkit::NotificationCenter::Kind::Distributed, "com.apple.dock.prefchanged", {},
                           nullptr);
}

Pid Desktop::launch_dock() {
  ApplicationSpec wanted;
  wanted.name = "Dock";
  wanted.bundle_id = std::string(dock_bundle);
  wanted.activation_policy = appkit::ActivationPolicy::Accessory;
  return launch_application(wanted);
}

// Returns 0 when no Dock runs, which restart_dock relies on to refuse.
Pid Desktop::dock_pid() const {
  std::lock_guard lock(model_->mutex);
  const ProcessModel* p = dock(*model_);
  return p == nullptr ? 0 : p->pid;
}

Pid Desktop::restart_dock() {
  // dock_pid takes the lock itself, so this method must not hold it here; it locks only for the
  // final announcement, once the new Dock has been launched.
  const Pid old = dock_pid();
  if (old == 0) throw std::invalid_argument("no Dock is running");
  quit_application(old);
  const Pid now = launch_dock();
  std::lock_guard lock(model_->mutex);
  post_centre_notification(*model_, appkit::NotificationCenter::Kind::Default, "NSApplicationDockDidRestartNotification",
                           {}, nullptr);
  return now;
}

void Desktop::show_mission_control(MissionControl kind) {
  std::lock_guard lock(model_->mutex);
  ProcessModel* d = dock(*model_);
  if (d == nullptr) throw std::invalid_argument("no Dock is running");
  // A kind other than AllWindows and FrontWindows falls through to the show-desktop name.
  const char* name = kind == MissionControl::AllWindows     ? "AXExposeShowAllWindows"
                     : kind == MissionControl::FrontWindows ? "AXExposeShowFrontWindows"
                                                            : "AXExposeShowDesktop";
  // Goes out as an Accessibility notification about the Dock's element, so only observers
  // registered on that element hear of it, not the notification centres.
  model_->post_notification(d->element, name);
}

void Desktop::exit_mission_control() {
  std::lock_guard lock(model_->mutex);
  ProcessModel* d = dock(*model_);
  if (d == nullptr) throw std::invalid_argument("no Dock is running");
  model_->post_notification(d->element, "AXExposeExit");
}

// Queues one call per callback with exactly these flags: the begin-configuration call that
// post_display_reconfiguration puts first is not added, and the model's displays stay as they are.
void Desktop::reconfigure_display(cg::DirectDisplayId display, cg::DisplayChangeSummaryFlags flags) {
  std::lock_guard lock(model_->mutex);
  post_display_change(*model_, display, flags);
}

void Desktop::post_connection_notification(std::uint32_t code, std::vector<std::uint8_t> payload) {
  std::lock_guard lock(model_->mutex);
  // The qualifier is needed: inside this member the plain name finds the member itself, which
  // hides the free function.
  sim::post_connection_notification(*model_, code, std::move(payload));
}

}  // namespace sim

// ---- the window server

namespace skylight {

cg::Error register_connection_notify_proc(ConnectionId cid, ConnectionNotifyProc proc, std::uint32_t type,
                                          void* context) {
  sim::Locked l;
  cg::Error status = cg::error_success;
  // The notification code is the fault's subject, so a test can fail the registration of one code
  // alone. A fault is taken before the arguments are checked, and nothing is registered then.
  if (auto code = l.m.take_fault(Call::RegisterConnectionNotifyProc, type)) status = *code;
  else if (cid != sim::program_connection || proc == nullptr) status = cg::error_illegal_argument;
  else sim::notification_state(l.m).connection.push_back({proc, type, context});
  l.m.log(Call::RegisterConnectionNotifyProc, type, {}, {}, status);
  return status;
}

}  // namespace skylight

// ---- display reconfiguration

namespace cg {

Error display_register_reconfiguration_callback(DisplayReconfigurationCallback callback, void* user_info) {
  sim::Locked l;
  Error status = error_success;
  if (auto code = l.m.take_fault(Call::DisplayRegisterReconfigurationCallback)) status = *code;
  else if (callback == nullptr) status = error_illegal_argument;
  else {
    sim::NotificationState& n = sim::notification_state(l.m);
    // Registering the same pair twice is accepted and gives two calls per change, each under its
    // own id.
    n.displays.push_back({callback, user_info, n.next_id++});
  }
  l.m.log(Call::DisplayRegisterReconfigurationCallback, 0, {}, {}, status);
  return status;
}

Error display_remove_reconfiguration_callback(DisplayReconfigurationCallback callback, void* user_info) {
  sim::Locked l;
  Error status = error_success;
  if (auto code = l.m.take_fault(Call::DisplayRemoveReconfigurationCallback)) {
    status = *code;
  } else {
    auto& regs = sim::notification_state(l.m).displays;
    // Removes the first match only: a pair registered twice needs two removals, and a pair not
    // registered is an illegal argument. Calls already queued for the removed registration are
    // dropped when their turn comes.
    auto it = std::find_if(regs.begin(), regs.end(), [&](const sim::DisplayCallbackRegistration& r) {
      return r.callback == callback && r.user_info == user_info;
    });
    if (it == regs.end()) status = error_illegal_argument;
    else regs.erase(it);
  }
  l.m.log(Call::DisplayRemoveReconfigurationCallback, 0, {}, {}, status);
  return status;
}

}  // namespace cg

// ---- Carbon events

namespace carbon {

struct EventTargetObject {};

EventTargetRef get_application_event_target() {
  static EventTargetObject application_target;
  sim::Locked l;
  // Any fault gives a null target, whatever its code; install_event_handler then answers param_err
  // for it.
  if (l.m.take_fault(Call::GetApplicationEventTarget)) return nullptr;
  return &application_target;
}

OSStatus install_event_handler(EventTargetRef target, EventHandlerProcPtr handler, std::span<const EventTypeSpec> types,
                               void* user_data, EventHandlerRef& out) {
  // Cleared before anything can fail, so the caller never keeps an old reference after an error.
  out = nullptr;
  sim::Locked l;
  OSStatus status = no_err;
  if (auto code = l.m.take_fault(Call::InstallEventHandler)) {
    // A fault with code 0 reports success and gives no reference.
    status = *code;
  } else if (target == nullptr || handler == nullptr) {
    status = param_err;
  } else {
    auto object = std::make_unique<EventHandlerObject>();
    object->proc = handler;
    object->types.assign(types.begin(), types.end());
    object->user_data = user_data;
    // The reference is the object's heap address, which stays the same when the vector grows
    // because the vector holds unique_ptrs. The list owns the object, so the reference ends with
    // remove_event_handler.
    out = object.get();
    sim::notification_state(l.m).handlers.push_back(std::move(object));
  }
  l.m.log(Call::InstallEventHandler, 0, {}, {}, status, fmt::format("types={}", types.size()));
  return status;
}

OSStatus remove_event_handler(EventHandlerRef handler) {
  sim::Locked l;
  OSStatus status = no_err;
  if (auto code = l.m.take_fault(Call::RemoveEventHandler)) {
    status = *code;
  } else {
    auto& handlers = sim::notification_state(l.m).handlers;
    // Compares addresses without following the caller's reference, so a null or already removed
    // one gives param_err.
    auto it = std::find_if(handlers.begin(), handlers.end(), [&](const auto& h) { return h.get() == handler; });
    if (it == handlers.end()) status = param_err;
    else handlers.erase(it);
  }
  l.m.log(Call::RemoveEventHandler, 0, {}, {}, status);
  return status;
}

std::uint32_t get_event_kind(EventRef event) {
  // Handlers call this from inside their callback; taking the lock here works because
  // post_process_event has released it by then.
  sim::Locked l;
  // A faulted call reads the fault's code as the kind: a kind the program does not expect.
  if (auto code = l.m.take_fault(Call::GetEventKind)) return static_cast<std::uint32_t>(*code);
  return event == nullptr ? 0 : event->kind;
}

OSStatus get_event_parameter(EventRef event, OSType name, OSType desired_type, OSType* actual_type,
                             std::size_t buffer_size, std::size_t* actual_size, void* data) {
  sim::Locked l;
  if (auto code = l.m.take_fault(Call::GetEventParameter)) return *code;
  if (event == nullptr || data == nullptr) return param_err;
  // The process serial number is the only parameter these events hold. Asking for another one
  // gives "not found", while asking for this one with the wrong type or too small a buffer gives
  // param_err. The outputs are written only once all checks have passed.
  if (name != event_param_process_id || event->event_class != event_class_application)
    return event_parameter_not_found_err;
  if (desired_type != type_process_serial_number || buffer_size < sizeof(ProcessSerialNumber)) return param_err;
  std::memcpy(data, &event->psn, sizeof(ProcessSerialNumber));
  if (actual_type != nullptr) *actual_type = type_process_serial_number;
  if (actual_size != nullptr) *actual_size = sizeof(ProcessSerialNumber);
  return no_err;
}

}  // namespace carbon

// ---- notification centres and running applications

namespace appkit {

void NotificationCenter::add_observer(NotificationObserver* observer, std::string_view selector,
                                      std::string_view name) const {
  // A null observer is ignored before the lock, so the call is not logged and spends no id.
  if (observer == nullptr) return;
  sim::Locked l;
  sim::NotificationState& n = sim::notification_state(l.m);
  n.centres.push_back({kind_, observer, std::string(selector), std::string(name), n.next_id++});
  l.m.log(Call::NotificationCenterAddObserver, static_cast<std::int64_t>(kind_), std::string(name), {}, 0,
          std::string(selector));
}

void NotificationCenter::remove_observer(NotificationObserver* observer) const {
  sim::Locked l;
  // Drops all of this observer's registrations in this centre, whatever their name or selector;
  // those it has in other centres stay. The call is logged even when nothing matched.
  std::erase_if(sim::notification_state(l.m).centres,
                [&](const sim::CentreRegistration& r) { return r.centre == kind_ && r.observer == observer; });
  l.m.log(Call::NotificationCenterRemoveObserver, static_cast<std::int64_t>(kind_), {}, {}, 0);
}

std::vector<RunningApplication> RunningApplication::running_applications_with_bundle_identifier(
    std::string_view bundle_id) {
  sim::Locked l;
  std::vector<RunningApplication> out;
  // A fault gives an empty list whatever its code, which the caller cannot tell from no such
  // application running.
  if (l.m.take_fault(Call::RunningApplicationsWithBundleIdentifier)) return out;
  for (const auto& p : l.m.processes)
    if (!p.terminated && p.bundle_id == bundle_id) out.push_back(RunningApplication(p.running_application));
  return out;
}

}  // namespace appkit
}  // namespace drovik::macos
