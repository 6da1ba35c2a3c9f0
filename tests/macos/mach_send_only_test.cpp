// A process that only looks up a name and sends, as a command-line client does, runs no transport
// thread: it must still know that the service went away before it sends, instead of reporting a
// send into a closed connection as a success. The service lives in a child process; this test has
// its own executable so that no other test has started the transport thread here.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

// The child: registers `name`, says so, takes one message, then ends the way `exits` says: by
// exiting, or by destroying its port and staying until told to go.
[[noreturn]] void serve(const std::string& name, bool exits, int ready, int go) {
  mach_port_t port = port_null;
  bool ok = mach_port_allocate(task_self, right_receive, &port) == kern_success &&
            mach_port_insert_right(task_self, port, port, type_make_send) == kern_success &&
            bootstrap_register(bootstrap_port, name.c_str(), port) == kern_success;
  mach_port_deallocate(task_self, port);
  char byte = ok ? 1 : 0;
  ok = ::write(ready, &byte, 1) == 1 && ok;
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

}  // namespace
}  // namespace drovik::macos::mach::mach_send_only_test
