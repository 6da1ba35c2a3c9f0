#pragma once
// The Lua worker's executor: one thread, many cooperative tasks. A task is a C++ coroutine
// (Async<T>); it suspends only where it waits for a channel, an operation or another task's
// fetch, and the executor runs the next runnable task meanwhile, in FIFO order.
//
// The executor sleeps on one Notifier shared by every channel it waits on (the worker's inbox and
// every reply channel it creates), so an idle worker wakes only when something arrives.
//
// Rules for writing tasks: coroutine parameters are taken by value (a reference or a lambda
// capture would dangle once the caller's frame moves on), and nothing Lua can unwind lies on a
// coroutine frame: every Lua call goes through a protected call or lua_resume.

#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/channel.h"

namespace drovik::lua::executor {

// The value of a task that gives nothing back.
struct Unit {};

class Executor;

// A lazily started task: it runs when awaited, and hands its value to the awaiting task.
template <class T>
class [[nodiscard]] Async {
 public:
  struct promise_type {
    std::optional<T> value;
    std::coroutine_handle<> continuation;
    // True while the awaiting task is still inside the call that started this one.
    bool starting = false;

    Async get_return_object() { return Async(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    // An end reached while starting returns to the starter, which goes on in place; an end
    // reached later, when the executor resumed this task, resumes the awaiting task. A loop of
    // awaits that end at once thus never deepens the stack.
    struct Final {
      bool await_ready() noexcept { return false; }
      void await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        if (!h.promise().starting && h.promise().continuation) h.promise().continuation.resume();
      }
      void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    template <class V>
    void return_value(V&& v) {
      value.emplace(std::forward<V>(v));
    }
    // Tasks do not throw: an exception here is a broken invariant.
    void unhandled_exception() noexcept { std::terminate(); }
  };

  Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Async& operator=(Async&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Async(const Async&) = delete;
  Async& operator=(const Async&) = delete;
  ~Async() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    handle_.promise().starting = true;
    handle_.resume();
    handle_.promise().starting = false;
    return !handle_.done();
  }
  T await_resume() { return std::move(*handle_.promise().value); }

 private:
  explicit Async(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

class Executor {
 public:
  // `notifier` is the wake-up of the channels it will wait on; a new one when none is given.
  explicit Executor(std::shared_ptr<util::Notifier> notifier = nullptr);
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  // Drops every task that has not finished, where it was suspended.
  ~Executor();

  // The executor running on this thread, or null.
  static Executor* current();

  // The wake-up every channel this executor waits on must carry.
  const std::shared_ptr<util::Notifier>& notifier() const { return notifier_; }

  // Starts `task` detached: it runs when the executor gets to it, after the tasks spawned before.
  void spawn(Async<Unit> task);

  // Runs tasks until `main` ends, then drops the rest. Waits on priority channels (the inbox)
  // are served before any other runnable task.
  void run(Async<Unit> main);

  // Makes `handle` runnable. Ignored once the executor is dropping its tasks.
  void schedule(std::coroutine_handle<> handle);

  // A suspended task waiting on a channel: `poll` takes the value when there is one and says
  // whether the task can go on.
  void wait_on(std::function<bool()> poll, std::coroutine_handle<> handle, bool priority);

  // How often the executor has gone to sleep waiting for the notifier.
  std::size_t sleeps() const { return sleeps_; }

  // The frame around a spawned task.
  struct Root;

 private:
  struct Wait {
    std::function<bool()> poll;
    std::coroutine_handle<> handle;
  };

  bool poll_waits(std::vector<Wait>& waits, bool first_only);
  void root_ended(std::coroutine_handle<> handle);

  std::shared_ptr<util::Notifier> notifier_;
  std::deque<std::coroutine_handle<>> ready_;
  std::vector<Wait> priority_waits_;
  std::vector<Wait> waits_;
  std::unordered_set<void*> roots_;
  bool stopping_ = false;
  bool main_done_ = false;
  std::size_t sleeps_ = 0;
};

// Waits for the next value on `receiver` (which must outlive the wait and whose channel carries
// the executor's notifier). Closed when the channel is closed and empty.
template <class T>
class Receive {
 public:
  Receive(util::Receiver<T>& receiver, bool priority) : receiver_(receiver), priority_(priority) {}

  bool await_ready() { return poll(); }
  void await_suspend(std::coroutine_handle<> handle) {
    Executor::current()->wait_on([this] { return poll(); }, handle, priority_);
  }
  std::expected<T, util::RecvError> await_resume() { return std::move(*got_); }

 private:
  bool poll() {
    auto value = receiver_.try_recv();
    if (!value && value.error() == util::RecvError::Empty) return false;
    got_.emplace(std::move(value));
    return true;
  }

  util::Receiver<T>& receiver_;
  bool priority_;
  std::optional<std::expected<T, util::RecvError>> got_;
};

template <class T>
Receive<T> receive(util::Receiver<T>& receiver) {
  return Receive<T>(receiver, false);
}

// A one-value slot filled by one task and awaited by another on the same thread.
template <class T>
class Slot {
 public:
  // Stores the value and makes the waiter runnable. Later fills are ignored.
  void fill(T value) {
    if (value_) return;
    value_.emplace(std::move(value));
    const std::coroutine_handle<> waiter = std::exchange(waiter_, nullptr);
    if (waiter && Executor::current() != nullptr) Executor::current()->schedule(waiter);
  }
  bool filled() const { return value_.has_value(); }

  struct Awaiter {
    Slot& slot;
    bool await_ready() const noexcept { return slot.value_.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { slot.waiter_ = handle; }
    T await_resume() { return std::move(*slot.value_); }
  };
  Awaiter wait() { return Awaiter{*this}; }

 private:
  std::optional<T> value_;
  std::coroutine_handle<> waiter_;
};

}  // namespace drovik::lua::executor
