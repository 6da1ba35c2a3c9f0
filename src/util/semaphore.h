#pragma once
// A counting semaphore whose post may be called from a signal handler: every post is counted,
// so posts that arrive while nobody waits are not lost.

#include <semaphore.h>

namespace drovik::util {

class Semaphore {
 public:
  explicit Semaphore(unsigned initial = 0);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Async-signal-safe. False only when the count would overflow (the post is then lost).
  bool post() noexcept;
  // Waits until the count is positive, then takes one.
  void wait() noexcept;
  // Takes one when the count is positive; never waits.
  bool try_wait() noexcept;

 private:
  sem_t sem_;
};

}  // namespace drovik::util
