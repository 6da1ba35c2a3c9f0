#pragma once
// The window resolver: one background thread, "ax-window-resolver", that takes the queued
// notifications naming only an element, finds each element's window id and sends the matching
// event. It handles the items one at a time, in arrival order, and ends once every sender of
// its queue is gone. The thread runs detached.

#include "events/sender.h"
#include "manager/app/observer.h"

namespace drovik::manager::app {

class WindowResolver {
 public:
  // Starts the thread on the queue's receiving end with a clone of the world's sender. The
  // program cannot run without it: a thread the OS refuses ends the process.
  static WindowResolver create(ResolverReceiver queue, events::EventSender events);

 private:
  WindowResolver() = default;
};

}  // namespace drovik::manager::app
