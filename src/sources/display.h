#pragma once
// Display reconfiguration: every callback CoreGraphics makes becomes one world event naming the
// display and what happened to it. The callback runs on the main run loop with the handler's
// address; the guard removes the callback before freeing the handler.

#include "errors/errors.h"
#include "events/event.h"
#include "events/sender.h"
#include "macos/coregraphics.h"
#include "sources/guard.h"

namespace drovik::platform::display {

// The event for one callback: added, else removed, else moved, else resized (the desktop's
// shape changed), else configured.
events::Event display_event(macos::cg::DirectDisplayId display, macos::cg::DisplayChangeSummaryFlags flags);

class DisplayHandler {
 public:
  // Lives in its heap box. Use start().
  explicit DisplayHandler(events::EventSender events) : events_(std::move(events)) {}
  DisplayHandler(const DisplayHandler&) = delete;
  DisplayHandler& operator=(const DisplayHandler&) = delete;

  // Registers the callback. A refusal is PermissionDenied "registering display handler
  // callback: CGError({code})". The guard's closure removes the callback, then frees the
  // handler.
  static Result<Guard<DisplayHandler>> start(events::EventSender events);

  static void callback(macos::cg::DirectDisplayId display, macos::cg::DisplayChangeSummaryFlags flags,
                       void* user_info);

 private:
  events::EventSender events_;
};

}  // namespace drovik::platform::display
