#pragma once
// Process events: at start every running process is reported as launched, then a Carbon handler
// on the application event target reports launches, terminations and front switches for the
// life of the daemon. Every launch event carries the workspace observer, which the world's
// process record uses to watch a process that is not ready yet. Main thread only.

#include <cstdint>
#include <memory>

#include "errors/errors.h"
#include "events/sender.h"
#include "macos/carbon.h"
#include "platform/process/serial_number.h"
#include "sources/guard.h"
#include "sources/workspace/workspace_observer.h"

namespace drovik::platform::process {

class ProcessHandler {
 public:
  // Lives in its heap box: the Carbon handler's user data is its address. Use start().
  ProcessHandler(events::EventSender events, std::shared_ptr<workspace::WorkspaceObserver> observer)
      : events_(std::move(events)), observer_(std::move(observer)) {}
  ProcessHandler(const ProcessHandler&) = delete;
  ProcessHandler& operator=(const ProcessHandler&) = delete;

  // Reports every running process as launched, then installs the Carbon handler for kinds 5, 6
  // and 7 of the application class. A refused installation (or one without a handler
  // reference) is PermissionDenied "drovik::platform::process::ProcessHandler::start: Error
  // registering process event handler."; the launches already sent stay sent. The guard's
  // closure removes the Carbon handler before freeing the handler.
  static Result<Guard<ProcessHandler>> start(events::EventSender events,
                                             std::shared_ptr<workspace::WorkspaceObserver> observer);

  // The Carbon entry point; always 0, so the event counts as handled.
  static macos::OSStatus callback(macos::carbon::EventHandlerCallRef call, macos::carbon::EventRef event,
                                  void* user_data);
  // Sends the event of `kind`: 5 launched (with the observer), 6 terminated, 7 front switched;
  // any other kind is logged.
  void process_handler(ProcessSerialNumber psn, std::uint32_t kind) const;

 private:
  events::EventSender events_;
  std::shared_ptr<workspace::WorkspaceObserver> observer_;
};

}  // namespace drovik::platform::process
