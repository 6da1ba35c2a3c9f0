#include "util/task_pool.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "util/thread.h"

namespace drovik::util {

namespace detail {

void task_handle_misuse(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

}  // namespace detail

namespace {

std::size_t hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// The async and I/O pools get a quarter of the processors each, between 1 and 4 threads.
std::size_t side_pool_threads() { return std::clamp<std::size_t>(hardware_threads() / 4, 1, 4); }

}  // namespace

// One parallel_for call, shared with the helper tasks it queued. A helper that starts after the
// call has returned finds `closed` and leaves without touching `body`.
struct TaskPool::ParallelRun {
  ParallelRun(std::size_t count, const std::function<void(std::size_t)>& fn) : n(count), body(&fn) {}

  // Takes indices until none is left.
  void drain() noexcept {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed))
      (*body)(i);
  }

  const std::size_t n;
  const std::function<void(std::size_t)>* const body;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable idle;
  bool closed = false;
  std::size_t active = 0;        // helpers inside drain()
  std::size_t helpers_left = 0;  // helpers not woken yet
};

TaskPool::TaskPool(std::string name, std::size_t threads) {
  threads = std::max<std::size_t>(threads, 1);
  workers_.reserve(threads);
  std::optional<Error> failure;
  for (std::size_t i = 0; i < threads; ++i) {
    auto t = spawn_named(fmt::format("{}-{}", name, i), [this] { work(); });
    if (t) workers_.push_back(std::move(*t));
    else failure = std::move(t.error());
  }
  if (workers_.empty()) {
    std::fputs(fmt::format("starting task pool {}: {}\n", name, failure->display()).c_str(), stderr);
    std::abort();
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void TaskPool::enqueue(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void TaskPool::help(const std::shared_ptr<ParallelRun>& run) {
  bool wake_next = false;
  {
    std::lock_guard lock(run->mutex);
    if (run->closed) return;
    ++run->active;
    if (run->helpers_left > 0 && run->next.load(std::memory_order_relaxed) < run->n) {
      --run->helpers_left;
      wake_next = true;
    }
  }
  if (wake_next) enqueue([this, run]() noexcept { help(run); });
  run->drain();
  {
    std::lock_guard lock(run->mutex);
    --run->active;
  }
  run->idle.notify_all();
}

void TaskPool::parallel_for(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  auto run = std::make_shared<ParallelRun>(n, body);
  // Helpers are woken one at a time, each by the one before it: the caller pays for one
  // wake-up instead of one per thread, and short runs end before most helpers are up.
  run->helpers_left = std::min(threads(), n - 1);
  if (run->helpers_left > 0) {
    --run->helpers_left;
    enqueue([this, run]() noexcept { help(run); });
  }
  run->drain();
  std::unique_lock lock(run->mutex);
  run->closed = true;
  run->idle.wait(lock, [&] { return run->active == 0; });
}

TaskPool& compute_pool() {
  static TaskPool* pool = new TaskPool("compute", hardware_threads());
  return *pool;
}

TaskPool& async_pool() {
  static TaskPool* pool = new TaskPool("async", side_pool_threads());
  return *pool;
}

TaskPool& io_pool() {
  static TaskPool* pool = new TaskPool("io", side_pool_threads());
  return *pool;
}

}  // namespace drovik::util
