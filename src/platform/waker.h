#pragma once
// The run-loop waker shared by every EventSender. A send wakes the main thread by posting one
// application-defined wake-up event to the application; the `pending` flag keeps that to one
// outstanding event at a time, however many events are sent. The frame pump clears the flag
// before it waits and again as it takes each wake-up event, which it drops.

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

  // The wake step of a send, callable from any thread: nothing before arming; otherwise posts
  // one wake-up event unless one is already outstanding.
  void wake();

 private:
  std::mutex set_mutex_;
  std::optional<macos::appkit::Application> app_;
  std::atomic<bool> armed_{false};
};

// EventLoopWaker { pending: false, app: None }, with Some(NSApplication) once armed.
void debug_fmt(util::DebugWriter& w, const EventLoopWaker& waker);

}  // namespace drovik::platform
