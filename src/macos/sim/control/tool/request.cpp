/*
 * Turns command-line words into a JSON object, sends it as one line over a Unix stream socket and
 * hands back the first line that comes in. Sending and receiving share one deadline, set on entry,
 * and wait in poll before each call, so a slow peer cannot hold the caller past its limit at those
 * steps. A connection serves a single exchange and is closed on each way out.
 */
#include "macos/sim/control/tool/request.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace drovik::macos::sim::control {

Result<nlohmann::json> request_from_words(std::span<const std::string> words) {
  if (words.empty()) return fail(Error::invalid_input("no op given"));
  nlohmann::json request = nlohmann::json::object();
  request["op"] = words.front();
  for (const std::string& word : words.subspan(1)) {
    const auto eq = word.find('=');
    if (eq == std::string::npos || eq == 0)
      return fail(Error::invalid_input("expected key=value, got \"" + word + "\""));
    // Only the first '=' splits the word, so text=a=b gives the key "text" and the value "a=b".
    const std::string text = word.substr(eq + 1);
    // With exceptions turned off, bad JSON yields a discarded value: n=5 becomes a number, while
    // n=5x stays the text "5x".
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    request[word.substr(0, eq)] = value.is_discarded() ? nlohmann::json(text) : std::move(value);
  }
  return request;
}

namespace {

// Closes the connection however the exchange ends.
struct Connection {
  int fd = -1;
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
};

// Waits until `fd` is ready for `events`, up to the deadline when there is one; whether it is.
bool ready(int fd, short events, std::optional<std::chrono::steady_clock::time_point> until) {
  for (;;) {
    int wait_ms = -1;
    if (until) {
      // Worked out anew on each pass, so a wait cut short by a signal does not stretch the
      // deadline. Rounding up makes 0.4 ms left a 1 ms wait, not a zero wait that gives up early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace

Result<std::string> exchange(std::string_view path, const nlohmann::json& request,
                             std::optional<std::chrono::milliseconds> limit) {
  const std::string where(path);
  std::optional<std::chrono::steady_clock::time_point> until;
  if (limit) until = std::chrono::steady_clock::now() + *limit;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path has to leave room for its terminating zero, which the zeroed `addr` supplies.
  if (path.size() >= sizeof(addr.sun_path)) return fail(Error::io("socket path too long: " + where));
  std::memcpy(addr.sun_path, path.data(), path.size());
  Connection c{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (c.fd < 0 || ::connect(c.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
    return fail(Error::io(where + ": " + std::strerror(errno)));

  // Invalid UTF-8 is replaced instead of throwing. Newlines inside strings are escaped by dump, so
  // the one added here is the only one and marks the end of the request.
  const std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  for (std::string_view rest = line; !rest.empty();) {
    if (!ready(c.fd, POLLOUT, until)) return fail(Error::io(where + ": no room to send within the limit"));
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // process.
    const ssize_t n = ::send(c.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Error::io(where + ": " + std::strerror(errno)));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string reply;
  char chunk[4096];
  while (reply.find('\n') == std::string::npos) {
    if (!ready(c.fd, POLLIN, until)) return fail(Error::io(where + ": no answer within the limit"));
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(Error::io(where + ": the connection closed before the answer"));
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  reply.resize(reply.find('\n'));
  return reply;
}

bool answered_ok(std::string_view answer) {
  // Text that is not JSON parses to a discarded value, which is not an object and so counts as not
  // ok.
  const nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  return parsed.is_object() && parsed.contains("ok");
}

}  // namespace drovik::macos::sim::control
