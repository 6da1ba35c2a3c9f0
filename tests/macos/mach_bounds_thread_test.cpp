// What a peer can make this process hold through the simulated Mach layer. A peer that lists more
// descriptors than its message declares, lies about a region's size, flags a send as send-once to
// pass the queue limit, reports releases of rights it never held, or frames more than the layer
// takes, gets nothing for it: every right and region it brought is given back. A remote port
// holds as many messages as a local one, and takes one more as soon as one is taken.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/filter.h"
#include "log/setup.h"
#include "macos/mach.h"
#include "macos/sim/mach_hooks.h"
#include "support/mach_namespace.h"

namespace drovik::macos::mach::mach_bounds_thread_test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kBoundsWait = 20000;  // ms; a guard against hangs, not a measure of speed

struct PeerRight {
  bool present = false;
  bool send_once = false;
  std::uint32_t id = 0;
};
struct PeerDescriptor {
  std::uint32_t offset = 0;
  std::uint8_t type = 0;
  PeerRight right;
  std::vector<std::uint8_t> bytes;
};

// A peer's frames, as the layer writes them on a connection.
class PeerFrames {
 public:
  using Right = PeerRight;
  using Descriptor = PeerDescriptor;

  // A message to the peer's default port (the one it looked up).
  PeerFrames& message(const std::vector<std::uint8_t>& image, const std::vector<Descriptor>& descriptors,
                      Right reply = {}, bool send_once_dest = false) {
    std::vector<std::uint8_t> p;
    put(p, 0);
    p.push_back(send_once_dest ? 1 : 0);
    put_right(p, reply);
    put(p, static_cast<std::uint32_t>(image.size()));
    p.insert(p.end(), image.begin(), image.end());
    put(p, static_cast<std::uint32_t>(descriptors.size()));
    for (const Descriptor& d : descriptors) {
      put(p, d.offset);
      p.push_back(d.type);
      put_right(p, d.right);
      put(p, static_cast<std::uint32_t>(d.bytes.size()));
      p.insert(p.end(), d.bytes.begin(), d.bytes.end());
    }
    return frame(1, p);
  }
  PeerFrames& frame(std::uint32_t kind, const std::vector<std::uint8_t>& payload) {
    put(bytes, kind);
    put(bytes, static_cast<std::uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
  // A request image as the program sends it: one region, and optionally one port descriptor.
  static std::vector<std::uint8_t> image(std::uint32_t region_size, bool with_port = false) {
    struct {
      mach_msg_header_t header;
      mach_msg_body_t body;
      mach_msg_ool_descriptor_t payload;
      mach_msg_port_descriptor_t port;
    } m{};
    m.header.msgh_bits = msgh_bits_complex | msgh_bits(type_copy_send, type_make_send_once);
    m.header.msgh_size = with_port ? 56 : 44;
    m.body.msgh_descriptor_count = with_port ? 2 : 1;
    m.payload.type = ool_descriptor;
    m.payload.copy = virtual_copy;
    m.payload.size = region_size;
    m.port.disposition = type_make_send;
    m.port.type = port_descriptor;
    std::vector<std::uint8_t> out(m.header.msgh_size);
    std::memcpy(out.data(), &m, out.size());
    return out;
  }
  static Descriptor region(std::uint32_t offset, std::size_t size) {
    return Descriptor{offset, ool_descriptor, {}, std::vector<std::uint8_t>(size, 0x5a)};
  }
  static Descriptor port(std::uint32_t offset, std::uint32_t id) {
    return Descriptor{offset, port_descriptor, Right{true, false, id}, {}};
  }

  std::vector<std::uint8_t> bytes;

 private:
  static void put(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  static void put_right(std::vector<std::uint8_t>& out, Right r) {
    out.push_back(r.present ? 1 : 0);
    out.push_back(r.send_once ? 1 : 0);
    put(out, r.id);
  }
};

// What a receiver found on its port: the message ids, and whether each had a reply right.
struct BoundsTaken {
  int messages = 0;
  int notifications = 0;
};

// Takes every queued message off `port` and gives back what each brought, as a careful
// receiver does.
BoundsTaken bounds_take_all(mach_port_t port) {
  BoundsTaken taken;
  for (;;) {
    struct {
      mach_msg_header_t header;
      mach_msg_body_t body;
      std::array<std::uint8_t, 96> rest;
    } buffer{};
    const kern_return_t kr = mach_msg(&buffer.header, rcv_msg | rcv_timeout, 0, sizeof buffer, port, 0, port_null);
    if (kr != kern_success) return taken;
    if (buffer.header.msgh_id == notify_send_once || buffer.header.msgh_id == notify_no_senders) {
      ++taken.notifications;
      continue;
    }
    ++taken.messages;
    if (buffer.header.msgh_remote_port != port_null) mach_port_deallocate(task_self, buffer.header.msgh_remote_port);
    if ((buffer.header.msgh_bits & msgh_bits_complex) == 0) continue;
    std::size_t at = 0;
    const auto* d = buffer.rest.data();
    for (std::uint32_t i = 0; i < buffer.body.msgh_descriptor_count && at + 16 <= buffer.rest.size(); ++i) {
      if (d[at + 11] == port_descriptor) {
        mach_msg_port_descriptor_t pd{};
        std::memcpy(&pd, d + at, sizeof pd);
        if (pd.name != port_null) mach_port_deallocate(task_self, pd.name);
        at += sizeof pd;
      } else {
        mach_msg_ool_descriptor_t od{};
        std::memcpy(&od, d + at, sizeof od);
        if (od.address != 0) mach_vm_deallocate(task_self, od.address, od.size);
        at += sizeof od;
      }
    }
  }
}

class MachBounds : public ::testing::Test {
 protected:
  MachBounds() {
    EXPECT_EQ(mach_port_allocate(task_self, right_receive, &port), kern_success);
    before = sim::counts();
  }
  ~MachBounds() override { mach_port_mod_refs(task_self, port, right_receive, -1); }

  mach_port_t port = port_null;
  sim::Counts before;
};

TEST_F(MachBounds, DescriptorsTheImageDoesNotDeclareAreRefusedWithAllTheyBrought) {
  using F = PeerFrames;
  const std::vector<std::uint8_t> body(24, 1);
  const struct {
    const char* what;
    std::vector<std::uint8_t> image;
    std::vector<F::Descriptor> descriptors;
  } cases[] = {
      {"eight regions at the offset of one", F::image(24), std::vector<F::Descriptor>(8, F::region(28, 24))},
      {"many rights past the one port descriptor", F::image(24, true),
       [] {
         std::vector<F::Descriptor> d{F::region(28, 24)};
         for (std::uint32_t i = 0; i < 500; ++i) d.push_back(F::port(44, 100 + i));
         return d;
       }()},
      {"a region shorter than its descriptor says", F::image(4096), {F::region(28, 24)}},
      {"a descriptor out of its place", F::image(24), {F::region(32, 24)}},
      {"a port where the image has a region", F::image(24), {F::port(28, 7)}},
      {"a descriptor on a message that is not complex",
       [] {
         auto image = F::image(24);
         image[3] = 0;  // the complex bit
         return image;
       }(),
       {F::region(28, 24)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      sim::FakePeer peer(port);
      F frames;
      frames.message(c.image, c.descriptors, F::Right{true, true, 9});
      // A good message after it still arrives: the peer is refused one message, not cut off.
      frames.message(F::image(24), {F::region(28, 24)});
      EXPECT_TRUE(peer.write(frames.bytes));
      EXPECT_FALSE(peer.closed());
      EXPECT_EQ(bounds_take_all(port).messages, 1);
      EXPECT_EQ(sim::counts(), before) << "while the peer is connected";
    }
    EXPECT_EQ(sim::counts(), before);
  }
}

TEST_F(MachBounds, AFrameOverTheCapClosesTheConnection) {
  sim::FakePeer peer(port);
  const std::uint32_t len = static_cast<std::uint32_t>(sim::kMaxFrameBytes + 1);
  std::vector<std::uint8_t> header(8, 0);
  header[0] = 1;
  std::memcpy(header.data() + 4, &len, 4);
  EXPECT_FALSE(peer.write(header));
  EXPECT_TRUE(peer.closed()) << "waiting for the frame would buffer it whole";
}

TEST_F(MachBounds, ASendOnceFlagWithoutTheRightDoesNotPassTheQueueLimit) {
  using F = PeerFrames;
  sim::FakePeer peer(port);
  F frames;
  for (std::size_t i = 0; i < sim::kQueueLimit + 2; ++i)
    frames.message(F::image(24), {F::region(28, 24)}, F::Right{true, true, 9}, /*send_once_dest=*/true);
  EXPECT_FALSE(peer.write(frames.bytes)) << "the frame past the limit waits for room";
  EXPECT_EQ(bounds_take_all(port).messages, static_cast<int>(sim::kQueueLimit));
  EXPECT_TRUE(peer.write({}));
  EXPECT_EQ(bounds_take_all(port).messages, 2);
}

TEST_F(MachBounds, ReleasesOfRightsThePeerNeverHeldChangeNothing) {
  using F = PeerFrames;
  sim::FakePeer peer(port);
  F frames;
  const std::vector<std::uint8_t> default_port(4, 0);
  for (int i = 0; i < 50; ++i) frames.frame(2, default_port);  // send-once released
  frames.frame(3, default_port).frame(3, default_port);       // its one send right, twice
  frames.frame(5, default_port);                              // a message taken
  ASSERT_TRUE(peer.write(frames.bytes));
  const BoundsTaken taken = bounds_take_all(port);
  EXPECT_EQ(taken.notifications, 0) << "no send-once right was out, so none was released";
  EXPECT_EQ(taken.messages, 0);
}

TEST_F(MachBounds, APeerThatLeavesItsRightsUnansweredIsReadNoFurther) {
  using F = PeerFrames;
  sim::FakePeer peer(port);
  F frames;
  for (std::size_t i = 0; i < sim::kMaxHeldRights + 10; ++i) frames.message(F::image(24), {F::region(28, 24)}, F::Right{true, true, 9});
  // The receiver takes every message and keeps its reply right, as unanswered requests do.
  std::vector<mach_port_t> replies;
  bool more = peer.write(frames.bytes);
  for (int turns = 0; !more && turns < 1000; ++turns) {
    struct {
      mach_msg_header_t header;
      std::array<std::uint8_t, 104> rest;
    } buffer{};
    if (mach_msg(&buffer.header, rcv_msg | rcv_timeout, 0, sizeof buffer, port, 0, port_null) != kern_success) break;
    replies.push_back(buffer.header.msgh_remote_port);
    mach_msg_ool_descriptor_t od{};
    std::memcpy(&od, buffer.rest.data() + 4, sizeof od);
    mach_vm_deallocate(task_self, od.address, od.size);
    more = peer.write({});
  }
  EXPECT_FALSE(more);
  EXPECT_EQ(replies.size(), sim::kMaxHeldRights);
  // Answering (here: releasing) lets the rest in.
  for (const mach_port_t r : replies) mach_port_deallocate(task_self, r);
  int rest = 0;
  for (int turns = 0; turns < 100; ++turns) {
    const bool done = peer.write({});
    rest += bounds_take_all(port).messages;
    if (done) break;
  }
  EXPECT_EQ(rest, 10);
}

// A send right across a connection to a fresh port of this process.
struct BoundsRemote {
  mach_port_t port = port_null;
  mach_port_t right = port_null;
  BoundsRemote() {
    EXPECT_EQ(mach_port_allocate(task_self, right_receive, &port), kern_success);
    EXPECT_EQ(mach_port_insert_right(task_self, port, port, type_make_send), kern_success);
    const std::string name = test_support::unique_service_name("bounds");
    EXPECT_EQ(bootstrap_register(bootstrap_port, name.c_str(), port), kern_success);
    mach_port_deallocate(task_self, port);
    EXPECT_EQ(bootstrap_look_up(bootstrap_port, name.c_str(), &right), kern_success);
  }
  ~BoundsRemote() {
    mach_port_deallocate(task_self, right);
    mach_port_mod_refs(task_self, port, right_receive, -1);
    sim::settle(kBoundsWait);
  }
};

kern_return_t bounds_send(mach_port_t to, std::span<const std::uint8_t> region = {}) {
  struct {
    mach_msg_header_t header;
    mach_msg_body_t body;
    mach_msg_ool_descriptor_t payload;
  } m{};
  m.header.msgh_bits = msgh_bits_complex | msgh_bits(type_copy_send, 0);
  m.header.msgh_size = sizeof m;
  m.header.msgh_remote_port = to;
  m.body.msgh_descriptor_count = 1;
  m.payload.type = ool_descriptor;
  m.payload.address = reinterpret_cast<std::uintptr_t>(region.data());
  m.payload.size = static_cast<std::uint32_t>(region.size());
  return mach_msg(&m.header, send_msg | send_timeout, sizeof m, 0, port_null, 0, port_null);
}

TEST(MachRemoteQueue, ARemotePortHoldsFiveAndTakesOneMoreOnceOneIsTaken) {
  BoundsRemote remote;
  std::size_t queued = 0;
  while (queued < 100 && bounds_send(remote.right) == kern_success) ++queued;
  EXPECT_EQ(queued, sim::kQueueLimit);
  // One taken makes room for one, without the rest being read first.
  struct {
    mach_msg_header_t header;
    std::array<std::uint8_t, 104> rest;
  } buffer{};
  ASSERT_EQ(mach_msg(&buffer.header, rcv_msg | rcv_timeout, 0, sizeof buffer, remote.port, kBoundsWait, port_null),
            kern_success);
  bool sent = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundsWait);
       !sent && std::chrono::steady_clock::now() < until;)
    sent = bounds_send(remote.right) == kern_success;
  EXPECT_TRUE(sent);
  EXPECT_EQ(bounds_send(remote.right), send_timed_out);
  bounds_take_all(remote.port);
}

TEST(MachRemoteQueue, AMessageOverTheFrameCapIsRefusedAtTheSender) {
  BoundsRemote remote;
  const std::vector<std::uint8_t> large(sim::kMaxFrameBytes, 0);
  EXPECT_EQ(bounds_send(remote.right, large), send_too_large);
  // A port of this process takes it: no connection carries it.
  mach_port_t local = port_null;
  ASSERT_EQ(mach_port_allocate(task_self, right_receive, &local), kern_success);
  ASSERT_EQ(mach_port_insert_right(task_self, local, local, type_make_send), kern_success);
  EXPECT_EQ(bounds_send(local, large), kern_success);
  bounds_take_all(local);
  mach_port_deallocate(task_self, local);
  mach_port_mod_refs(task_self, local, right_receive, -1);
}

std::chrono::microseconds bounds_cpu_time() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto us = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// A receive right registered under a fresh name (the name service keeps the only send right).
struct BoundsService {
  mach_port_t port = port_null;
  std::string name;
};
BoundsService bounds_register_service(std::string_view what) {
  BoundsService service{port_null, test_support::unique_service_name(what)};
  EXPECT_EQ(mach_port_allocate(task_self, right_receive, &service.port), kern_success);
  EXPECT_EQ(mach_port_insert_right(task_self, service.port, service.port, type_make_send), kern_success);
  EXPECT_EQ(bootstrap_register(bootstrap_port, service.name.c_str(), service.port), kern_success);
  mach_port_deallocate(task_self, service.port);
  return service;
}

// Out of descriptors (here: accepting fails with EMFILE), connections wait on a listener that
// cannot take them: the transport says so once and rests instead of spinning, and takes them once
// it can. (Running the process itself out of descriptors would also starve the sanitizers.)
TEST(MachAccept, OutOfDescriptorsTheListenerRestsAndLogsOnce) {
  log::Capture capture(*log::Filter::parse("warn"));
  const auto [port, name] = bounds_register_service("accept");

  sim::inject_fault(sim::Call::Accept, EMFILE, 1'000'000);
  mach_port_t right = port_null;
  ASSERT_EQ(bootstrap_look_up(bootstrap_port, name.c_str(), &right), kern_success);
  EXPECT_EQ(bounds_send(right), kern_success);
  bool logged = false;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundsWait);
       !logged && std::chrono::steady_clock::now() < until;) {
    logged = capture.text().find("not accepting connections for now: Too many open files") != std::string::npos;
    if (!logged) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(logged) << capture.text();
  const auto used = bounds_cpu_time();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(bounds_cpu_time() - used, 150ms) << "the transport spins on its listener";
  EXPECT_FALSE(wait_port(port, 0)) << "the connection is still waiting";

  // Once accepting works again, the waiting connection is taken and its message arrives.
  sim::clear_faults();
  EXPECT_TRUE(wait_port(port, kBoundsWait));
  EXPECT_EQ(bounds_take_all(port).messages, 1);
  mach_port_deallocate(task_self, right);
  mach_port_mod_refs(task_self, port, right_receive, -1);
  sim::settle(kBoundsWait);
  const std::string text = capture.text();
  std::size_t warnings = 0;
  for (std::size_t at = text.find("not accepting connections for now"); at != std::string::npos;
       at = text.find("not accepting connections for now", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << text;
}

// A name whose owner takes no connection (accepting fails, so its listen queue fills): look-ups
// succeed while the queue has room, then fail after the look-up limit instead of waiting for ever,
// and the one waiting holds no lock of the layer. Once the owner accepts again, look-ups succeed.
TEST(MachLookUp, AFullListenQueueFailsTheLookUpAfterItsLimit) {
  log::Capture quiet(*log::Filter::parse("off"));
  const auto [port, name] = bounds_register_service("backlog");
  const std::int64_t limit_ms = 1000;
  sim::set_look_up_limit(limit_ms);
  sim::inject_fault(sim::Call::Accept, EMFILE, 1'000'000);

  std::vector<mach_port_t> queued;
  kern_return_t refused = kern_success;
  auto look_up = [&] {
    mach_port_t right = port_null;
    const kern_return_t kr = bootstrap_look_up(bootstrap_port, name.c_str(), &right);
    if (kr == kern_success) queued.push_back(right);
    return kr;
  };
  // The queue holds a few hundred at most; each of these is taken into it at once.
  while (refused == kern_success && queued.size() < 4096) {
    const auto launched = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, look_up);
    if (pending.wait_for(std::chrono::milliseconds(limit_ms / 2)) == std::future_status::timeout) {
      // Waiting on the full queue: the rest of the layer goes on meanwhile.
      const auto asked = std::chrono::steady_clock::now();
      (void)sim::counts();
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(limit_ms / 2))
          << "the waiting look-up holds the layer's lock";
      ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(kBoundsWait)), std::future_status::ready)
          << "the look-up waits past its limit";
      refused = pending.get();
      if (refused != kern_success) {
        EXPECT_GE(std::chrono::steady_clock::now() - launched, std::chrono::milliseconds(limit_ms));
      }
    } else {
      refused = pending.get();
    }
  }
  EXPECT_EQ(refused, kern_operation_timed_out);
  EXPECT_GT(queued.size(), 0u);

  sim::clear_faults();
  sim::set_look_up_limit(sim::kLookUpLimitMs);
  mach_port_t again = port_null;
  EXPECT_EQ(bootstrap_look_up(bootstrap_port, name.c_str(), &again), kern_success);
  if (again != port_null) mach_port_deallocate(task_self, again);
  for (const mach_port_t right : queued) mach_port_deallocate(task_self, right);
  mach_port_mod_refs(task_self, port, right_receive, -1);
  sim::settle(kBoundsWait);
}

// A raw connection to a registered name, as a peer's look-up makes it.
int bounds_connect(const std::string& name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string path = std::string(runtime != nullptr ? runtime : "") + "/drovik-mach/" + name + ".sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A peer's last messages arrive together with the end of its connection, more of them than the
// port holds: every one is delivered, those that waited for room too, and what the peer held is
// released only after them.
TEST(MachRemoteQueue, MessagesThatCameWithTheCloseOfTheirConnectionAreAllDelivered) {
  using F = PeerFrames;
  const auto [port, name] = bounds_register_service("close");
  ASSERT_TRUE(sim::settle(kBoundsWait));
  const sim::Counts before = sim::counts();
  const int sent = static_cast<int>(sim::kQueueLimit) + 2;
  F frames;
  for (int i = 0; i < sent; ++i) frames.message(F::image(24), {F::region(28, 24)});
  const int fd = bounds_connect(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, frames.bytes.data(), frames.bytes.size()), static_cast<ssize_t>(frames.bytes.size()));
  ::close(fd);
  BoundsTaken taken;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundsWait);
       taken.messages < sent && std::chrono::steady_clock::now() < until && wait_port(port, kBoundsWait);) {
    const BoundsTaken now = bounds_take_all(port);
    taken.messages += now.messages;
    taken.notifications += now.notifications;
  }
  EXPECT_EQ(taken.messages, sent);
  EXPECT_EQ(taken.notifications, 0);
  ASSERT_TRUE(sim::settle(kBoundsWait));
  EXPECT_EQ(sim::counts(), before) << "the connection's rights outlive it";
  mach_port_mod_refs(task_self, port, right_receive, -1);
  sim::settle(kBoundsWait);
}

}  // namespace
}  // namespace drovik::macos::mach::mach_bounds_thread_test
