// drovik-sim: acts as the user of a simulated desktop that a daemon serves a control socket for.
//   drovik-sim [--socket PATH] OP key=value...
// Each value is taken as JSON when it parses as JSON, else as text. The answer line is printed;
// the status is 1 when the answer is an error or the socket cannot be reached, 2 on a usage error.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* usage = "usage: drovik-sim [--socket PATH] OP [key=value]...\n";

int fail(const std::string& text, int status = 1) {
  std::cerr << "drovik-sim: " << text << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string socket_path;
  if (const char* env = std::getenv("DROVIK_SIM_CONTROL")) socket_path = env;
  std::size_t i = 0;
  if (i < args.size() && (args[i] == "-h" || args[i] == "--help")) {
    std::cout << usage;
    return 0;
  }
  if (i < args.size() && args[i] == "--socket") {
    if (i + 1 >= args.size()) return fail(std::string("--socket needs a path\n") + usage, 2);
    socket_path = args[i + 1];
    i += 2;
  }
  if (i >= args.size()) return fail(std::string("no op given\n") + usage, 2);
  if (socket_path.empty()) return fail("no socket: give --socket PATH or set DROVIK_SIM_CONTROL", 2);

  nlohmann::json request = nlohmann::json::object();
  request["op"] = args[i++];
  for (; i < args.size(); ++i) {
    const auto eq = args[i].find('=');
    if (eq == std::string::npos || eq == 0) return fail("expected key=value, got \"" + args[i] + "\"\n" + usage, 2);
    const std::string key = args[i].substr(0, eq);
    const std::string text = args[i].substr(eq + 1);
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    request[key] = value.is_discarded() ? nlohmann::json(text) : value;
  }

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof(addr.sun_path)) return fail("socket path too long: " + socket_path);
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
    return fail(socket_path + ": " + std::strerror(errno));

  std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(socket_path + ": " + std::strerror(errno));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string reply;
  char chunk[4096];
  while (reply.find('\n') == std::string::npos) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(socket_path + ": the connection closed before the answer");
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  reply.resize(reply.find('\n'));
  std::cout << reply << "\n";
  const nlohmann::json answer = nlohmann::json::parse(reply, nullptr, false);
  return answer.is_object() && answer.contains("ok") ? 0 : 1;
}
