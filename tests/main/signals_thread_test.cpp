/*
 * Raises real signals in the test process and checks what the signal code does with them: each one
 * arrives as an Exit event on the channel, and a failed installation leaves earlier dispositions
 * as they were.
 */
#include <signal.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "events/sender.h"
#include "main/launch.h"
#include "platform/waker.h"
#include "util/channel.h"

namespace drovik::main::signals_thread_test {
namespace {

using namespace std::chrono_literals;

// One Exit per delivered signal, also when they come faster than the thread sends.
TEST(SignalThreadTest, EachSignalBecomesOneExitEvent) {
  auto [tx, rx] = util::channel<events::Event>();
  start_signal_thread(events::EventSender{std::move(tx), std::make_shared<platform::EventLoopWaker>()});
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ASSERT_EQ(::raise(signal), 0);
  std::vector<events::Event> received;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls because the events come from another thread; the deadline turns a lost one into a
  // failure instead of a hang.
  while (received.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    if (auto event = rx.try_recv()) received.push_back(std::move(*event));
    else std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(received.size(), 3u);
  for (const auto& event : received) EXPECT_TRUE(event.is<events::Event::Exit>());
  // Leaves time for a surplus fourth event to show up.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(rx.try_recv());
}

// A handler that cannot be installed takes back the ones installed before it.
TEST(SignalThreadTest, PartialFailureRestoresEarlierHandlers) {
  struct sigaction marker {};
  marker.sa_handler = [](int) {};
  sigemptyset(&marker.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &marker, nullptr), 0);
  // SIGKILL cannot be caught, so the second installation fails after SIGUSR1 has been replaced.
  EXPECT_FALSE(install_signal_handlers({SIGUSR1, SIGKILL}));
  struct sigaction now {};
  ASSERT_EQ(::sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, marker.sa_handler);
  ::signal(SIGUSR1, SIG_DFL);
}

}  // namespace
}  // namespace drovik::main::signals_thread_test
