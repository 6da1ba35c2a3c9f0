#pragma once
// The window resolver: one background thread, "ax-window-resolver", that takes the queued
// notifications naming only an element, finds each element's window id and sends the matching
// event. It handles the items one at a time, in arrival order, and ends once every sender of
// its queue is gone. The thread runs detached.

#include <future>

#include "events/sender.h"
#include "manager/app/observer.h"

namespace drovik::manager::app {

class WindowResolver {
 public:
  // Starts the thread on the queue's receiving end with a clone of the world's sender. The
  // program cannot run without it: a thread the OS refuses ends the process.
  static WindowResolver create(ResolverReceiver queue, events::EventSender events);

  // Ready once the thread has let go of its queue, its last item and its event sender, so that
  // nothing it held can reach the desktop any more. The daemon never waits for it (it ends
  // with the process); whoever tears the desktop down while the process goes on must.
  const std::shared_future<void>& finished() const { return finished_; }

 private:
  explicit WindowResolver(std::shared_future<void> finished) : finished_(std::move(finished)) {}

  std::shared_future<void> finished_;
};

}  // namespace drovik::manager::app
