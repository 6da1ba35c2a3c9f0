// A process that only looks up a name, sends and waits for its answer, as a command-line client
// does, runs no transport thread: it must still know that the service went away before it sends,
// instead of reporting a send into a closed connection as a success, and it reads its answer in
// its own thread. These tests have their own executable so that no other test has started the
// transport thread here.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "macos/mach.h"
#include "macos/sim/mach_hooks.h"
#include "support/mach_namespace.h"

namespace drovik::macos::mach::mach_send_only_test {
namespace {

constexpr std::int64_t kBound = 20000;  // ms; a guard against hangs, not a measure of speed

kern_return_t send(mach_port_t to) {
  mach_msg_header_t h{};
  h.msgh_bits = msgh_bits(type_copy_send, 0);
  h.msgh_size = sizeof h;
  h.msgh_remote_port = to;
  return mach_msg(&h, send_msg | send_timeout, sizeof h, 0, port_null, 0, port_null);
}

// In a child: registers `name` on a new port and writes to `ready` whether that worked; the
// port's receive right, or none.
mach_port_t registered(const std::string& name, int ready) {
  mach_port_t port = port_null;
  const bool ok = mach_port_allocate(task_self, right_receive, &port) == kern_success &&
                  mach_port_insert_right(task_self, port, port, type_make_send) == kern_success &&
                  bootstrap_register(bootstrap_port, name.c_str(), port) == kern_success;
  mach_port_deallocate(task_self, port);
  const char byte = ok ? 1 : 0;
  return ::write(ready, &byte, 1) == 1 && ok ? port : port_null;
}

// The child: registers `name`, says so, takes one message, then ends the way `exits` says: by
// exiting, or by destroying its port and staying until told to go.
[[noreturn]] void serve(const std::string& name, bool exits, int ready, int go) {
  const mach_port_t port = registered(name, ready);
  bool ok = port != port_null;
  char byte = 1;
  struct {
    mach_msg_header_t header;
    mach_msg_trailer_t trailer;
  } got{};
  ok = ok && mach_msg(&got.header, rcv_msg | rcv_timeout, 0, sizeof got, port, kBound, port_null) == kern_success;
  if (!exits) {
    mach_port_mod_refs(task_self, port, right_receive, -1);
    ok = sim::settle(kBound) && ok;
    ok = ::write(ready, &byte, 1) == 1 && ok;
    ok = ::read(go, &byte, 1) == 1 && ok;
  }
  std::_Exit(ok ? 0 : 1);
}

TEST(MachSendOnly, ASenderWithoutTransportThreadKnowsTheServiceIsGone) {
  for (const bool exits : {true, false}) {
    SCOPED_TRACE(exits ? "the service's process exits" : "the service's port dies");
    const std::string name = test_support::unique_service_name("send-only");
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) serve(name, exits, ready[1], go[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);
    mach_port_t service = port_null;
    ASSERT_EQ(bootstrap_look_up(bootstrap_port, name.c_str(), &service), kern_success);
    EXPECT_EQ(send(service), kern_success);
    int status = -1;
    if (exits) {
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    } else {
      ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    }
    EXPECT_EQ(send(service), send_invalid_dest);
    mach_port_deallocate(task_self, service);
    if (!exits) {
      ASSERT_EQ(::write(go[1], &byte, 1), 1);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
  }
}

// The threads of this process.
int own_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

std::uint32_t frame_word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// A client that waits for its answer reads its connection itself, in its own thread: the answer
// arrives together with the end of the connection (the service is done with it) and is received
// before the release of the reply right, also when a send reads the connection first; a service
// that goes without answering gives the send-once notification; one that stays silent, the
// time-out. The service here is the test at the socket level, listening where the name's owner
// would.
TEST(MachWithoutTransport, AClientWaitingForItsAnswerReadsItsConnectionInItsOwnThread) {
  enum class Service { Answers, LeavesSilently, StaysSilent };
  const struct {
    const char* what;
    Service service;
    bool sends_first;  // the client sends once more before it receives
    kern_return_t result;
    mach_msg_id_t id;
  } cases[] = {
      {"the answer comes with the close", Service::Answers, false, kern_success, 2},
      {"the answer comes with the close, then a send", Service::Answers, true, kern_success, 2},
      {"the service leaves without answering", Service::LeavesSilently, false, kern_success, notify_send_once},
      {"the service stays silent", Service::StaysSilent, false, rcv_timed_out, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = test_support::unique_service_name("own-reader");
    const std::string dir = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/drovik-mach";
    ::mkdir(dir.c_str(), 0700);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (dir + "/" + name + ".sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    mach_port_t service = port_null;
    ASSERT_EQ(bootstrap_look_up(bootstrap_port, name.c_str(), &service), kern_success);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    mach_port_t reply = port_null;
    ASSERT_EQ(mach_port_allocate(task_self, right_receive, &reply), kern_success);
    mach_msg_header_t request{};
    request.msgh_bits = msgh_bits(type_copy_send, type_make_send_once);
    request.msgh_size = sizeof request;
    request.msgh_remote_port = service;
    request.msgh_local_port = reply;
    request.msgh_id = 1;
    ASSERT_EQ(mach_msg(&request, send_msg, sizeof request, 0, port_null, 0, port_null), kern_success);

    // The request's frame: kind, length, then the destination id, its send-once flag and the
    // reply right (present, send-once, id).
    std::vector<std::uint8_t> got(8 + 5 + 6);
    ASSERT_EQ(::recv(peer, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
    ASSERT_EQ(frame_word(got, 0), 1u);
    ASSERT_EQ(got[13], 1) << "the request carries a reply right";
    ASSERT_EQ(got[14], 1) << "a send-once one";
    const std::uint32_t reply_id = frame_word(got, 15);
    if (c.service == Service::Answers) {
      mach_msg_header_t answer{};
      answer.msgh_size = sizeof answer;
      answer.msgh_id = 2;
      std::vector<std::uint8_t> payload(4 + 1 + 6 + 4);
      std::memcpy(payload.data(), &reply_id, 4);
      payload[4] = 1;  // to the send-once right
      const std::uint32_t image_size = sizeof answer;
      std::memcpy(payload.data() + 11, &image_size, 4);
      const auto* image = reinterpret_cast<const std::uint8_t*>(&answer);
      payload.insert(payload.end(), image, image + sizeof answer);
      payload.insert(payload.end(), 4, 0);  // no descriptors
      std::vector<std::uint8_t> frame(8);
      const std::uint32_t kind = 1, length = static_cast<std::uint32_t>(payload.size());
      std::memcpy(frame.data(), &kind, 4);
      std::memcpy(frame.data() + 4, &length, 4);
      frame.insert(frame.end(), payload.begin(), payload.end());
      ASSERT_EQ(::write(peer, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    if (c.service != Service::StaysSilent) ::close(peer);
    if (c.sends_first) {
      EXPECT_EQ(send(service), send_invalid_dest) << "the service has gone";
    }

    struct {
      mach_msg_header_t header;
      mach_msg_trailer_t trailer;
    } received{};
    const kern_return_t kr = mach_msg(&received.header, rcv_msg | rcv_timeout, 0, sizeof received, reply,
                                      c.service == Service::StaysSilent ? 200 : kBound, port_null);
    EXPECT_EQ(kr, c.result);
    if (kr == kern_success) {
      EXPECT_EQ(received.header.msgh_id, c.id);
    }
    EXPECT_EQ(own_threads(), 1) << "a thread was started to receive";

    if (c.service == Service::StaysSilent) ::close(peer);
    mach_port_mod_refs(task_self, reply, right_receive, -1);
    mach_port_deallocate(task_self, service);
    ::close(listener);
    ::unlink(addr.sun_path);
  }
}

// A service whose one receiver waits for requests, as the daemon's reader does, takes its
// clients' connections and reads their requests in that thread, with no thread in between, and
// answers across those connections: one-way requests and ones that wait for their answer, from
// several clients, one of which sends twice.
TEST(MachWithoutTransport, AServiceWhoseOneReceiverWaitsTakesItsClientsInThatThread) {
  constexpr int kRequests = 5;
  const std::string name = test_support::unique_service_name("own-service");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const mach_port_t port = registered(name, ready[1]);
    bool ok = port != port_null;
    for (int i = 0; i < kRequests && ok; ++i) {
      struct {
        mach_msg_header_t header;
        mach_msg_trailer_t trailer;
      } got{};
      ok = mach_msg(&got.header, rcv_msg | rcv_timeout, 0, sizeof got, port, kBound, port_null) == kern_success &&
           got.header.msgh_id == 10 + i;
      if (ok && got.header.msgh_remote_port != port_null) {
        mach_msg_header_t answer{};
        answer.msgh_bits = msgh_bits(type_move_send_once, 0);
        answer.msgh_size = sizeof answer;
        answer.msgh_remote_port = got.header.msgh_remote_port;
        answer.msgh_id = 100 + i;
        ok = mach_msg(&answer, send_msg, sizeof answer, 0, port_null, 0, port_null) == kern_success;
      }
    }
    ok = ok && own_threads() == 1;
    std::_Exit(ok ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  mach_port_t twice = port_null;
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    const bool waits = i % 2 == 1;
    mach_port_t service = twice;
    if (i != 3) {
      ASSERT_EQ(bootstrap_look_up(bootstrap_port, name.c_str(), &service), kern_success);
    }
    mach_port_t reply = port_null;
    if (waits) {
      ASSERT_EQ(mach_port_allocate(task_self, right_receive, &reply), kern_success);
    }
    mach_msg_header_t request{};
    request.msgh_bits = msgh_bits(type_copy_send, waits ? type_make_send_once : 0);
    request.msgh_size = sizeof request;
    request.msgh_remote_port = service;
    request.msgh_local_port = reply;
    request.msgh_id = 10 + i;
    ASSERT_EQ(mach_msg(&request, send_msg, sizeof request, 0, port_null, 0, port_null), kern_success);
    if (waits) {
      struct {
        mach_msg_header_t header;
        mach_msg_trailer_t trailer;
      } answer{};
      ASSERT_EQ(mach_msg(&answer.header, rcv_msg | rcv_timeout, 0, sizeof answer, reply, kBound, port_null),
                kern_success);
      EXPECT_EQ(answer.header.msgh_id, 100 + i);
      mach_port_mod_refs(task_self, reply, right_receive, -1);
    }
    // The client of request 2 sends request 3 as well.
    if (i == 2) {
      twice = service;
    } else {
      mach_port_deallocate(task_self, service);
    }
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the service's thread count or a request was wrong";
  for (int fd : ready) ::close(fd);
}

}  // namespace
}  // namespace drovik::macos::mach::mach_send_only_test
