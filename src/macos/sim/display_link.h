#pragma once
// The thread behind a display link. It ticks by the real clock, or, while the desktop's clocks
// are manual, runs the ticks that Model::advance_manual_clock hands it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "macos/corevideo.h"

namespace drovik::macos::sim {

class DisplayLinkRunner {
 public:
  using Nanos = std::chrono::nanoseconds;

  DisplayLinkRunner(Nanos period, bool manual) : period_(period), manual_(manual) {}
  ~DisplayLinkRunner();

  Nanos period() const { return period_; }
  void set_callback(corevideo::OutputCallback callback, void* context);
  bool has_callback();
  // Starts the thread; `owner` is handed to the callback.
  void start(std::weak_ptr<corevideo::DisplayLinkObject> owner, Nanos now);
  void stop();
  bool running();

  // Manual clocks: the time of the next tick, and running one tick at `time` on the thread
  // (returns once the callback has returned).
  Nanos next_tick();
  void run_tick(Nanos time);
  // Switches between the real and the manual clock.
  void set_manual(bool manual, Nanos now);

 private:
  void body(std::weak_ptr<corevideo::DisplayLinkObject> owner);
  void fire(const std::weak_ptr<corevideo::DisplayLinkObject>& owner, Nanos time);

  const Nanos period_;
  std::mutex mutex_;
  std::condition_variable changed_;
  corevideo::OutputCallback callback_ = nullptr;
  void* context_ = nullptr;
  bool manual_;
  bool running_ = false;
  bool stopping_ = false;
  Nanos next_tick_{0};
  std::deque<Nanos> ticks_;
  std::uint64_t ticks_done_ = 0;
  std::uint64_t ticks_given_ = 0;
  std::thread thread_;
};

}  // namespace drovik::macos::sim
