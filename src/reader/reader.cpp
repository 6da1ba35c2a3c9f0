/*
 * Turns Mach messages into world events on one detached thread and sends the answers back from the
 * I/O pool. The name is claimed before that thread exists, and the thread's reader then receives,
 * decodes and dispatches one message per turn. Rights that arrive with a message belong to the
 * turn until dispatch empties their optional; whatever is still set afterwards is released there,
 * so each right has one owner at a time. Waiting for the world happens in a pool task, so a slow
 * answer does not hold up the next message.
 */
#include "reader/reader.h"

#include <thread>
#include <utility>

#include "log/log.h"
#include "util/channel.h"
#include "util/task_pool.h"

namespace drovik::reader {

namespace mach = macos::mach;
namespace wire = types::wire;

namespace {

constexpr log::Target kReaderLog{"drovik::reader"};

// Emptying the optional afterwards makes a second call on it harmless; one that is already empty
// is accepted.
void release(std::optional<mach_port_t>& right) {
  if (right) mach::mach_port_deallocate(mach::task_self, *right);
  right.reset();
}

}  // namespace

SubscriberPort::~SubscriberPort() { mach::mach_port_deallocate(mach::task_self, port_); }

// Sends on a copy of the send right, so port_ stays usable for the next push and the destructor
// still has its reference to give back. Any transport error other than PeerGone comes back as
// Failed with its text.
events::Subscriber::Push SubscriberPort::push(std::span<const std::uint8_t> body, std::uint32_t timeout_ms) {
  auto sent = wire::send_message(port_, mach::type_copy_send, body,
                                 wire::SendOptions{.reply_port = mach::port_null,
                                                   .carried = mach::port_null,
                                                   .timeout_ms = timeout_ms});
  if (sent) return {Outcome::Sent, {}};
  if (sent.error().kind() == wire::TransportError::Kind::PeerGone) return {Outcome::PeerGone, sent.error().text()};
  return {Outcome::Failed, sent.error().text()};
}

wire::TransportResult<mach_port_t> CommandReader::claim(const std::string& service_name) {
  // c_str() ends at the first NUL, so a name such as "a\0b" would otherwise be claimed as "a".
  if (service_name.find('\0') != std::string::npos) return std::unexpected(wire::TransportError::bad_service_name());
  mach_port_t port = mach::port_null;
  mach::kern_return_t kr = mach::bootstrap_check_in(mach::bootstrap_port, service_name.c_str(), &port);
  if (kr == mach::kern_success) return port;
  // Only an unknown name goes on to be registered below; any other refusal ends the claim with
  // nothing allocated.
  if (kr != mach::bootstrap_unknown_service) return std::unexpected(wire::TransportError::from_bootstrap(kr));
  // Not started by the service manager: register the name ourselves.
  kr = mach::mach_port_allocate(mach::task_self, mach::right_receive, &port);
  if (kr != mach::kern_success) return std::unexpected(wire::TransportError::from_kern(kr));
  // Registering needs a send right, made here from the receive right and held under the same port
  // name.
  kr = mach::mach_port_insert_right(mach::task_self, port, port, mach::type_make_send);
  if (kr == mach::kern_success) {
    kr = mach::bootstrap_register(mach::bootstrap_port, service_name.c_str(), port);
    // Drops only our send right, whether or not the registration succeeded; the receive right
    // under the same name stays.
    mach::mach_port_deallocate(mach::task_self, port);
  }
  if (kr != mach::kern_success) {
    // Reached when either the insert or the registration failed. The receive right has to go by
    // its reference count, because mach_port_deallocate does not release receive rights.
    mach::mach_port_mod_refs(mach::task_self, port, mach::right_receive, -1);
    return std::unexpected(wire::TransportError::from_bootstrap(kr));
  }
  return port;
}

Result<void> CommandReader::start(events::EventSender sender) { return start(std::move(sender), wire::service_name()); }

Result<void> CommandReader::start(events::EventSender sender, const std::string& service_name) {
  auto port = claim(service_name);
  if (!port) {
    // Only a taken name means another instance; any other failure says what it is.
    if (port.error().kind() == wire::TransportError::Kind::NameTaken) {
      DROVIK_ERROR(kReaderLog, "can not register a Mach port - maybe another Drovik instance is already running?");
    } else {
      DROVIK_ERROR(kReaderLog, "can not register a Mach port: {}", port.error());
    }
    return fail(Error::generic(port.error().text()));
  }
  // The claim is already settled, so the caller learns of a taken name from the return value. The
  // thread owns the reader, and as run never returns, both last until the process ends.
  std::thread([reader = CommandReader(std::move(sender), *port)]() mutable { reader.run(); }).detach();
  return {};
}

void CommandReader::run() {
  for (;;) turn();
}

void CommandReader::turn() {
  auto received = wire::receive_message(port_);
  if (!received) {
    DROVIK_WARN(kReaderLog, "reading request: {}", received.error());
    return;
  }
  auto request = wire::MessagePack::decode<wire::Request>(received->body);
  if (!request) {
    // Not answered: releasing the reply right ends the client's wait.
    release(received->reply);
    release(received->carried);
    DROVIK_WARN(kReaderLog, "reading request: {}", wire::TransportError::codec(request.error()));
    return;
  }
  received->body = {};
  dispatch(std::move(*request), received->reply, received->carried, received->reply_send_once);
  // Dispatch takes only what it uses: a Command leaves both rights, a Query takes the reply right,
  // a subscription the carried one.
  release(received->carried);
  release(received->reply);
}

void CommandReader::dispatch(wire::Request request, std::optional<mach_port_t>& reply,
                             std::optional<mach_port_t>& carried, bool reply_send_once) {
  std::visit(
      [&](auto&& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, wire::Request::Command>) {
          send(sender_, events::Event::Command{std::move(r.command)});
        } else if constexpr (std::is_same_v<T, wire::Request::Query>) {
          // The exchange empties reply before answer owns the right; otherwise the turn would
          // release it a second time.
          answer(
              sender_, std::exchange(reply, std::nullopt), "state query",
              [kind = r.kind](events::ReplySender to) { return events::Event::StateQuery{kind, std::move(to)}; },
              reply_send_once);
        } else if constexpr (std::is_same_v<T, wire::Request::WindowSet>) {
          answer(
              sender_, std::exchange(reply, std::nullopt), "window set query",
              [](events::ReplySender to) { return events::Event::WindowSetQuery{std::move(to)}; }, reply_send_once);
        } else if constexpr (std::is_same_v<T, wire::Request::WindowSetApply>) {
          send(sender_, events::Event::Command{types::commands::Command::Layout{std::move(r.ops)}});
        } else if constexpr (std::is_same_v<T, wire::Request::ScriptState>) {
          // The lambda moves the request out, so it is good for a single call, which is all answer
          // makes.
          answer(sender_, std::exchange(reply, std::nullopt), "script state request",
                 [request = std::move(r.request)](events::ReplySender to) mutable {
                   return events::Event::ScriptState{std::move(request), std::move(to)};
                 },
                 reply_send_once);
        } else {
          // Every alternative not named above lands here, so a new request type needs its own
          // branch or it is treated as a subscription.
          if (!carried) {
            DROVIK_WARN(kReaderLog, "subscribe request carried no event channel");
            return;
          }
          // From here the port is released with its last reference, also when the send fails and
          // the event is dropped.
          auto port = std::make_shared<SubscriberPort>(*std::exchange(carried, std::nullopt));
          send(sender_, events::Event::StateSubscribe{std::move(port)});
        }
      },
      std::move(request.value));
}

void send(const events::EventSender& sender, events::Event event) {
  if (auto sent = sender.send(std::move(event)); !sent) DROVIK_ERROR(kReaderLog, "sending event: {}", sent.error().text());
}

void answer(const events::EventSender& sender, std::optional<mach_port_t> reply, std::string_view label,
            std::function<events::Event(events::ReplySender)> make_event, bool reply_send_once) {
  if (!reply) {
    DROVIK_WARN(kReaderLog, "{} arrived without a reply channel", label);
    return;
  }
  // With one slot, the single response can be stored even before the pool task has begun to wait.
  auto [to, from] = util::bounded_channel<wire::Response>(1);
  if (auto sent = sender.send(make_event(std::move(to))); !sent) {
    DROVIK_ERROR(kReaderLog, "sending {}: {}", label, sent.error().text());
    mach::mach_port_deallocate(mach::task_self, *reply);
    return;
  }
  // The label is copied because the view may not outlive this call, while the task runs later.
  util::io_pool().spawn([rx = std::move(from), right = *reply, label = std::string(label), reply_send_once]() mutable {
    auto response = rx.recv();
    // No response came, so the right is released to end the client's wait.
    if (!response) {
      DROVIK_ERROR(kReaderLog, "waiting for {} response: {}", label, util::describe(response.error()));
      mach::mach_port_deallocate(mach::task_self, right);
      return;
    }
    if (auto sent = wire::send_response(right, *response, reply_send_once); !sent)
      DROVIK_WARN(kReaderLog, "answering {}: {}", label, sent.error());
  });
}

}  // namespace drovik::reader
