/*
 * Talks to the daemon over Mach messages and turns its answers into text lines. The run function
 * picks one of four actions: a command is sent without waiting for a reply, a query and a
 * script-state request share one path that waits for a response, and a subscription hands the
 * daemon a port and prints the events that arrive on it. Each action looks up the service anew and
 * drops that send right when done. Errors travel back as results to the caller of run.
 */
#include "client/client.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "transport/transport.h"
#include "types/argv/argv.h"
#include "types/json/json.h"
#include "types/state_event.h"
#include "util/debug.h"

namespace drovik::client {

namespace mach = macos::mach;
namespace wire = types::wire;
using mach::mach_port_t;

namespace {

Error transport_error(const wire::TransportError& e) { return Error::generic(e.text()); }

Error no_answer_error() {
  // Whole seconds: 10000 ms gives 10, and a fraction would be cut off.
  return Error::generic(fmt::format("drovik did not answer within {} seconds", kAnswerLimitMs / 1000));
}

// The service send right, released when the action has no further use for it.
class Service {
 public:
  explicit Service(mach_port_t port) : port_(port) {}
  ~Service() { release(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  mach_port_t port() const { return port_; }
  void release() {
    // The member is nulled as the right is given up, so an early release followed by the
    // destructor deallocates only once.
    if (port_ != mach::port_null) mach::mach_port_deallocate(mach::task_self, std::exchange(port_, mach::port_null));
  }

 private:
  mach_port_t port_;
};

// Taking away the receive right ends the port itself, with any messages still queued on it.
void destroy_receive_right(mach_port_t port) { mach::mach_port_mod_refs(mach::task_self, port, mach::right_receive, -1); }

// Sends without a reply port. A full queue is waited out with growing pauses, so a daemon that
// does not read costs this process no processor time.
Result<void> send_one_way(mach_port_t service, std::span<const std::uint8_t> body, mach_port_t carried) {
  std::chrono::microseconds pause{200};
  for (;;) {
    // Copying the send right leaves the caller's own in place, so the same name serves the next
    // attempt. With a timeout of 0 a full queue comes back as WouldWait instead of blocking.
    auto sent = wire::send_message(
        service, mach::type_copy_send, body,
        wire::SendOptions{.reply_port = mach::port_null, .carried = carried, .timeout_ms = 0});
    if (sent) return {};
    if (sent.error().kind() != wire::TransportError::Kind::WouldWait) return fail(transport_error(sent.error()));
    std::this_thread::sleep_for(pause);
    // The pause doubles from 200 µs through 400 and 800 up to 51.2 ms and then stays at 100 ms.
    // There is no limit on the number of attempts; only success or another error ends the loop.
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(100));
  }
}

Result<wire::Response> request_response(const wire::Request& request) {
  auto service = connect();
  if (!service) return fail(service.error());
  Service held(*service);
  auto response = wire::transact(held.port(), request, kAnswerLimitMs);
  held.release();
  if (!response) {
    // Here WouldWait means that the time limit ran out, so it gets the same message as a look-up
    // that timed out.
    if (response.error().kind() == wire::TransportError::Kind::WouldWait) return fail(no_answer_error());
    return fail(transport_error(response.error()));
  }
  return std::move(*response);
}

Result<std::string> dump(const nlohmann::json& value) {
  try {
    // The library throws when a string in the value is not valid UTF-8; that becomes an ordinary
    // error.
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(Error::generic(e.what()));
  }
}

// An error response speaks with the daemon's own text; a response of the wrong kind is shown in
// its debug form.
Error unexpected(const wire::Response& response) {
  if (const auto* error = std::get_if<wire::Response::Error>(&response.value)) return Error::generic(error->text);
  return Error::generic(fmt::format("unexpected response: {}", util::debug_string(response)));
}

// Writes one line and flushes it; false when the output cannot take it.
bool write_line(std::FILE* out, const std::string& line) {
  ::flockfile(out);
  // The line feed and the flush belong to the test: buffered output may fail only at the flush,
  // and a subscriber should see each event as it comes.
  const bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fputc('\n', out) != EOF &&
                  std::fflush(out) == 0;
  ::funlockfile(out);
  return ok;
}

}  // namespace

Result<types::script_value::ScriptValue> json_argument(std::string_view text) {
  auto value = types::script_value::ScriptValue::from_json_text(text);
  if (!value) {
    return fail(Error::invalid_input(
        fmt::format("{} is not JSON: {}", util::debug_string(std::string(text)), value.error())));
  }
  return std::move(*value);
}

Result<mach_port_t> connect() {
  const std::string name = wire::service_name();
  // The look-up takes a C string, which would end at the NUL and ask for a different, shorter
  // name.
  if (name.find('\0') != std::string::npos) return fail(transport_error(wire::TransportError::bad_service_name()));
  mach_port_t port = mach::port_null;
  const mach::kern_return_t kr = mach::bootstrap_look_up(mach::bootstrap_port, name.c_str(), &port);
  if (kr == mach::kern_success) return port;
  if (kr == mach::bootstrap_unknown_service) return fail(Error::generic("drovik is not running"));
  // A daemon that takes no connection (its queue of them full) is one that does not answer.
  if (kr == mach::kern_operation_timed_out) return fail(no_answer_error());
  return fail(transport_error(wire::TransportError::from_bootstrap(kr)));
}

Result<void> send_command(const std::vector<std::string>& words) {
  auto command = types::argv::parse_command(words);
  if (!command) return fail(Error::generic(fmt::format("{}", command.error())));
  // Parsing and encoding come before the look-up, so a mistyped command is reported as such even
  // when no daemon runs.
  auto body = wire::MessagePack::encode(wire::Request(wire::Request::Command{std::move(*command)}));
  if (!body) return fail(transport_error(wire::TransportError::codec(body.error())));
  auto service = connect();
  if (!service) return fail(service.error());
  Service held(*service);
  // Success means that the message was queued; with no reply port, the outcome of the command is
  // not known here.
  return send_one_way(held.port(), *body, mach::port_null);
}

Result<std::string> query(types::state::StateQueryKind kind) {
  auto response = request_response(wire::Request(wire::Request::Query{kind}));
  if (!response) return fail(response.error());
  const auto* answer = std::get_if<wire::Response::Query>(&response->value);
  if (answer == nullptr) return fail(unexpected(*response));
  return types::state::value_text(answer->payload);
}

Result<std::string> script_state(const types::script_state::ScriptStateRequest& request) {
  auto response = request_response(wire::Request(wire::Request::ScriptState{request}));
  if (!response) return fail(response.error());
  const auto* answer = std::get_if<wire::Response::ScriptState>(&response->value);
  if (answer == nullptr) return fail(unexpected(*response));
  using Answer = types::script_state::ScriptStateResponse;
  if (const auto* value = std::get_if<Answer::Value>(&answer->response.value)) {
    nlohmann::json line = nlohmann::json::object();
    // A missing value still prints a line, {"value":null}.
    line["value"] = value->value ? types::script_value::script_value_to_json(*value->value) : nlohmann::json(nullptr);
    return dump(line);
  }
  // The dump helper catches its own exceptions; this guard is for to_json, which runs before it.
  try {
    return dump(std::get<Answer::Write>(answer->response.value).outcome.to_json());
  } catch (const nlohmann::json::exception& e) {
    return fail(Error::generic(e.what()));
  }
}

Result<void> subscribe(std::FILE* out) {
  auto body = wire::MessagePack::encode(wire::Request(wire::Request::Subscribe{}));
  if (!body) return fail(transport_error(wire::TransportError::codec(body.error())));
  auto service = connect();
  if (!service) return fail(service.error());
  Service held(*service);
  mach_port_t events = mach::port_null;
  if (const auto kr = mach::mach_port_allocate(mach::task_self, mach::right_receive, &events); kr != mach::kern_success)
    return fail(transport_error(wire::TransportError::from_kern(kr)));
  if (auto sent = send_one_way(held.port(), *body, events); !sent) {
    destroy_receive_right(events);
    return sent;
  }
  mach_port_t previous = mach::port_null;
  // With a count of 1 the notice is due once a send right has been made for this port and none is
  // left. That holds even if the daemon dropped its right before this call, so asking after the
  // send loses nothing.
  if (const auto kr = mach::mach_port_request_notification(mach::task_self, events, mach::notify_no_senders_kind, 1,
                                                           events, mach::type_make_send_once, &previous);
      kr != mach::kern_success) {
    destroy_receive_right(events);
    return fail(transport_error(wire::TransportError::from_kern(kr)));
  }
  held.release();
  // No object owns the events port, so each return below must destroy it first.
  for (;;) {
    auto received = wire::receive_message(events);
    if (!received) {
      destroy_receive_right(events);
      // The daemon's side going away is the normal end of a subscription, not an error.
      if (received.error().kind() == wire::TransportError::Kind::PeerGone) return {};
      return fail(transport_error(received.error()));
    }
    // Rights that arrive in a message belong to this process. Events have no use for them, and
    // keeping them would leak a port name per message.
    if (received->reply) mach::mach_port_deallocate(mach::task_self, *received->reply);
    if (received->carried) mach::mach_port_deallocate(mach::task_self, *received->carried);
    auto event = wire::MessagePack::decode<types::state::StateEvent>(received->body);
    if (!event) {
      destroy_receive_right(events);
      return fail(transport_error(wire::TransportError::codec(event.error())));
    }
    nlohmann::json tagged;
    to_json(tagged, *event);
    auto line = dump(types::json::flatten_tag(std::move(tagged), "event"));
    if (!line) {
      destroy_receive_right(events);
      return fail(line.error());
    }
    // Output that takes no more lines also ends the subscription as a success.
    if (!write_line(out, *line)) {
      destroy_receive_right(events);
      return {};
    }
  }
}

Result<void> run(const ClientAction& action, std::FILE* out) {
  // A reader that went away must end a subscription quietly, not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  auto print = [&](Result<std::string> line) -> Result<void> {
    if (!line) return fail(line.error());
    // Cleared so that an older value is not taken for the cause of this failure; if it is still 0
    // afterwards, EIO is reported.
    errno = 0;
    if (write_line(out, *line)) return {};
    // A reader that stopped early (`| head`) took what it wanted: that is no failure to report.
    if (errno == EPIPE) return {};
    return fail(Error::from_errno(errno == 0 ? EIO : errno));
  };
  return std::visit(
      [&](const auto& a) -> Result<void> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ClientAction::SendCommand>) {
          return send_command(a.words);
        } else if constexpr (std::is_same_v<T, ClientAction::Query>) {
          return print(query(a.kind));
        } else if constexpr (std::is_same_v<T, ClientAction::ScriptState>) {
          return print(script_state(a.request));
        } else {
          // Takes whatever alternative is not named above, so a new kind of action needs its own
          // branch or it would subscribe.
          return subscribe(out);
        }
      },
      action.value);
}

}  // namespace drovik::client
