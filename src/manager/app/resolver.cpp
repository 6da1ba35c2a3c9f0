/*
 * Takes queued notifications on a background thread, looks up the window id of each element and
 * sends the event that fits the kind. create moves the queue, the sender and a promise into the
 * thread and keeps only the future. The loop in run ends when the queue has no senders left, and
 * the promise is fulfilled after that.
 */
#include "manager/app/resolver.h"

#include <cstdlib>
#include <future>
#include <utility>

#include "log/log.h"
#include "manager/windows/window_os.h"
#include "util/thread.h"

namespace drovik::manager::app {

namespace {

constexpr log::Target kResolverLog{"drovik::manager::app"};

events::Event event_for(WindowNotification kind, WindowId id) {
  switch (kind) {
    case WindowNotification::Focused: return events::Event::WindowFocused{id};
    case WindowNotification::Moved: return events::Event::WindowMoved{id};
    case WindowNotification::Resized: return events::Event::WindowResized{id};
    case WindowNotification::MenuOpened: return events::Event::MenuOpened{id};
    case WindowNotification::MenuClosed: return events::Event::MenuClosed{id};
  }
  return events::Event::WindowFocused{id};
}

void run(ResolverReceiver queue, events::EventSender events) {
  for (;;) {
    auto item = queue.recv();
    if (!item) return;  // every sender is gone
    Result<WindowId> id = windows::ax_window_id(item->element);
    if (!id) {
      // An element whose window id can't be found loses only its own notification; the thread goes
      // on with the next item.
      DROVIK_DEBUG(kResolverLog, "naming window for {}: {}", name_of(item->kind), id.error());
      continue;
    }
    // The world may have ended; the queue decides when this thread does.
    (void)events.send(event_for(item->kind, *id));
  }
}

}  // namespace

WindowResolver WindowResolver::create(ResolverReceiver queue, events::EventSender events) {
  std::promise<void> finished;
  // The future has to be taken before the promise moves into the thread's closure.
  std::shared_future<void> signal = finished.get_future().share();
  Result<std::thread> thread = util::spawn_named(
      "ax-window-resolver",
      [queue = std::move(queue), events = std::move(events), finished = std::move(finished)]() mutable {
        // `run` owns the queue and the sender: both are gone when it returns.
        run(std::move(queue), std::move(events));
        finished.set_value();
      });
  if (!thread) {
    DROVIK_ERROR(kResolverLog, "spawning the AX window resolver should succeed: {}", thread.error());
    std::abort();
  }
  thread->detach();
  return WindowResolver(std::move(signal));
}

}  // namespace drovik::manager::app
