#pragma once
// The event channel: one unbounded multi-producer channel of `Event` into the world, and the
// run-loop waker that lets a send end the main thread's wait at once. The launch makes the
// channel and the waker once; every producer holds a clone of the EventSender, the world holds
// the receiving end.

#include <memory>

#include "errors/errors.h"
#include "events/event.h"
#include "platform/waker.h"
#include "util/channel.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::events {

// The world's end of the channel: non-blocking and blocking takes that tell a closed channel
// (every sender gone) from an empty one.
using EventReceiver = util::Receiver<Event>;

// Cloning gives another handle on the same channel and waker.
struct EventSender {
  util::Sender<Event> tx;
  std::shared_ptr<platform::EventLoopWaker> waker;

  // Queues the event, then wakes the main run loop (while the frames follow the display
  // refresh, only for an event that must not wait). From any thread; never blocks. Once the
  // world is gone the event is dropped (its reply senders with it) and the result is the
  // Generic error "sending on a closed channel"; nothing is posted then. A wake-up that fails
  // is logged by the waker and does not fail the send.
  Result<void> send(Event event) const;
};

// EventSender { tx: Sender { .. }, waker: EventLoopWaker { .. } }
void debug_fmt(util::DebugWriter& w, const EventSender& sender);

}  // namespace drovik::events
