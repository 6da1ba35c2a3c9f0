// The waits of the simulated Mach layer: a receiver wakes for its own port and for that port's
// death, and a sender that found no room goes on once the receiver makes some, whether the right
// is local or crosses a connection. Senders that share a connection write to it without the
// layer's lock, so their messages must still arrive whole and in each sender's order, and the
// connection must close cleanly under them. Every wait here is bounded, so a lost wake-up fails
// the test.

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "macos/mach.h"
#include "macos/sim/mach_hooks.h"
#include "support/mach_namespace.h"

namespace drovik::macos::mach::mach_thread_test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kBound = 20000;  // ms; a guard against hangs, not a measure of speed
constexpr mach_msg_id_t kFiller = 1;
constexpr mach_msg_id_t kMarker = 2;

mach_port_t new_port() {
  mach_port_t p = port_null;
  EXPECT_EQ(mach_port_allocate(task_self, right_receive, &p), kern_success);
  return p;
}

void destroy(mach_port_t p) { mach_port_mod_refs(task_self, p, right_receive, -1); }

kern_return_t send(mach_port_t to, mach_msg_id_t id, mach_msg_option_t option, mach_msg_timeout_t timeout) {
  mach_msg_header_t h{};
  h.msgh_bits = msgh_bits(type_copy_send, 0);
  h.msgh_size = sizeof h;
  h.msgh_remote_port = to;
  h.msgh_id = id;
  return mach_msg(&h, send_msg | option, sizeof h, 0, port_null, timeout, port_null);
}

// The id of the next message on `port`, waiting at most the bound; -1 when none came.
mach_msg_id_t receive_id(mach_port_t port) {
  struct {
    mach_msg_header_t header;
    mach_msg_trailer_t trailer;
  } buffer{};
  if (mach_msg(&buffer.header, rcv_msg | rcv_timeout, 0, sizeof buffer, port, kBound, port_null) != kern_success)
    return -1;
  return buffer.header.msgh_id;
}

// A send right to a fresh port: its own, or one looked up through a registered name, whose
// messages cross a connection and the transport thread.
struct Target {
  mach_port_t port = port_null;
  mach_port_t right = port_null;
  std::string name;  // the registered name, across a connection

  explicit Target(bool across_connection) {
    port = new_port();
    EXPECT_EQ(mach_port_insert_right(task_self, port, port, type_make_send), kern_success);
    if (!across_connection) {
      right = port;
      return;
    }
    name = test_support::unique_service_name("mach");
    EXPECT_EQ(bootstrap_register(bootstrap_port, name.c_str(), port), kern_success);
    mach_port_deallocate(task_self, port);
    EXPECT_EQ(bootstrap_look_up(bootstrap_port, name.c_str(), &right), kern_success);
  }
  ~Target() {
    mach_port_deallocate(task_self, right);
    destroy(port);
    sim::settle(kBound);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
};

TEST(MachWaits, ASenderHeldByAFullQueueGoesOnOnceTheReceiverTakesMessages) {
  for (const bool across : {false, true}) {
    SCOPED_TRACE(across ? "across a connection" : "local right");
    Target target(across);
    // Fill the port (and, across a connection, the socket behind it) until a send finds no room.
    int queued = 0;
    while (queued < 1'000'000 && send(target.right, kFiller, send_timeout, 0) == kern_success) ++queued;
    ASSERT_LT(queued, 1'000'000);
    ASSERT_EQ(send(target.right, kFiller, send_timeout, 0), send_timed_out);
    // This send waits for room; only the receiver below can make it.
    auto held = std::async(std::launch::async, [&] { return send(target.right, kMarker, send_timeout, kBound); });
    int fillers = 0;
    mach_msg_id_t id = kFiller;
    while (id == kFiller) {
      id = receive_id(target.port);
      if (id == kFiller) ++fillers;
    }
    EXPECT_EQ(id, kMarker);
    EXPECT_EQ(fillers, queued);
    ASSERT_EQ(held.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
    EXPECT_EQ(held.get(), kern_success);
  }
}

TEST(MachWaits, AWaitOnAPortEndsWhenThePortDies) {
  struct Case {
    const char* what;
    bool (*wait)(mach_port_t);
  };
  const Case cases[] = {
      {"receive", [](mach_port_t p) {
         struct {
           mach_msg_header_t header;
           mach_msg_trailer_t trailer;
         } buffer{};
         const kern_return_t kr = mach_msg(&buffer.header, rcv_msg, 0, sizeof buffer, p, 0, port_null);
         return kr == rcv_port_died || kr == rcv_invalid_name;
       }},
      {"wait_port", [](mach_port_t p) { return wait_port(p, -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mach_port_t port = new_port();
    // The waiter does not wait with a limit of its own, so only the port's death can end its
    // wait; detached, so that a waiter left asleep fails the test instead of holding it.
    auto ended = std::make_shared<std::promise<bool>>();
    auto waiting = ended->get_future();
    std::thread([ended, port, wait = c.wait] { ended->set_value(wait(port)); }).detach();
    // Whether the waiter is already asleep or not, the port's death must end its wait.
    std::this_thread::sleep_for(10ms);
    destroy(port);
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
  }
}

TEST(MachWaits, ARightThatCrossedAConnectionDiesWithItsPort) {
  Target service(true);
  const sim::Counts before = sim::counts();
  // The service gets a send right to `events` inside a message, as a subscriber's handle.
  const mach_port_t events = new_port();
  struct {
    mach_msg_header_t header;
    mach_msg_body_t body;
    mach_msg_port_descriptor_t port;
  } message{};
  message.header.msgh_bits = msgh_bits_complex | msgh_bits(type_copy_send, 0);
  message.header.msgh_size = sizeof message;
  message.header.msgh_remote_port = service.right;
  message.body.msgh_descriptor_count = 1;
  message.port.name = events;
  message.port.disposition = type_make_send;
  message.port.type = port_descriptor;
  ASSERT_EQ(mach_msg(&message.header, send_msg, sizeof message, 0, port_null, 0, port_null), kern_success);
  struct {
    mach_msg_header_t header;
    mach_msg_body_t body;
    mach_msg_port_descriptor_t port;
    mach_msg_trailer_t trailer;
  } got{};
  ASSERT_EQ(mach_msg(&got.header, rcv_msg | rcv_timeout, 0, sizeof got, service.port, kBound, port_null),
            kern_success);
  const mach_port_t handle = got.port.name;
  ASSERT_NE(handle, port_null);
  // While the port lives the handle reaches it; once it is gone the handle's sends fail.
  ASSERT_EQ(send(handle, kFiller, send_timeout, 0), kern_success);
  EXPECT_EQ(receive_id(events), kFiller);
  destroy(events);
  ASSERT_TRUE(sim::settle(kBound));
  EXPECT_EQ(send(handle, kFiller, send_timeout, 0), send_invalid_dest);
  mach_port_deallocate(task_self, handle);
  ASSERT_TRUE(sim::settle(kBound));
  EXPECT_EQ(sim::counts(), before);
}

// Senders that share one right send in rounds, all at once, each a few messages numbered in its
// own order; the receiver takes a round whole before the next starts, so that a message left
// behind by one sender's write finds no later send to carry it along. Every message arrives once,
// in its sender's order.
TEST(MachWaits, SendersSharingARightAreReceivedWholeAndInOrder) {
  constexpr int kSenders = 4;
  constexpr int kRounds = 1000;
  constexpr int kBurst = 3;
  for (const bool across : {false, true}) {
    SCOPED_TRACE(across ? "across a connection" : "local right");
    Target target(across);
    std::barrier round(kSenders + 1);
    std::atomic<bool> stop = false;
    std::vector<std::future<int>> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.push_back(std::async(std::launch::async, [&, s] {
        int sent = 0;
        for (;;) {
          round.arrive_and_wait();
          if (stop) return sent;
          for (int b = 0; b < kBurst; ++b)
            if (send(target.right, s * 1'000'000 + sent, send_timeout, kBound) == kern_success) ++sent;
        }
      }));
    }
    std::vector<int> next(kSenders, 0);
    std::string fault;
    for (int r = 0; r < kRounds && fault.empty(); ++r) {
      round.arrive_and_wait();
      for (int m = 0; m < kSenders * kBurst && fault.empty(); ++m) {
        const mach_msg_id_t id = receive_id(target.port);
        const int sender = id < 0 ? -1 : id / 1'000'000;
        if (sender < 0 || sender >= kSenders) {
          fault = fmt::format("round {}: message {} is {}", r, m, id);
        } else if (id % 1'000'000 != next[static_cast<std::size_t>(sender)]++) {
          fault = fmt::format("round {}: sender {} sent {} out of order", r, sender, id % 1'000'000);
        }
      }
    }
    stop = true;
    round.arrive_and_wait();
    EXPECT_EQ(fault, "");
    for (auto& s : senders) {
      ASSERT_EQ(s.wait_for(std::chrono::milliseconds(kBound)), std::future_status::ready);
      const int sent = s.get();
      if (fault.empty()) {
        EXPECT_EQ(sent, kRounds * kBurst);
      }
    }
  }
}

// A right released while other threads send on it: each sender ends with success or a gone
// destination, and once the connection has closed nothing it carried is left.
TEST(MachWaits, ARightReleasedUnderItsSendersLeavesNothingBehind) {
  constexpr int kSenders = 4;
  Target target(true);
  ASSERT_TRUE(sim::settle(kBound));
  const sim::Counts before = sim::counts();
  mach_port_t right = port_null;
  ASSERT_EQ(bootstrap_look_up(bootstrap_port, target.name.c_str(), &right), kern_success);
  std::atomic<bool> stop = false;
  std::vector<std::future<kern_return_t>> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.push_back(std::async(std::launch::async, [&] {
      kern_return_t kr = kern_success;
      while (!stop && kr == kern_success) kr = send(right, kFiller, send_timeout, kBound);
      return kr;
    }));
  }
  // The receiver drains the port all along, so that no sender waits long for room.
  auto drained = [&](std::int64_t ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    struct {
      mach_msg_header_t header;
      mach_msg_trailer_t trailer;
    } buffer{};
    int got = 0;
    while (std::chrono::steady_clock::now() < until)
      if (mach_msg(&buffer.header, rcv_msg | rcv_timeout, 0, sizeof buffer, target.port, 1, port_null) == kern_success)
        ++got;
    return got;
  };
  // The right goes while the senders are at work: once a message of theirs has arrived, however
  // late a loaded machine starts their threads.
  int arrived = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
  while (arrived == 0 && std::chrono::steady_clock::now() < until) arrived += drained(5);
  EXPECT_GT(arrived, 0);
  drained(20);
  EXPECT_EQ(mach_port_deallocate(task_self, right), kern_success);
  drained(20);
  stop = true;
  for (auto& s : senders) {
    while (s.wait_for(0ms) != std::future_status::ready) drained(5);
    const kern_return_t kr = s.get();
    EXPECT_TRUE(kr == kern_success || kr == send_invalid_dest) << kr;
  }
  drained(5);
  ASSERT_TRUE(sim::settle(kBound));
  EXPECT_EQ(sim::counts(), before);
}

}  // namespace
}  // namespace drovik::macos::mach::mach_thread_test
