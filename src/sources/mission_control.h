#pragma once
// Mission Control: the Dock announces it opening (all windows, the front application's windows,
// the desktop) and closing as Accessibility notifications on its application element. The
// handler observes them once set-up calls observe(), and stops when dropped. Its address is the
// observer's reference value, so it lives in an allocation of its own. Main thread only.

#include <optional>
#include <string_view>

#include "errors/errors.h"
#include "events/sender.h"
#include "macos/accessibility.h"

namespace drovik::platform::mission_control {

class MissionControlHandler {
 public:
  // Inert: no element, no observer.
  explicit MissionControlHandler(events::EventSender events) : events_(std::move(events)) {}
  // Stops observing; without a successful observe() there is nothing to stop.
  ~MissionControlHandler();
  MissionControlHandler(const MissionControlHandler&) = delete;
  MissionControlHandler& operator=(const MissionControlHandler&) = delete;

  // The pid of the first running "com.apple.dock"; NotFound
  // "drovik::platform::mission_control::MissionControlHandler::dock_pid: can not find dock."
  static Result<macos::ax::Pid> dock_pid();

  // Finds the Dock, observes its four notifications and puts the observer on the main run loop.
  // A notification that cannot be registered is logged and the others still are.
  Result<void> observe();

  static void callback(const macos::ax::Observer& observer, const macos::ax::Element& element,
                       std::string_view notification, void* refcon);

 private:
  void unobserve();

  std::optional<events::EventSender> events_;
  macos::ax::Element element_;
  macos::ax::Observer observer_;
};

}  // namespace drovik::platform::mission_control
