/*
 * Runs coroutine tasks on the calling thread until a main task ends. A spawned task gets a root
 * frame, recorded in roots_ and queued in ready_; a suspended one returns through schedule() or a
 * poll that succeeds. The loop tries priority waits before each resume, ordinary waits only when
 * ready_ is empty, and sleeps when neither gives work.
 */
#include "lua/executor.h"

namespace drovik::lua::executor {
namespace {
thread_local Executor* running = nullptr;
}  // namespace

// The detached frame around a spawned task: it awaits the task and, at its end, tells the
// executor, which then destroys it.
struct Executor::Root {
  struct promise_type {
    Executor* executor = nullptr;
    Root get_return_object() { return Root{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
      bool await_ready() noexcept { return false; }
      // The frame is already suspended here, so root_ended may destroy it from within its own
      // final await. Nothing may touch the frame or this awaiter afterwards.
      void await_suspend(std::coroutine_handle<promise_type> h) noexcept { h.promise().executor->root_ended(h); }
      void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() noexcept { std::terminate(); }
  };
  std::coroutine_handle<promise_type> handle;
};

namespace {
Executor::Root run_root(Async<Unit> task) { co_await std::move(task); }
}  // namespace

Executor::Executor(std::shared_ptr<util::Notifier> notifier)
    : notifier_(notifier ? std::move(notifier) : std::make_shared<util::Notifier>()) {}

Executor::~Executor() {
  Executor* const outer = running;
  running = this;  // destructors of dropped tasks may look for their executor
  stopping_ = true;
  // Polls may point into suspended frames, so they are dropped before the frames are destroyed.
  priority_waits_.clear();
  waits_.clear();
  ready_.clear();
  // Moved out first, so that a destructor reaching roots_ cannot disturb the loop below.
  const std::unordered_set<void*> roots = std::move(roots_);
  roots_.clear();
  for (void* root : roots) std::coroutine_handle<>::from_address(root).destroy();
  running = outer;
}

Executor* Executor::current() { return running; }

void Executor::spawn(Async<Unit> task) {
  if (stopping_) return;
  Root root = run_root(std::move(task));
  root.handle.promise().executor = this;
  roots_.insert(root.handle.address());
  ready_.push_back(root.handle);
}

void Executor::schedule(std::coroutine_handle<> handle) {
  if (!stopping_) ready_.push_back(handle);
}

void Executor::wait_on(std::function<bool()> poll, std::coroutine_handle<> handle, bool priority) {
  (priority ? priority_waits_ : waits_).push_back(Wait{std::move(poll), handle});
}

void Executor::root_ended(std::coroutine_handle<> handle) {
  roots_.erase(handle.address());
  handle.destroy();
}

bool Executor::poll_waits(std::vector<Wait>& waits, bool first_only) {
  bool any = false;
  for (std::size_t i = 0; i < waits.size();) {
    if (waits[i].poll()) {
      ready_.push_back(waits[i].handle);
      // The next wait slides into slot i, so i stays put: after B is erased from A, B, C, slot 1
      // holds C.
      waits.erase(waits.begin() + static_cast<std::ptrdiff_t>(i));
      any = true;
      if (first_only) break;
    } else {
      ++i;
    }
  }
  return any;
}

void Executor::run(Async<Unit> main) {
  Executor* const outer = running;
  running = this;
  main_done_ = false;
  struct MainEnd {
    static Async<Unit> body(Async<Unit> task, bool* done) {
      co_await std::move(task);
      *done = true;
      co_return Unit{};
    }
  };
  spawn(MainEnd::body(std::move(main), &main_done_));
  while (!main_done_) {
    // Read before the polls, so that a notification landing between them and the sleep leaves
    // `seen` out of date and the wait ends at once.
    const std::uint64_t seen = notifier_->generation();
    // The inbox first: every queued message is handled before another task runs.
    if (!priority_waits_.empty() && poll_waits(priority_waits_, true)) {
      // poll_waits has just appended this handle; taking it from the back lets it pass the tasks
      // already queued.
      const std::coroutine_handle<> next = ready_.back();
      ready_.pop_back();
      next.resume();
      continue;
    }
    if (!ready_.empty()) {
      const std::coroutine_handle<> next = ready_.front();
      ready_.pop_front();
      next.resume();
      continue;
    }
    if (poll_waits(waits_, false)) continue;
    ++sleeps_;
    notifier_->wait_past(seen);
  }
  running = outer;
}

}  // namespace drovik::lua::executor
