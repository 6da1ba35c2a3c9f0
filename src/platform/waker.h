#pragma once
// The run-loop waker shared by every EventSender. A send wakes the main thread by posting one
// application-defined wake-up event to the application; the `pending` flag keeps that to one
// outstanding event at a time, however many events are sent. The frame pump clears the flag
// before it waits and again as it takes each wake-up event, which it drops. While the pump paces
// the frames to the display refresh, only events that must not wait post one.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "macos/appkit.h"

namespace drovik::util {
class DebugWriter;
}

namespace drovik::platform {

// The subtype of the wake-up event, an application-defined event without data.
inline constexpr std::int16_t kWakeUpSubtype = 0x7061;

class EventLoopWaker {
 public:
  EventLoopWaker() = default;
  EventLoopWaker(const EventLoopWaker&) = delete;
  EventLoopWaker& operator=(const EventLoopWaker&) = delete;

  // Set when a wake-up event is posted; cleared as the pump starts and as it takes one.
  std::atomic<bool> pending{false};

  // Arms the waker with the application to post to. The slot is set once: a later call
  // changes nothing and answers false.
  bool set_app(macos::appkit::Application app);
  // The application once armed; null before. A sender sees either none or the final one.
  const macos::appkit::Application* app() const;

  // The wake step of a send, callable from any thread: nothing before arming; nothing while
  // pacing, unless the event `must_not_wait`; otherwise posts one wake-up event unless one is
  // already outstanding.
  void wake(bool must_not_wait = true);

  // While something animates the frame pump paces the frames to the display refresh, and a send
  // that can wait for the next refresh posts nothing: the pump takes its event then. Main
  // thread only. Starting forgets the sends held back so far; the pump takes them next.
  void start_pacing();
  // Ends pacing; true when a send was held back since the pacing last started, so that an
  // event may be waiting in the channel without a wake-up.
  bool stop_pacing();

 private:
  // kPaced while pacing; kHeldBack once a send posted nothing because of it. One atomic, so
  // that a send either sees the pacing end and posts, or is seen by the pump that ends it.
  static constexpr std::uint8_t kPaced = 1;
  static constexpr std::uint8_t kHeldBack = 2;
  std::atomic<std::uint8_t> pacing_{0};

  std::mutex set_mutex_;
  std::optional<macos::appkit::Application> app_;
  std::atomic<bool> armed_{false};
};

// EventLoopWaker { pending: false, app: None }, with Some(NSApplication) once armed.
void debug_fmt(util::DebugWriter& w, const EventLoopWaker& waker);

}  // namespace drovik::platform
