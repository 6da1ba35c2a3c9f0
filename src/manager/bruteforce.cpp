/*
 * Counts permits under a mutex; acquire blocks on a condition variable until one is free, and the
 * permit's destructor returns it.
 */
#include "manager/bruteforce.h"

#include <utility>

namespace drovik::manager {

// The moved-from permit is left with a null gate, so one acquire leads to one release.
BruteforcePermit::BruteforcePermit(BruteforcePermit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}

BruteforcePermit::~BruteforcePermit() {
  if (gate_ != nullptr) gate_->release();
}

BruteforceGate& BruteforceGate::global() {
  static BruteforceGate gate(2);
  return gate;
}

BruteforcePermit BruteforceGate::acquire() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  freed_.wait(lock, [this] { return free_ > 0; });
  --waiting_;
  --free_;
  return BruteforcePermit(this);
}

std::size_t BruteforceGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void BruteforceGate::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace drovik::manager
