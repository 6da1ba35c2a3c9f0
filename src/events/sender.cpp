/*
 * Queues an event and then wakes the main run loop; a channel's inside is not printed.
 */
#include "events/sender.h"

#include "util/debug.h"

namespace drovik::events {

Result<void> EventSender::send(Event event) const {
  // Asked before the event is moved into the channel, since a moved-from event can no longer
  // answer.
  const bool must_not_wait = event.must_not_wait();
  if (auto sent = tx.send(std::move(event)); !sent) return fail(util::to_error(sent.error()));
  if (waker) waker->wake(must_not_wait);
  return {};
}

namespace {
struct SenderName {};
void debug_fmt(util::DebugWriter& w, SenderName) { w.raw("Sender { .. }"); }
}  // namespace

void debug_fmt(util::DebugWriter& w, const EventSender& sender) {
  w.debug_struct("EventSender").field("tx", SenderName{}).field("waker", sender.waker).finish();
}

}  // namespace drovik::events
