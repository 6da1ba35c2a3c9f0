#pragma once
// The handle through which the world pushes state events to a subscribing client. The IPC side
// implements it on the client's port; the world only pushes encoded event bodies into it.

#include <cstdint>
#include <span>
#include <string>

namespace drovik::events {

class Subscriber {
 public:
  enum class Outcome : std::uint8_t {
    Sent,
    // The client has exited: the subscription is over.
    PeerGone,
    // Anything else (the queue stayed full, the body is too large): `text` says what.
    Failed,
  };
  struct Push {
    Outcome outcome = Outcome::Sent;
    std::string text;
  };

  virtual ~Subscriber() = default;
  // Sends one encoded StateEvent body, waiting at most `timeout_ms` for room (0: not at all).
  virtual Push push(std::span<const std::uint8_t> body, std::uint32_t timeout_ms) = 0;
};

}  // namespace drovik::events
