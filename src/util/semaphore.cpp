#include "util/semaphore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace drovik::util {

Semaphore::Semaphore(unsigned initial) {
  // Fails only for an initial count above SEM_VALUE_MAX: a programming error.
  if (sem_init(&sem_, 0, initial) != 0) {
    std::perror("initialising a semaphore");
    std::abort();
  }
}

Semaphore::~Semaphore() { sem_destroy(&sem_); }

bool Semaphore::post() noexcept { return sem_post(&sem_) == 0; }

void Semaphore::wait() noexcept {
  // A signal handled on this thread interrupts the wait; the count is still there.
  while (sem_wait(&sem_) != 0 && errno == EINTR) {
  }
}

bool Semaphore::try_wait() noexcept {
  for (;;) {
    if (sem_trywait(&sem_) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace drovik::util
