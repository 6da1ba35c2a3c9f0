// Feeds arbitrary bytes to the Mach layer as what a peer wrote on a connection to a port of this
// process, and takes every message that arrives apart as the service does. Whatever the bytes,
// once the connection and the port are gone no right and no out-of-line region may be left.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "macos/mach.h"
#include "macos/sim/mach_hooks.h"
#include "transport/transport.h"

namespace {

namespace mach = drovik::macos::mach;
namespace wire = drovik::types::wire;

// Takes the next message off `port`, as the service's reader does; false when none is queued.
bool take_one(mach::mach_port_t port) {
  alignas(8) std::array<std::uint8_t, wire::kReceiveSize> buffer{};
  const mach::kern_return_t kr = mach::mach_msg(reinterpret_cast<mach::mach_msg_header_t*>(buffer.data()),
                                                mach::rcv_msg | mach::rcv_timeout, 0, wire::kReceiveSize, port, 0,
                                                mach::port_null);
  if (kr == mach::rcv_timed_out) return false;
  if (kr != mach::kern_success) return kr == mach::rcv_too_large;
  auto received = wire::parse_received(buffer);
  if (received) {
    if (received->reply) mach::mach_port_deallocate(mach::task_self, *received->reply);
    if (received->carried) mach::mach_port_deallocate(mach::task_self, *received->carried);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mach::mach_port_t port = mach::port_null;
  if (mach::mach_port_allocate(mach::task_self, mach::right_receive, &port) != mach::kern_success) std::abort();
  {
    mach::sim::FakePeer peer(port);
    bool more = peer.write(std::span<const std::uint8_t>(data, size));
    // A frame that waits for room goes on once the reader takes a message.
    while (!more && !peer.closed() && take_one(port)) more = peer.write({});
    while (take_one(port)) {
    }
  }
  while (take_one(port)) {
  }
  mach::mach_port_mod_refs(mach::task_self, port, mach::right_receive, -1);
  if (mach::sim::counts() != mach::sim::Counts{}) std::abort();
  return 0;
}
