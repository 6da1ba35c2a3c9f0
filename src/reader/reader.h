#pragma once
// The daemon's server end of its named Mach service. `CommandReader::start` claims the name
// (the single-instance guard) and starts a detached thread that receives one message at a
// time, decodes it as one Request and sends the matching Event into the world. Requests that
// expect an answer carry a reply right; a task on the I/O pool waits for the world's answer and
// sends it back on that right, or releases the right when no answer comes.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/errors.h"
#include "events/sender.h"
#include "events/subscriber.h"
#include "macos/mach.h"
#include "transport/transport.h"
#include "types/wire.h"

namespace drovik::reader {

using macos::mach::mach_port_t;

// The send right of a subscribing client's event port; the last reference releases it.
class SubscriberPort final : public events::Subscriber {
 public:
  explicit SubscriberPort(mach_port_t port) : port_(port) {}
  ~SubscriberPort() override;
  SubscriberPort(const SubscriberPort&) = delete;
  SubscriberPort& operator=(const SubscriberPort&) = delete;

  Push push(std::span<const std::uint8_t> body, std::uint32_t timeout_ms) override;

 private:
  mach_port_t port_;
};

class CommandReader {
 public:
  // Claims the service name and starts the reader thread. A failed claim is logged and returned
  // as the Generic error with the transport's text.
  static Result<void> start(events::EventSender sender);
  static Result<void> start(events::EventSender sender, const std::string& service_name);

  // Claims `service_name`: the receive right registered under it.
  static types::wire::TransportResult<mach_port_t> claim(const std::string& service_name);

  CommandReader(events::EventSender sender, mach_port_t port) : sender_(std::move(sender)), port_(port) {}

  // The receive loop; never returns.
  [[noreturn]] void run();
  // One turn of the loop: the next message, received, decoded and dispatched.
  void turn();

  // Turns one decoded request into its event. Takes the reply right and the carried port when
  // it uses them; those it leaves are set to none by then, and the caller releases what remains.
  void dispatch(types::wire::Request request, std::optional<mach_port_t>& reply, std::optional<mach_port_t>& carried,
                bool reply_send_once = true);

 private:
  events::EventSender sender_;
  mach_port_t port_;
};

// Sends the event; a failure is logged and the event dropped.
void send(const events::EventSender& sender, events::Event event);

// The path of every request that expects an answer: the event goes to the world with the sending
// end of a one-slot reply channel, and an I/O task answers on the reply right (a send-once right,
// or with `reply_send_once` false a plain send right).
void answer(const events::EventSender& sender, std::optional<mach_port_t> reply, std::string_view label,
            std::function<events::Event(events::ReplySender)> make_event, bool reply_send_once = true);

}  // namespace drovik::reader
