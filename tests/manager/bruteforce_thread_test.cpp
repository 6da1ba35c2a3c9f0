#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "manager/bruteforce.h"

namespace drovik::manager::bruteforce_thread_test {
namespace {

using namespace std::chrono_literals;

TEST(BruteforceGate, AThirdScanWaitsUntilAPermitIsReturned) {
  BruteforceGate gate(2);
  std::optional<BruteforcePermit> first(gate.acquire());
  std::optional<BruteforcePermit> second(gate.acquire());

  std::promise<void> acquired;
  std::future<void> third_done = acquired.get_future();
  std::thread third([&] {
    BruteforcePermit permit = gate.acquire();
    acquired.set_value();
  });
  // Bounded: the third scan reaches the gate and waits there.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (gate.waiting() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(gate.waiting(), 1u);
  EXPECT_EQ(third_done.wait_for(0s), std::future_status::timeout);

  second.reset();
  EXPECT_EQ(third_done.wait_for(10s), std::future_status::ready);
  third.join();
  // The third scan gave its permit back too: two are free again.
  first.reset();
  BruteforcePermit a = gate.acquire();
  BruteforcePermit b = gate.acquire();
  EXPECT_EQ(gate.waiting(), 0u);
}

}  // namespace
}  // namespace drovik::manager::bruteforce_thread_test
