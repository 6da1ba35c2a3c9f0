#include "platform/waker.h"

#include "log/log.h"
#include "util/debug.h"

namespace drovik::platform {

namespace appkit = macos::appkit;

namespace {
constexpr log::Target kWakerLog{"drovik::platform"};

// An OS object in diagnostics: its class name.
struct ObjectName {
  std::string_view name;
};
void debug_fmt(util::DebugWriter& w, ObjectName o) { w.raw(o.name); }
}  // namespace

bool EventLoopWaker::set_app(appkit::Application app) {
  std::lock_guard lock(set_mutex_);
  if (armed_.load(std::memory_order_relaxed)) return false;
  app_.emplace(std::move(app));
  armed_.store(true, std::memory_order_release);
  return true;
}

const appkit::Application* EventLoopWaker::app() const {
  return armed_.load(std::memory_order_acquire) ? &*app_ : nullptr;
}

void EventLoopWaker::wake(bool must_not_wait) {
  const appkit::Application* application = app();
  if (application == nullptr) return;
  // Held back only while the pump paces; a pacing that ended meanwhile lets the send post.
  if (!must_not_wait && (pacing_.load(std::memory_order_acquire) & kPaced) != 0 &&
      (pacing_.fetch_or(kHeldBack, std::memory_order_acq_rel) & kPaced) != 0)
    return;
  if (pending.exchange(true, std::memory_order_acq_rel)) return;
  const auto event = appkit::Event::other_event_with_type(appkit::EventType::ApplicationDefined, {0, 0}, 0, 0.0, 0,
                                                          kWakeUpSubtype, 0, 0);
  if (!event) {
    // The next send tries again; the event itself is already queued.
    pending.store(false, std::memory_order_release);
    DROVIK_ERROR(kWakerLog, "unable to create wake-up event");
    return;
  }
  // At the end of the queue, behind the OS events already waiting.
  application->post_event(*event, false);
}

void EventLoopWaker::start_pacing() { pacing_.store(kPaced, std::memory_order_release); }

bool EventLoopWaker::stop_pacing() {
  const std::uint8_t was = pacing_.exchange(0, std::memory_order_acq_rel);
  return (was & kPaced) != 0 && (was & kHeldBack) != 0;
}

void debug_fmt(util::DebugWriter& w, const EventLoopWaker& waker) {
  std::optional<ObjectName> app;
  if (waker.app() != nullptr) app = ObjectName{"NSApplication"};
  w.debug_struct("EventLoopWaker")
      .field("pending", waker.pending.load(std::memory_order_relaxed))
      .field("app", app)
      .finish();
}

}  // namespace drovik::platform
