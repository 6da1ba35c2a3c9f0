#pragma once
// A shared, immutable snapshot that a writer replaces as a whole while readers go on with the
// one they took.
//
// This is what std::atomic<std::shared_ptr<const T>> promises. The libstdc++ 12 implementation
// of it releases its internal lock with relaxed order after reading the pointer, so a reader's
// read of the pointer is not ordered before a writer's swap: ThreadSanitizer reports the race,
// and weak memory orders can pair one snapshot's pointer with another's count. This cell keeps
// the same design (a one-bit lock held for a pointer copy) with a release unlock.

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace drovik::util {

template <class T>
class SnapshotCell {
 public:
  explicit SnapshotCell(std::shared_ptr<const T> value) : value_(std::move(value)) {}
  SnapshotCell(const SnapshotCell&) = delete;
  SnapshotCell& operator=(const SnapshotCell&) = delete;

  // The current snapshot, kept alive for as long as the caller holds it.
  std::shared_ptr<const T> load() const {
    const Busy busy(busy_);
    return value_;
  }

  // Puts `value` in place. The snapshot it replaces is released outside the lock, after its
  // last reader lets go.
  void store(std::shared_ptr<const T> value) {
    {
      const Busy busy(busy_);
      value_.swap(value);
    }
  }

 private:
  // Held only for a pointer copy or swap, never across anything that can block.
  class Busy {
   public:
    explicit Busy(std::atomic_flag& flag) : flag_(flag) {
      for (unsigned spins = 0; flag_.test_and_set(std::memory_order_acquire); ++spins)
        if (spins >= 64) std::this_thread::yield();  // the holder was descheduled
    }
    ~Busy() { flag_.clear(std::memory_order_release); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    std::atomic_flag& flag_;
  };

  mutable std::atomic_flag busy_;
  std::shared_ptr<const T> value_;
};

}  // namespace drovik::util
