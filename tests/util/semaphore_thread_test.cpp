/*
 * Checks that Semaphore counts its posts instead of merging them, with posts made from a signal
 * handler and across threads.
 */
#include "util/semaphore.h"

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

namespace drovik::util::semaphore_thread_test {
namespace {

// A handler receives just the signal number, so it finds the semaphore here. This must be set
// before the handler is installed and stay set until the old handler is back.
Semaphore* signal_semaphore = nullptr;

extern "C" void post_on_signal(int) { signal_semaphore->post(); }

TEST(Semaphore, EverySignalIsCounted) {
  Semaphore sem;
  signal_semaphore = &sem;
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = post_on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  // raise returns after the handler has run, so all three posts precede the try_wait calls.
  for (int i = 0; i < 3; ++i) std::raise(SIGUSR1);
  sigaction(SIGUSR1, &old, nullptr);
  signal_semaphore = nullptr;

  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sem.try_wait()) << i;
  EXPECT_FALSE(sem.try_wait());
}

TEST(Semaphore, WaitBlocksUntilAPost) {
  Semaphore sem(1);
  EXPECT_TRUE(sem.try_wait());
  int taken = 0;
  // The initial count is already taken, so the waiter needs both posts to finish.
  std::thread waiter([&] {
    sem.wait();
    sem.wait();
    taken = 2;
  });
  sem.post();
  sem.post();
  waiter.join();
  EXPECT_EQ(taken, 2);
}

}  // namespace
}  // namespace drovik::util::semaphore_thread_test
