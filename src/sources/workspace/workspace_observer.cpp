/*
 * Translates AppKit notifications and key-value changes into events. start() registers this object
 * for each row of kRegistrations, and perform_notification() picks the event by the row's
 * selector. A second path, observe_value_for_key_path(), watches single processes: when one
 * finishes launching or its activation policy changes, it ends that observation and sends
 * ApplicationLaunched for the process. The destructor takes the object off the three notification
 * centres.
 */
#include "sources/workspace/workspace_observer.h"

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "manager/process/process_os.h"
#include "events/sender.h"
#include "util/debug.h"

namespace drovik::platform::workspace {

namespace appkit = macos::appkit;
using Centre = appkit::NotificationCenter::Kind;

namespace {

constexpr log::Target kWorkspaceObserverLog{"drovik::platform::workspace"};

// Prefixes the notification's description; the wake, menu bar and Dock events carry this text.
std::string message(const appkit::Notification& n) { return "WorkspaceObserver: " + n.description; }

}  // namespace

// Each row names the centre, the selector and the notification. The selector strings are compared
// again in perform_notification(), so a rename must be made in both places, or the notification
// arrives and no event is sent.
const Registration kRegistrations[11] = {
    {Centre::Workspace, "activeDisplayDidChange:", "NSWorkspaceActiveDisplayDidChangeNotification"},
    {Centre::Workspace, "activeSpaceDidChange:", "NSWorkspaceActiveSpaceDidChangeNotification"},
    {Centre::Workspace, "didActivateApplication:", "NSWorkspaceDidActivateApplicationNotification"},
    {Centre::Workspace, "didDeactivateApplication:", "NSWorkspaceDidDeactivateApplicationNotification"},
    {Centre::Workspace, "didHideApplication:", "NSWorkspaceDidHideApplicationNotification"},
    {Centre::Workspace, "didUnhideApplication:", "NSWorkspaceDidUnhideApplicationNotification"},
    {Centre::Workspace, "didWake:", "NSWorkspaceDidWakeNotification"},
    {Centre::Distributed, "didChangeMenuBarHiding:", "AppleInterfaceMenuBarHidingChangedNotification"},
    {Centre::Distributed, "didChangeTheme:", "AppleInterfaceThemeChangedNotification"},
    {Centre::Distributed, "didChangeDockPref:", "com.apple.dock.prefchanged"},
    {Centre::Default, "didRestartDock:", "NSApplicationDockDidRestartNotification"},
};

// Only builds the object; the notification registrations are made by start(), which has to be
// called separately.
std::shared_ptr<WorkspaceObserver> WorkspaceObserver::create(events::EventSender events) {
  return std::shared_ptr<WorkspaceObserver>(new WorkspaceObserver(std::move(events)));
}

// The registrations in start() hand over `this`, so each centre has to forget the address before
// the memory goes. One call per centre covers all of its rows.
WorkspaceObserver::~WorkspaceObserver() {
  DROVIK_INFO(kWorkspaceObserverLog, "deregistering callbacks.");
  appkit::NotificationCenter::workspace().remove_observer(this);
  appkit::NotificationCenter::default_center().remove_observer(this);
  appkit::NotificationCenter::distributed().remove_observer(this);
}

void WorkspaceObserver::start() {
  for (const Registration& r : kRegistrations) {
    DROVIK_DEBUG(kWorkspaceObserverLog, "registering {} with {}", r.selector, r.name);
    // Whatever is neither Workspace nor Distributed goes to the default centre.
    const appkit::NotificationCenter centre = r.centre == Centre::Workspace     ? appkit::NotificationCenter::workspace()
                                              : r.centre == Centre::Distributed ? appkit::NotificationCenter::distributed()
                                                                                : appkit::NotificationCenter::default_center();
    centre.add_observer(this, r.selector, r.name);
  }
}

// The order matters here. The first seven selectors need no application and are handled before the
// check for one; moved below it, didWake: would be lost whenever its notification names no
// application. The last four need the pid. A selector that matches nothing falls off the end
// without a log line.
void WorkspaceObserver::perform_notification(std::string_view selector, const appkit::Notification& n) {
  using E = events::Event;
  if (selector == "activeDisplayDidChange:") return send(E::DisplayChanged{});
  if (selector == "activeSpaceDidChange:") return send(E::SpaceChanged{});
  if (selector == "didChangeTheme:") return send(E::ThemeChanged{});
  if (selector == "didWake:") return send(E::SystemWoke{message(n)});
  if (selector == "didChangeMenuBarHiding:") return send(E::MenuBarHiddenChanged{message(n)});
  if (selector == "didRestartDock:") return send(E::DockDidRestart{message(n)});
  if (selector == "didChangeDockPref:") return send(E::DockDidChangePref{message(n)});
  // The application methods: the OS always names the application; one that does not is ignored.
  if (!n.application) return;
  const std::int32_t pid = n.application.process_identifier();
  if (selector == "didActivateApplication:") return send(E::ApplicationActivated{pid});
  if (selector == "didDeactivateApplication:") return send(E::ApplicationDeactivated{pid});
  if (selector == "didHideApplication:") return send(E::ApplicationHidden{pid});
  if (selector == "didUnhideApplication:") return send(E::ApplicationVisible{pid});
}

void WorkspaceObserver::observe_value_for_key_path(std::string_view key_path, const appkit::RunningApplication&,
                                                   const appkit::KeyValueChange& change, void* context) {
  if (context == nullptr) {
    DROVIK_WARN(kWorkspaceObserverLog, "null pointer passed as context");
    return;
  }
  // Checked before the context is used, so a change for some other key path is logged and leaves
  // the process record untouched.
  if (key_path != manager::process::kFinishedLaunching && key_path != manager::process::kActivationPolicy) {
    DROVIK_WARN(kWorkspaceObserverLog, "unknown key path {}", util::quote_debug(key_path));
    return;
  }
  // The cast cannot be verified: whoever registers the observation must pass a Process as context
  // and keep it alive throughout this call.
  auto& process = *static_cast<manager::process::Process*>(context);
  const std::optional<std::int32_t> value = change.new_value.as_int32();
  if (key_path == manager::process::kFinishedLaunching) {
    // Only a number other than 1 means "not yet". A value of 0 returns and leaves the observation
    // running, while 1, or a change without a number, goes on to report the process.
    if (value && *value != 1) return;
    // exchange() clears the flag and returns its old value in one step, so the observation is
    // removed once even if a second change arrives. The event below is sent whether or not the
    // flag was still set.
    if (process.observing_finished_launching.exchange(false)) process.unobserve(key_path);
  } else {
    // The OS always gives a number here; a change without one is ignored.
    if (!value || process.policy == *value) return;
    // Stored before the event is sent, so the receiver finds the new policy in the record. It also
    // stops repeats: going from 1 to 0 passes the check above, and a second 0 returns there.
    process.policy = *value;
    if (process.observing_activation_policy.exchange(false)) process.unobserve(key_path);
  }
  // The record may have sent its last reference to this object with the unobserve above; the
  // event takes one of its own first.
  send(events::Event::ApplicationLaunched{process.psn, process.observer});
  DROVIK_DEBUG(kWorkspaceObserverLog, "got {} for {}", util::quote_debug(key_path), process.name);
}

namespace {

// The object's description, as its superclass gives it.
struct Super {
  const void* object;
};
// Identifies the object by its address, so two observers can be told apart in debug output.
void debug_fmt(util::DebugWriter& w, const Super& s) { w.raw(fmt::format("<Observer: {}>", s.object)); }

}  // namespace

void debug_fmt(util::DebugWriter& w, const WorkspaceObserver::Ivars& ivars) {
  w.debug_struct("Ivars").field("events", ivars.events).finish();
}

void debug_fmt(util::DebugWriter& w, const WorkspaceObserver& observer) {
  w.debug_struct("WorkspaceObserver")
      .field("super", Super{static_cast<const void*>(&observer)})
      .field("ivars", observer.ivars())
      .finish();
}

}  // namespace drovik::platform::workspace
