#pragma once
// The process-wide gate of the brute-force window scans: at most two run at once, a further scan
// waits until one of them ends.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace drovik::manager {

class BruteforceGate;

// A permit from the gate; dropping it gives it back, on every path out of the scan.
class BruteforcePermit {
 public:
  BruteforcePermit(BruteforcePermit&& other) noexcept;
  BruteforcePermit& operator=(BruteforcePermit&&) = delete;
  BruteforcePermit(const BruteforcePermit&) = delete;
  BruteforcePermit& operator=(const BruteforcePermit&) = delete;
  ~BruteforcePermit();

 private:
  friend class BruteforceGate;
  explicit BruteforcePermit(BruteforceGate* gate) : gate_(gate) {}
  BruteforceGate* gate_;
};

class BruteforceGate {
 public:
  // The one gate of the process, made on first use with two permits.
  static BruteforceGate& global();

  explicit BruteforceGate(std::size_t permits) : free_(permits) {}
  BruteforceGate(const BruteforceGate&) = delete;
  BruteforceGate& operator=(const BruteforceGate&) = delete;

  // Waits while no permit is free, then takes one.
  BruteforcePermit acquire();
  // How many callers wait in acquire now.
  std::size_t waiting() const;

 private:
  friend class BruteforcePermit;
  void release();

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
  std::size_t waiting_ = 0;
};

}  // namespace drovik::manager
