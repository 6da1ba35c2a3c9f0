/*
 * Turns Accessibility notifications from the Dock into Mission Control events. One table,
 * kNotifications, drives all three stages: observe() registers its names on an observer for the
 * Dock's process, callback() finds the incoming name in it and sends the event that row makes, and
 * unobserve() walks it again to take the names off. The handler's address travels with each
 * registration and comes back as `refcon`, which is how the static callback reaches the sender.
 * The destructor runs unobserve(), so registrations last as long as the object.
 */
#include "sources/mission_control.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "macos/appkit.h"
#include "manager/os_util/ax.h"

namespace drovik::platform::mission_control {

namespace ax = macos::ax;

namespace {

constexpr log::Target kMissionControlLog{"drovik::platform::mission_control"};

// One name and the function that makes its event. A capture-less lambda converts to a plain
// function pointer, so the table can be constexpr while each notification still gets a new event.
struct Notification {
  std::string_view name;
  events::Event (*event)();
};
constexpr std::array<Notification, 4> kNotifications = {{
    {"AXExposeShowAllWindows", [] { return events::Event(events::Event::MissionControlShowAllWindows{}); }},
    {"AXExposeShowFrontWindows", [] { return events::Event(events::Event::MissionControlShowFrontWindows{}); }},
    {"AXExposeShowDesktop", [] { return events::Event(events::Event::MissionControlShowDesktop{}); }},
    {"AXExposeExit", [] { return events::Event(events::Event::MissionControlExit{}); }},
}};

// Registration results that are not failures: success and "already registered".
bool accepted(ax::Error code) { return code == ax::error_success || code == ax::error_notification_already_registered; }

}  // namespace

MissionControlHandler::~MissionControlHandler() { unobserve(); }

Result<ax::Pid> MissionControlHandler::dock_pid() {
  const auto docks = macos::appkit::RunningApplication::running_applications_with_bundle_identifier("com.apple.dock");
  if (docks.empty())
    return fail(Error::not_found("drovik::platform::mission_control::MissionControlHandler::dock_pid: can not find dock."));
  return docks.front().process_identifier();
}

Result<void> MissionControlHandler::observe() {
  Result<ax::Pid> pid = dock_pid();
  if (!pid) return fail(pid.error());
  Result<util::AXUIWrapper> element = util::AXUIWrapper::from_ptr(ax::create_application(*pid));
  if (!element) return fail(element.error());
  ax::Observer observer;
  const ax::Error status = ax::observer_create(*pid, &MissionControlHandler::callback, observer);
  if (status != ax::error_success)
    return fail(Error::permission_denied(
        "drovik::platform::mission_control::MissionControlHandler::observe: error creating observer."));
  // Creation can report success and still leave the observer empty; the error returned is then the
  // one from_ptr gives for an empty element.
  if (!observer) return fail(util::AXUIWrapper::from_ptr(ax::Element()).error());
  for (const Notification& n : kNotifications) {
    DROVIK_DEBUG(kMissionControlLog, "\"{}\" {}", n.name, static_cast<const void*>(observer.get()));
    const ax::Error added = ax::observer_add_notification(observer, element->element(), n.name, this);
    if (!accepted(added)) DROVIK_ERROR(kMissionControlLog, "error registering {} for application {}: {}", n.name, *pid, added);
  }
  if (Result<void> attached = util::add_run_loop(observer, macos::cf::run_loop_default_mode); !attached)
    return fail(attached.error());
  // The members are set only after the last step that can fail. An early return therefore leaves
  // both empty, and unobserve() skips its removal loop.
  element_ = element->element();
  observer_ = std::move(observer);
  return {};
}

void MissionControlHandler::callback(const ax::Observer&, const ax::Element&, std::string_view notification,
                                     void* refcon) {
  // This tests the data pointer, not the length: an empty name with a non-null pointer goes on and
  // ends at the warning below.
  if (notification.data() == nullptr) {
    DROVIK_ERROR(kMissionControlLog, "nullptr 'notification' passed.");
    return;
  }
  if (refcon == nullptr) {
    DROVIK_ERROR(kMissionControlLog, "Zero passed to MissionControlHandler.");
    return;
  }
  auto* handler = static_cast<MissionControlHandler*>(refcon);
  for (const Notification& n : kNotifications) {
    if (n.name != notification) continue;
    // unobserve() empties the sender, and without one a known notification ends here with no event
    // and no log line.
    if (!handler->events_) return;
    if (auto sent = handler->events_->send(n.event()); !sent) DROVIK_ERROR(kMissionControlLog, "error sending event: {}", sent.error());
    return;
  }
  DROVIK_WARN(kMissionControlLog, "Unknown mission control event: {}", notification);
}

void MissionControlHandler::unobserve() {
  // The local keeps the observer alive for the removal calls below and drops it on return, while
  // the member is already empty.
  ax::Observer observer = std::move(observer_);
  observer_ = ax::Observer();
  // A handler that never observed (a start that failed before or at observe()) has nothing to
  // stop; a warning there would only stand in front of the real error.
  if (element_ && observer) {
    for (const Notification& n : kNotifications) {
      DROVIK_DEBUG(kMissionControlLog, "\"{}\" {}", n.name, static_cast<const void*>(observer.get()));
      // Removal is tried for all four names, including one that observe() failed to register, so
      // that name can log an error here as well.
      const ax::Error removed = ax::observer_remove_notification(observer, element_, n.name);
      if (!accepted(removed)) DROVIK_ERROR(kMissionControlLog, "error unregistering {}: {}", n.name, removed);
    }
    util::remove_run_loop(observer);
  }
  events_.reset();
  element_ = ax::Element();
}

}  // namespace drovik::platform::mission_control
