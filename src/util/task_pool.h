#pragma once
// Fixed-size pools of named worker threads, and the program's three pools:
//   compute  parallel per-entity work, joined before the caller returns
//   async    long tasks whose handle is kept and joined later
//   io       reply forwarding
// Tasks must not throw: an exception escaping a task ends the process.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace drovik::util {

namespace detail {

// Ends the process with `what` on standard error: a handle used after join or move.
[[noreturn]] void task_handle_misuse(const char* what);

template <class T>
struct TaskSlot {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  std::mutex mutex;
  std::condition_variable finished_cv;
  std::atomic<bool> finished{false};
  std::optional<Stored> value;

  void set(Stored v) {
    {
      std::lock_guard lock(mutex);
      value.emplace(std::move(v));
      finished.store(true, std::memory_order_release);
    }
    finished_cv.notify_all();
  }
};

}  // namespace detail

// The handle of one spawned task. Move-only. Dropping it without joining detaches the task,
// which still runs to its end.
template <class T>
class JoinHandle {
 public:
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&&) noexcept = default;
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() = default;

  // Whether the task has run to its end. Never blocks.
  bool is_finished() const {
    if (!slot_) detail::task_handle_misuse("is_finished on a joined or moved-from task handle");
    return slot_->finished.load(std::memory_order_acquire);
  }

  // Blocks until the task has run, then gives its result. A handle is joined once.
  T join() {
    if (!slot_) detail::task_handle_misuse("join on a joined or moved-from task handle");
    std::shared_ptr<detail::TaskSlot<T>> slot = std::move(slot_);
    std::unique_lock lock(slot->mutex);
    slot->finished_cv.wait(lock, [&] { return slot->finished.load(std::memory_order_relaxed); });
    if constexpr (!std::is_void_v<T>) return std::move(*slot->value);
  }

 private:
  friend class TaskPool;
  explicit JoinHandle(std::shared_ptr<detail::TaskSlot<T>> slot) : slot_(std::move(slot)) {}

  std::shared_ptr<detail::TaskSlot<T>> slot_;
};

class TaskPool {
 public:
  // Starts `threads` workers (at least one) named "<name>-<i>", i from 0. Threads the OS refuses
  // are left out (threads() tells how many run); a pool without any thread ends the process.
  TaskPool(std::string name, std::size_t threads);
  // Runs every task still queued, then joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  template <class F>
  auto spawn(F&& f) -> JoinHandle<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto slot = std::make_shared<detail::TaskSlot<T>>();
    enqueue([slot, fn = std::decay_t<F>(std::forward<F>(f))]() mutable noexcept {
      if constexpr (std::is_void_v<T>) {
        std::invoke(fn);
        slot->set(std::monostate{});
      } else {
        slot->set(std::invoke(fn));
      }
    });
    return JoinHandle<T>(std::move(slot));
  }

  // Runs body(i) for every i in [0, n) on the pool and the calling thread; returns when all are
  // done. The calling thread takes part, so a call from inside a task of this pool cannot stall.
  void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body);

  // The number of worker threads.
  std::size_t threads() const { return workers_.size(); }

 private:
  struct ParallelRun;
  void enqueue(std::move_only_function<void()> task);
  void work();
  // One helper of a parallel_for: wakes the next one while work is left, then takes items.
  void help(const std::shared_ptr<ParallelRun>& run);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The program's pools. Each is created on first use and lives until the process ends.
TaskPool& compute_pool();
TaskPool& async_pool();
TaskPool& io_pool();

}  // namespace drovik::util
