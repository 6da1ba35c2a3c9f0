#pragma once
// One encoded body per Mach message, carried as out-of-line memory; an optional second, port
// descriptor carries a send right. On top of that: the service's answer on a request's reply
// right (`send_response`) and the client's request/response exchange (`transact`).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "macos/mach.h"
#include "types/wire.h"

namespace drovik::types::wire {

using macos::mach::kern_return_t;
using macos::mach::mach_port_t;

class TransportError {
 public:
  enum class Kind : std::uint8_t {
    ServiceNotRegistered,
    NameTaken,
    PeerGone,
    WouldWait,
    Malformed,
    BadServiceName,
    System,
    Encode,
    Decode,
    Kernel,
  };

  // The kind of a nonzero kernel or bootstrap result.
  static TransportError from_kern(kern_return_t code);
  // The same for a bootstrap call, where a refused namespace says what is wrong with it.
  static TransportError from_bootstrap(kern_return_t code);
  static TransportError peer_gone() { return TransportError(Kind::PeerGone); }
  static TransportError malformed(std::string detail) { return TransportError(Kind::Malformed, std::move(detail)); }
  static TransportError bad_service_name() { return TransportError(Kind::BadServiceName); }
  static TransportError system(std::string text) { return TransportError(Kind::System, std::move(text)); }
  static TransportError codec(CodecError e) {
    return TransportError(e.kind() == CodecError::Kind::Encode ? Kind::Encode : Kind::Decode);
  }

  Kind kind() const { return kind_; }
  // The kernel result of a Kernel error, else 0.
  kern_return_t code() const { return code_; }
  std::string text() const;

  friend bool operator==(const TransportError&, const TransportError&) = default;

 private:
  explicit TransportError(Kind kind, std::string detail = {}, kern_return_t code = 0)
      : kind_(kind), detail_(std::move(detail)), code_(code) {}
  Kind kind_;
  std::string detail_;
  kern_return_t code_ = 0;
};

template <class T>
using TransportResult = std::expected<T, TransportError>;

// Sizes of the inline part of every message.
inline constexpr std::uint32_t kMessageSize = 44;
inline constexpr std::uint32_t kMessageSizeWithPort = 56;
// The receive buffer: the inline part, descriptors and the kernel's trailer fit in it.
inline constexpr std::uint32_t kReceiveSize = 128;

// One message as a receiver keeps it: the body copied out, the rights it brought.
struct Received {
  std::vector<std::uint8_t> body;
  // A send right that travelled in the second descriptor.
  std::optional<mach_port_t> carried;
  // The right to answer on: a send-once right, as a reply port becomes, or a plain send right
  // from a sender that made one (answered all the same, so that it does not wait for ever).
  std::optional<mach_port_t> reply;
  bool reply_send_once = true;
};

struct SendOptions {
  // The reply port, made into a send-once right for the receiver.
  mach_port_t reply_port = macos::mach::port_null;
  // A port whose send right travels along (made from its receive right).
  mach_port_t carried = macos::mach::port_null;
  // Milliseconds to wait for room; none waits as long as it takes, 0 not at all.
  std::optional<std::uint32_t> timeout_ms;
};

// Sends one framed message to `dest`, given as copy send (a send right) or move send-once (a
// reply right, consumed on success). The body stays the caller's.
TransportResult<void> send_message(mach_port_t dest, macos::mach::mach_msg_type_name_t disposition,
                                   std::span<const std::uint8_t> body, const SendOptions& options = {});

// Checks a message that arrived in `buffer` and takes what it holds. On any failure every right
// and region it brought is given back.
TransportResult<Received> parse_received(std::span<std::uint8_t, kReceiveSize> buffer);

// Receives the next message on `port` (a receive right), waiting for one as long as it takes, or
// with `limit_ms` at most that long (then WouldWait).
TransportResult<Received> receive_message(mach_port_t port, std::optional<std::uint32_t> limit_ms = std::nullopt);

// The service's answer on a request's reply right; the right is consumed in every case. A plain
// send right (`send_once` false) is answered without waiting for room.
TransportResult<void> send_response(mach_port_t reply, const Response& response, bool send_once = true);

// The client's exchange: the request with a fresh reply port, then the one answer on it. With
// `limit_ms`, the send and the wait for the answer together give up after that many
// milliseconds with WouldWait.
TransportResult<Response> transact(mach_port_t service, const Request& request,
                                   std::optional<std::uint32_t> limit_ms = std::nullopt);

}  // namespace drovik::types::wire

template <>
struct fmt::formatter<drovik::types::wire::TransportError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const drovik::types::wire::TransportError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};
