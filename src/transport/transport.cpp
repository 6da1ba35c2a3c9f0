/*
 * Frames one encoded body as a Mach message, sends it, and takes received messages apart again.
 * Both directions share one byte layout: a 24-byte header, a descriptor count at 24, the
 * out-of-line payload descriptor at 28 and an optional port descriptor at 44. `transact` sends a
 * request with a new reply port and waits there, while `send_response` answers on the right that
 * `receive_message` hands out. No state is shared; what a change must preserve is ownership, since
 * port rights and mapped regions are plain numbers that nothing releases by itself.
 */
#include "transport/transport.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

namespace drovik::types::wire {

namespace mach = macos::mach;

namespace {

mach::mach_msg_header_t header_of(std::span<const std::uint8_t> buffer) {
  mach::mach_msg_header_t h{};
  std::memcpy(&h, buffer.data(), sizeof h);
  return h;
}

// Gives back every right and out-of-line region that a received message brought.
void destroy_received(std::span<const std::uint8_t, kReceiveSize> buffer) {
  const auto h = header_of(buffer);
  if (h.msgh_remote_port != mach::port_null) mach::mach_port_deallocate(mach::task_self, h.msgh_remote_port);
  if ((h.msgh_bits & mach::msgh_bits_complex) == 0) return;
  // The walk ends at the message's stated size or the buffer's end, whichever is smaller, so the
  // trailer is not read as descriptors.
  const std::size_t limit = std::min<std::size_t>(h.msgh_size, kReceiveSize);
  if (limit < sizeof h + 4) return;
  std::uint32_t count = 0;
  std::memcpy(&count, buffer.data() + sizeof h, 4);
  std::size_t at = sizeof h + 4;
  for (std::uint32_t i = 0; i < count && at + 12 <= limit; ++i) {
    // Both layouts keep their type in byte 11, so it can be read before the length is known: 12
    // bytes for a port descriptor, 16 for an out-of-line one. With one of each, `at` goes 28, 44,
    // 56.
    const std::uint8_t type = buffer[at + 11];
    if (type == mach::port_descriptor) {
      mach::mach_msg_port_descriptor_t d{};
      std::memcpy(&d, buffer.data() + at, sizeof d);
      if (d.name != mach::port_null) mach::mach_port_deallocate(mach::task_self, d.name);
      at += sizeof d;
    } else {
      if (at + 16 > limit) break;
      mach::mach_msg_ool_descriptor_t d{};
      std::memcpy(&d, buffer.data() + at, sizeof d);
      if (d.address != 0) mach::mach_vm_deallocate(mach::task_self, d.address, d.size);
      at += sizeof d;
    }
  }
}

// Taking the one receive reference away destroys the port itself; `mach_port_deallocate` does not
// release receive rights.
void destroy_receive_right(mach_port_t port) { mach::mach_port_mod_refs(mach::task_self, port, mach::right_receive, -1); }

}  // namespace

// Only the default case keeps the raw code. Send and receive timeouts both become WouldWait, so
// `transact` reports the same kind whichever half ran out of time.
TransportError TransportError::from_kern(kern_return_t code) {
  switch (code) {
    case mach::bootstrap_unknown_service:
      return TransportError(Kind::ServiceNotRegistered);
    case mach::bootstrap_name_in_use:
    case mach::bootstrap_service_active:
      return TransportError(Kind::NameTaken);
    case mach::send_invalid_dest:
      return TransportError(Kind::PeerGone);
    case mach::send_timed_out:
    case mach::rcv_timed_out:
      return TransportError(Kind::WouldWait);
    case mach::send_too_large:
      return TransportError(Kind::Malformed, "payload too large");
    default:
      return TransportError(Kind::Kernel, {}, code);
  }
}

TransportError TransportError::from_bootstrap(kern_return_t code) {
  if (code == mach::bootstrap_not_privileged) return TransportError::system(mach::bootstrap_strerror(code));
  return from_kern(code);
}

std::string TransportError::text() const {
  switch (kind_) {
    case Kind::ServiceNotRegistered:
      return "no process is registered under that service name";
    case Kind::NameTaken:
      return "another process already owns that service name";
    case Kind::PeerGone:
      return "the peer has exited";
    case Kind::WouldWait:
      return "nothing is ready and waiting was declined";
    case Kind::Malformed:
      return "malformed message: " + detail_;
    case Kind::BadServiceName:
      return "the service name contains an interior NUL";
    case Kind::System:
      return detail_;
    case Kind::Encode:
      return std::string(CodecError::encode().text());
    case Kind::Decode:
      return std::string(CodecError::decode().text());
    case Kind::Kernel:
      // The cast avoids a minus sign, and the width of 10 counts the `0x`: 5 prints as 0x00000005,
      // -1 as 0xffffffff.
      return fmt::format("mach error {:#010x}", static_cast<std::uint32_t>(code_));
  }
  return {};
}

TransportResult<void> send_message(mach_port_t dest, mach::mach_msg_type_name_t disposition,
                                   std::span<const std::uint8_t> body, const SendOptions& options) {
  // The descriptor's size field has 32 bits, so the cast below would cut a longer body short.
  if (body.size() > 0xffffffffull) return std::unexpected(TransportError::malformed("payload too large"));
  alignas(8) std::array<std::uint8_t, kMessageSizeWithPort> image{};
  const bool with_port = options.carried != mach::port_null;
  mach::mach_msg_header_t h{};
  // The complex bit makes the kernel process the descriptors; without it `parse_received` rejects
  // the message. Make-send-once leaves the receive right with the sender and lets the receiver
  // answer once.
  h.msgh_bits = mach::msgh_bits_complex |
                mach::msgh_bits(disposition, options.reply_port != mach::port_null ? mach::type_make_send_once : 0);
  h.msgh_size = with_port ? kMessageSizeWithPort : kMessageSize;
  h.msgh_remote_port = dest;
  h.msgh_local_port = options.reply_port;
  mach::mach_msg_body_t b{with_port ? 2u : 1u};
  mach::mach_msg_ool_descriptor_t payload{};
  payload.address = reinterpret_cast<std::uintptr_t>(body.data());
  payload.deallocate = 0;
  payload.copy = mach::virtual_copy;
  payload.type = mach::ool_descriptor;
  payload.size = static_cast<std::uint32_t>(body.size());
  std::memcpy(image.data(), &h, sizeof h);
  std::memcpy(image.data() + 24, &b, sizeof b);
  // The payload descriptor's 16 bytes run from 28 to 44, which is `kMessageSize`; the port
  // descriptor's 12 more end at 56, `kMessageSizeWithPort`.
  std::memcpy(image.data() + 28, &payload, sizeof payload);
  if (with_port) {
    mach::mach_msg_port_descriptor_t port{};
    port.name = options.carried;
    port.disposition = mach::type_make_send;
    port.type = mach::port_descriptor;
    std::memcpy(image.data() + 44, &port, sizeof port);
  }
  mach::mach_msg_option_t option = mach::send_msg;
  mach::mach_msg_timeout_t timeout = 0;
  // The timeout counts only with its option bit set: no value blocks until there is room, while 0
  // fails at once if the queue is full.
  if (options.timeout_ms) {
    option |= mach::send_timeout;
    timeout = *options.timeout_ms;
  }
  const kern_return_t kr = mach::mach_msg(reinterpret_cast<mach::mach_msg_header_t*>(image.data()), option,
                                          h.msgh_size, 0, mach::port_null, timeout, mach::port_null);
  if (kr != mach::kern_success) return std::unexpected(TransportError::from_kern(kr));
  return {};
}

TransportResult<Received> parse_received(std::span<std::uint8_t, kReceiveSize> buffer) {
  const auto h = header_of(buffer);
  auto fail = [&](TransportError e) -> TransportResult<Received> {
    destroy_received(buffer);
    return std::unexpected(std::move(e));
  };
  // Checked first, because notifications carry no descriptors and would otherwise count as
  // malformed. The send-once one arrives when a reply right is destroyed unused, which tells a
  // client in `transact` that no answer will come.
  if (h.msgh_id == mach::notify_no_senders || h.msgh_id == mach::notify_send_once)
    return fail(TransportError::peer_gone());
  if ((h.msgh_bits & mach::msgh_bits_complex) == 0) return fail(TransportError::malformed("not a complex message"));
  std::uint32_t count = 0;
  std::memcpy(&count, buffer.data() + 24, 4);
  if (count == 0) return fail(TransportError::malformed("unexpected descriptor count"));
  // Byte 39 is 28 + 11, the first descriptor's type; byte 55 below is 44 + 11, the second's.
  const std::uint8_t first = buffer[39];
  if (first != mach::ool_descriptor) {
    return fail(TransportError::malformed(first == mach::port_descriptor ? "the payload descriptor is not out of line"
                                                                         : "unsupported descriptor kind"));
  }
  if (count != 1 && count != 2) return fail(TransportError::malformed("unexpected descriptor count"));
  if (count == 2 && buffer[55] != mach::port_descriptor) {
    return fail(TransportError::malformed(buffer[55] == mach::ool_descriptor ? "the carried descriptor is not a port"
                                                                             : "unsupported descriptor kind"));
  }

  // Nothing from here on calls `fail`. A new check belongs above this point, since after the
  // payload is unmapped below, `fail` would release it a second time.
  Received received;
  mach::mach_msg_ool_descriptor_t payload{};
  std::memcpy(&payload, buffer.data() + 28, sizeof payload);
  if (payload.address != 0 && payload.size != 0) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(payload.address));
    received.body.assign(bytes, bytes + payload.size);
  }
  if (payload.address != 0) mach::mach_vm_deallocate(mach::task_self, payload.address, payload.size);
  if (count == 2) {
    mach::mach_msg_port_descriptor_t port{};
    std::memcpy(&port, buffer.data() + 44, sizeof port);
    if (port.name != mach::port_null) {
      // Only a send right is kept; any other right that came along is given back.
      if (port.disposition == mach::type_port_send) {
        received.carried = port.name;
      } else {
        mach::mach_port_deallocate(mach::task_self, port.name);
      }
    }
  }
  if (h.msgh_remote_port != mach::port_null) {
    received.reply = h.msgh_remote_port;
    received.reply_send_once = mach::msgh_bits_remote(h.msgh_bits) == mach::type_port_send_once;
  }
  return received;
}

TransportResult<Received> receive_message(mach_port_t port, std::optional<std::uint32_t> limit_ms) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (limit_ms) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(*limit_ms);
  for (;;) {
    alignas(8) std::array<std::uint8_t, kReceiveSize> buffer{};
    // Each pass polls without blocking and leaves the waiting to `wait_port`. The poll precedes
    // the deadline check, so a limit of 0 still picks up a message already queued.
    const kern_return_t kr =
        mach::mach_msg(reinterpret_cast<mach::mach_msg_header_t*>(buffer.data()), mach::rcv_msg | mach::rcv_timeout, 0,
                       kReceiveSize, port, 0, mach::port_null);
    if (kr == mach::rcv_timed_out) {
      std::int64_t wait_ms = -1;
      if (deadline) {
        // Rounded up, so 0.3 ms left waits 1 ms; rounding down would give 0 and end the wait
        // early.
        wait_ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
        if (wait_ms <= 0) return std::unexpected(TransportError::from_kern(kr));
      }
      mach::wait_port(port, wait_ms);
      continue;
    }
    if (kr != mach::kern_success) return std::unexpected(TransportError::from_kern(kr));
    return parse_received(buffer);
  }
}

TransportResult<void> send_response(mach_port_t reply, const Response& response, bool send_once) {
  auto body = MessagePack::encode(response);
  if (!body) {
    // Destroying an unused send-once right makes the kernel notify the reply port, so the waiting
    // client gets PeerGone instead of silence.
    mach::mach_port_deallocate(mach::task_self, reply);
    return std::unexpected(TransportError::codec(body.error()));
  }
  // A send-once message never waits; a plain one must not either, as the answer task would.
  auto sent = send_once ? send_message(reply, mach::type_move_send_once, *body)
                        : send_message(reply, mach::type_move_send, *body,
                                       SendOptions{.reply_port = mach::port_null, .carried = mach::port_null,
                                                   .timeout_ms = 0});
  // A failed send leaves the right with us; it is given back so that no answer hangs.
  if (!sent) mach::mach_port_deallocate(mach::task_self, reply);
  return sent;
}

TransportResult<Response> transact(mach_port_t service, const Request& request, std::optional<std::uint32_t> limit_ms) {
  auto body = MessagePack::encode(request);
  // Encoding comes before the port is allocated, so this exit has nothing to release; the exits
  // after the allocation must destroy the receive right.
  if (!body) return std::unexpected(TransportError::codec(body.error()));
  mach_port_t reply = mach::port_null;
  if (const kern_return_t kr = mach::mach_port_allocate(mach::task_self, mach::right_receive, &reply);
      kr != mach::kern_success)
    return std::unexpected(TransportError::from_kern(kr));
  const auto start = std::chrono::steady_clock::now();
  // Copy-send leaves the caller's right to the service in place for further requests.
  if (auto sent = send_message(service, mach::type_copy_send, *body,
                               SendOptions{.reply_port = reply, .carried = mach::port_null, .timeout_ms = limit_ms});
      !sent) {
    destroy_receive_right(reply);
    return std::unexpected(sent.error());
  }
  body->clear();
  std::optional<std::uint32_t> left;
  if (limit_ms) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The answer gets what the send left over: of 500 ms with 120 spent, 380 remain. With 600
    // spent the signed difference is -100 and becomes 0, where unsigned arithmetic would wrap to a
    // huge wait.
    left = static_cast<std::uint32_t>(std::max<std::int64_t>(0, std::int64_t{*limit_ms} - spent.count()));
  }
  auto received = receive_message(reply, left);
  if (!received) {
    destroy_receive_right(reply);
    return std::unexpected(received.error());
  }
  auto response = MessagePack::decode<Response>(received->body);
  // `Received` has no destructor that releases rights, so any that came with the answer are given
  // back here, before a decode error is returned.
  if (received->reply) mach::mach_port_deallocate(mach::task_self, *received->reply);
  if (received->carried) mach::mach_port_deallocate(mach::task_self, *received->carried);
  destroy_receive_right(reply);
  if (!response) return std::unexpected(TransportError::codec(response.error()));
  return std::move(*response);
}

}  // namespace drovik::types::wire
