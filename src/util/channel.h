#pragma once
// Channels between threads. Every kind has one receiving end and reports a closed channel
// distinctly from an empty or full one:
//   channel<T>()           unbounded, many senders (copy a Sender to get another)
//   bounded_channel<T>(n)  at most n queued values, try_send reports Full
//   oneshot<T>()           (util/oneshot.h) one value, one sender
// A receiver sees Closed once the queue is empty and every sender is gone; a sender sees Closed
// once the receiver is gone, and the value it tried to send is destroyed. Values a dropped
// receiver left queued are destroyed with it.
//
// A channel may also be given a Notifier: one wake-up shared by several channels, so that a
// thread serving many of them can sleep until any of them has something (a value, or its last
// sender gone) without polling.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/errors.h"

namespace drovik::util {

enum class SendError : std::uint8_t { Full, Closed };
enum class RecvError : std::uint8_t { Empty, Closed };

// "sending on a full channel", "sending on a closed channel".
std::string_view describe(SendError e);
// "receiving from an empty channel", "receiving from an empty and closed channel".
std::string_view describe(RecvError e);
// The Generic error with the text of describe().
Error to_error(SendError e);
Error to_error(RecvError e);

// A wake-up shared by channels: every value sent on them, and every channel closed by its last
// sender, advances the generation. A waiter reads the generation, looks at its channels, and
// sleeps until the generation moves past what it read, so no wake-up is lost in between.
class Notifier {
 public:
  std::uint64_t generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }
  void notify() {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
    }
    changed_.notify_all();
  }
  // Returns once the generation differs from `seen`.
  void wait_past(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return generation_ != seen; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t generation_ = 0;
};

namespace detail {

// The queue shared by the ends of one channel. Values are destroyed only outside the lock: a
// value may itself hold an end of this channel.
template <class T>
class ChannelState {
 public:
  // capacity 0 means unbounded. Starts with one sender and a live receiver.
  explicit ChannelState(std::size_t capacity, std::shared_ptr<Notifier> notifier = nullptr)
      : capacity_(capacity), notifier_(std::move(notifier)) {}

  std::expected<void, SendError> push(T& value) {
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return std::unexpected(SendError::Closed);
      if (capacity_ != 0 && queue_.size() >= capacity_) return std::unexpected(SendError::Full);
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    if (notifier_) notifier_->notify();
    return {};
  }

  std::expected<T, RecvError> pop(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::unexpected(senders_ == 0 ? RecvError::Closed : RecvError::Empty);
    // Taken out as a plain T first: built in place as the result, GCC 12 at -O3 reports the
    // alternatives of a variant T as maybe uninitialised.
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  void drain_into(std::vector<T>& out) {
    std::lock_guard lock(mutex_);
    for (T& value : queue_) out.push_back(std::move(value));
    queue_.clear();
  }

  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    bool last = false;
    {
      std::lock_guard lock(mutex_);
      last = --senders_ == 0;
    }
    if (last) {
      ready_.notify_all();  // wakes a blocked receive, which now sees Closed
      if (notifier_) notifier_->notify();
    }
  }

  void drop_receiver() {
    std::deque<T> left;
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    left.swap(queue_);
    // `left` is destroyed after the lock is released (reverse order of declaration).
  }

 private:
  const std::size_t capacity_;
  const std::shared_ptr<Notifier> notifier_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  std::size_t senders_ = 1;
  bool receiver_alive_ = true;
};

// A counted reference to the sending side; copies count as further senders.
template <class T>
class SenderRef {
 public:
  explicit SenderRef(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  SenderRef(const SenderRef& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  SenderRef(SenderRef&& other) noexcept = default;
  SenderRef& operator=(const SenderRef& other) {
    if (this != &other) *this = SenderRef(other);
    return *this;
  }
  SenderRef& operator=(SenderRef&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~SenderRef() { release(); }

  // A moved-from end behaves as a sender of a closed channel.
  std::expected<void, SendError> push(T& value) const {
    if (!state_) return std::unexpected(SendError::Closed);
    return state_->push(value);
  }
  void release() {
    if (state_) std::exchange(state_, nullptr)->drop_sender();
  }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

}  // namespace detail

// The receiving end of any channel. Move-only; used by one thread at a time.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next value; Closed when none is queued and every sender is gone.
  std::expected<T, RecvError> recv() {
    if (!state_) return std::unexpected(RecvError::Closed);
    return state_->pop(true);
  }
  // The next value without waiting: Empty while senders remain, Closed after.
  std::expected<T, RecvError> try_recv() {
    if (!state_) return std::unexpected(RecvError::Closed);
    return state_->pop(false);
  }
  // Every value queued now, in order, taken under one lock.
  std::vector<T> drain() {
    std::vector<T> out;
    if (state_) state_->drain_into(out);
    return out;
  }

 private:
  void close() {
    if (state_) std::exchange(state_, nullptr)->drop_receiver();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The sending end of an unbounded channel. Copying it adds a sender.
template <class T>
class Sender : private detail::SenderRef<T> {
 public:
  explicit Sender(detail::SenderRef<T> ref) : detail::SenderRef<T>(std::move(ref)) {}
  // Never blocks. Fails with Closed once the receiver is gone.
  std::expected<void, SendError> send(T value) const { return this->push(value); }
};

// The sending end of a bounded channel. Copying it adds a sender.
template <class T>
class BoundedSender : private detail::SenderRef<T> {
 public:
  explicit BoundedSender(detail::SenderRef<T> ref) : detail::SenderRef<T>(std::move(ref)) {}
  // Never blocks: Full when the channel holds its capacity, Closed once the receiver is gone.
  std::expected<void, SendError> try_send(T value) const { return this->push(value); }
};

namespace detail {
// A channel of `capacity` values (0: unbounded) whose first sender is a SenderEnd<T>.
template <template <class> class SenderEnd, class T>
std::pair<SenderEnd<T>, Receiver<T>> open_channel(std::size_t capacity,
                                                  std::shared_ptr<Notifier> notifier = nullptr) {
  auto state = std::make_shared<ChannelState<T>>(capacity, std::move(notifier));
  return {SenderEnd<T>(SenderRef<T>(state)), Receiver<T>(std::move(state))};
}
}  // namespace detail

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::shared_ptr<Notifier> notifier = nullptr) {
  return detail::open_channel<Sender, T>(0, std::move(notifier));
}

// A capacity of 0 is taken as 1.
template <class T>
std::pair<BoundedSender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  return detail::open_channel<BoundedSender, T>(capacity == 0 ? 1 : capacity);
}

}  // namespace drovik::util
