#pragma once
// The one object through which the desktop's notifications reach the world: application
// activation, deactivation, hiding and unhiding, space and active-display changes, wake, the
// menu bar, the appearance and the Dock. It is also the key-value observer of processes that
// were not ready when first reported: when one finishes launching or changes its activation
// policy, the observer stops observing it and reports it launched again. Reference counted: the
// run-loop owner, every launch event and every process record hold it. Main thread only.

#include <memory>
#include <string_view>

#include "events/sender.h"
#include "macos/appkit.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::platform::workspace {

// The notifications observed: centre, selector, name, in registration order.
struct Registration {
  macos::appkit::NotificationCenter::Kind centre;
  std::string_view selector;
  std::string_view name;
};
extern const Registration kRegistrations[11];

class WorkspaceObserver final : public macos::appkit::KeyValueObserver, public macos::appkit::NotificationObserver {
 public:
  struct Ivars {
    events::EventSender events;
  };

  static std::shared_ptr<WorkspaceObserver> create(events::EventSender events);
  // Removes the object from the workspace's, the default and the distributed centres.
  ~WorkspaceObserver() override;
  WorkspaceObserver(const WorkspaceObserver&) = delete;
  WorkspaceObserver& operator=(const WorkspaceObserver&) = delete;

  // Registers for every notification; cannot fail.
  void start();

  void perform_notification(std::string_view selector, const macos::appkit::Notification& notification) override;
  // The context is the process record (manager::process::Process) that registered.
  void observe_value_for_key_path(std::string_view key_path, const macos::appkit::RunningApplication& object,
                                  const macos::appkit::KeyValueChange& change, void* context) override;

  const Ivars& ivars() const { return ivars_; }

 private:
  explicit WorkspaceObserver(events::EventSender events) : ivars_{std::move(events)} {}
  void send(events::Event event) const { (void)ivars_.events.send(std::move(event)); }

  Ivars ivars_;
};

// WorkspaceObserver { super: <Observer: 0x...>, ivars: Ivars { events: EventSender { .. } } }
void debug_fmt(util::DebugWriter& w, const WorkspaceObserver& observer);
void debug_fmt(util::DebugWriter& w, const WorkspaceObserver::Ivars& ivars);

}  // namespace drovik::platform::workspace
