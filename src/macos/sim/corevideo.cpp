/*
 * Simulates display links: each link owns a runner whose thread calls the output callback once per
 * refresh. With the real clock the thread times its own refreshes; in manual mode it sleeps until
 * run_tick queues one and waits for it to be handled. The runner's mutex guards its state but is
 * released during callbacks. A callback has to be set before a link starts and cannot be replaced
 * while it runs.
 */
#include "macos/corevideo.h"

#include <cmath>

#include "macos/sim/display_link.h"
#include "macos/sim/model.h"

namespace drovik::macos {

namespace corevideo {

// Ties the thread to the handle: the last handle to go stops the runner, even if others still hold
// the runner itself.
class DisplayLinkObject {
 public:
  explicit DisplayLinkObject(std::shared_ptr<sim::DisplayLinkRunner> thread) : runner(std::move(thread)) {}
  ~DisplayLinkObject() { runner->stop(); }
  const std::shared_ptr<sim::DisplayLinkRunner> runner;
};

}  // namespace corevideo

namespace sim {

// A std::thread destroyed while joinable ends the process, so the thread is taken down first;
// after an earlier stop this does nothing.
DisplayLinkRunner::~DisplayLinkRunner() { stop(); }

// `fire` reads these two fields without the mutex, so they may change only while the thread is not
// running. display_link_set_output_callback refuses a running link for that reason.
void DisplayLinkRunner::set_callback(corevideo::OutputCallback callback, void* context) {
  std::lock_guard lock(mutex_);
  callback_ = callback;
  context_ = context;
}

bool DisplayLinkRunner::has_callback() {
  std::lock_guard lock(mutex_);
  return callback_ != nullptr;
}

void DisplayLinkRunner::start(std::weak_ptr<corevideo::DisplayLinkObject> owner, Nanos now) {
  std::lock_guard lock(mutex_);
  running_ = true;
  stopping_ = false;
  next_tick_ = now + period_;
  // The thread gets a weak pointer, since a strong one would keep the link alive and its
  // destructor would never stop the thread. A thread still held in `thread_` must not be assigned
  // over, so callers check running() first.
  thread_ = std::thread([this, owner] { body(owner); });
}

void DisplayLinkRunner::stop() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
    running_ = false;
    // Moved out under the lock but joined outside it: the thread needs the mutex to see
    // `stopping_`, so joining while holding it would never end.
    thread = std::move(thread_);
    changed_.notify_all();
  }
  // Released from inside its own callback: the thread ends by itself.
  if (thread.get_id() == std::this_thread::get_id()) thread.detach();
  else thread.join();
}

bool DisplayLinkRunner::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

DisplayLinkRunner::Nanos DisplayLinkRunner::next_tick() {
  std::lock_guard lock(mutex_);
  return next_tick_;
}

// Returns once the callback for this tick has finished, or at once if the link is not running. It
// must not be called from the link's own callback, as that thread is the one that would complete
// the tick.
void DisplayLinkRunner::run_tick(Nanos time) {
  std::unique_lock lock(mutex_);
  if (!running_) return;
  ticks_.push_back(time);
  next_tick_ = time + period_;
  // Ticks are handled in order, so this one is done when the done count reaches its ticket: after
  // four earlier ticks it waits for 5. A stop ends the wait too.
  const std::uint64_t ticket = ++ticks_given_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return ticks_done_ >= ticket || stopping_; });
}

void DisplayLinkRunner::set_manual(bool manual, Nanos now) {
  std::lock_guard lock(mutex_);
  manual_ = manual;
  next_tick_ = now + period_;
  // Wakes the thread, which may be in an untimed manual wait or a timed one, so that it picks the
  // right kind again.
  changed_.notify_all();
}

void DisplayLinkRunner::fire(const std::weak_ptr<corevideo::DisplayLinkObject>& owner, Nanos time) {
  // Holds the link for the length of the callback. If the owner lets go meanwhile, the link is
  // destroyed here, on this thread, which is the case stop() detaches for.
  std::shared_ptr<corevideo::DisplayLinkObject> link = owner.lock();
  if (!link || callback_ == nullptr) return;
  const auto ns = [](Nanos t) { return static_cast<std::uint64_t>(t.count()); };
  corevideo::TimeStamp now;
  now.host_time = ns(time);
  // Video time is counted in nanoseconds, so at 60 Hz the refresh period is 16666667. The output
  // stamp is one period after the current one.
  now.video_time_scale = 1'000'000'000;
  now.video_time = time.count();
  now.video_refresh_period = period_.count();
  corevideo::TimeStamp output = now;
  output.host_time = ns(time + period_);
  output.video_time = (time + period_).count();
  std::uint64_t flags_out = 0;
  callback_(corevideo::DisplayLink(link), now, output, 0, flags_out, context_);
}

void DisplayLinkRunner::body(std::weak_ptr<corevideo::DisplayLinkObject> owner) {
  std::unique_lock lock(mutex_);
  auto next_real = std::chrono::steady_clock::now() + period_;
  while (!stopping_) {
    if (!ticks_.empty()) {
      const Nanos time = ticks_.front();
      ticks_.pop_front();
      lock.unlock();
      fire(owner, time);
      lock.lock();
      // Counted after the callback has returned, as run_tick waits for that.
      ++ticks_done_;
      changed_.notify_all();
      continue;
    }
    if (manual_) {
      changed_.wait(lock);
      continue;
    }
    // Settings may change between the timeout and getting the lock back, so they are checked
    // again; queued ticks go first on the next pass.
    if (changed_.wait_until(lock, next_real) == std::cv_status::timeout && !stopping_ && !manual_ && ticks_.empty()) {
      // A tick carries the time of its refresh, as a display's link does, not the time its late
      // thread got to run: the refreshes keep their rhythm however busy the machine is.
      const auto refresh = next_real;
      lock.unlock();
      fire(owner, std::chrono::duration_cast<Nanos>(refresh.time_since_epoch()));
      lock.lock();
      // Refreshes missed meanwhile are not made up; the next one keeps the phase.
      const auto now = std::chrono::steady_clock::now();
      next_real += period_;
      // With a 10 ms period, a refresh due at 100 whose callback ends at 135 makes the next one
      // 110, already past. 25 / 10 + 1 = 3 periods more give 140, still on the old beat.
      if (next_real <= now) next_real += ((now - next_real) / period_ + 1) * period_;
    }
  }
}

}  // namespace sim

namespace corevideo {

using sim::Call;

Return display_link_create_with_active_cg_displays(DisplayLink& link) {
  sim::Locked l;
  // Cleared first, so a failed call leaves the caller with a null link.
  link = {};
  if (auto code = l.m.take_fault(Call::DisplayLinkCreateWithActiveCgDisplays)) return *code;
  if (l.m.displays.empty()) return return_invalid_display;
  const double rate = l.m.displays.front().refresh_rate;
  // The link follows the first display's rate; 60 Hz gives 16666667 ns.
  const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(1e9 / rate)));
  auto runner = std::make_shared<sim::DisplayLinkRunner>(period, l.m.manual_clock);
  l.m.display_links.push_back(runner);
  link = DisplayLink(std::make_shared<DisplayLinkObject>(std::move(runner)));
  return return_success;
}

Return display_link_set_output_callback(const DisplayLink& link, OutputCallback callback, void* context) {
  if (!link) return return_error;
  {
    sim::Locked l;
    if (auto code = l.m.take_fault(Call::DisplayLinkSetOutputCallback)) return *code;
  }
  if (link->runner->running()) return return_display_link_already_running;
  link->runner->set_callback(callback, context);
  return return_success;
}

Return display_link_start(const DisplayLink& link) {
  if (!link) return return_error;
  sim::Locked l;
  Return status = return_success;
  if (auto code = l.m.take_fault(Call::DisplayLinkStart)) status = *code;
  else if (!link->runner->has_callback()) status = return_display_link_callbacks_not_set;
  else if (link->runner->running()) status = return_display_link_already_running;
  else link->runner->start(link.shared(), l.m.monotonic_now());
  l.m.log(Call::DisplayLinkStart, 0, {}, {}, status);
  return status;
}

Return display_link_stop(const DisplayLink& link) {
  if (!link) return return_error;
  {
    sim::Locked l;
    const Return status = link->runner->running() ? return_success : return_display_link_not_running;
    l.m.log(Call::DisplayLinkStop, 0, {}, {}, status);
    if (status != return_success) return status;
  }
  // Outside the model's lock on purpose: stop waits for the thread, and a callback in progress
  // that needs that lock could otherwise never finish.
  link->runner->stop();
  return return_success;
}

bool display_link_is_running(const DisplayLink& link) { return link && link->runner->running(); }

std::uint64_t get_current_host_time() {
  // Without the model's lock: the event pump reads the time for every event it takes.
  return static_cast<std::uint64_t>(sim::model().monotonic_now().count());
}

}  // namespace corevideo
}  // namespace drovik::macos
