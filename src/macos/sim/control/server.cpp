/*
 * Answers line-based requests on a Unix socket from one background thread. Server::start checks
 * the path, clears a leftover socket file, binds, listens and creates a stop pipe before it spawns
 * the thread, which from then on accepts one client at a time and passes each line to answer().
 * State holds the listener, the pipe and the thread, and the thread reaches it through a plain
 * pointer, so it must be joined before State goes away. Server::stop does that: it writes to the
 * pipe, joins, then unlinks the path.
 */
#include "macos/sim/control/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "macos/sim/control/ops.h"
#include "macos/sim/desktop.h"
#include "util/thread.h"

namespace drovik::macos::sim::control {

namespace {

// A request line longer than this ends the connection: nothing the ops take comes near it.
constexpr std::size_t max_line = 1 << 20;
// A connection that sends nothing for this long is closed, so that it cannot hold up others.
constexpr int idle_ms = 30'000;

// Sole owner of a descriptor, with -1 for none; a move leaves -1 behind, so each descriptor is
// closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The error number is a parameter because cleanup calls such as unlink may overwrite errno before
// the message is built.
Error socket_error(const std::filesystem::path& path, const char* what, int err) {
  return Error::io(fmt::format("control socket {}: {}: {}", path.string(), what, std::strerror(err)));
}

Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The size test keeps room for the terminating zero, which the zeroed struct supplies: with a
  // 108-byte sun_path, 107 characters fit and 108 are refused.
  if (text.empty() || text.size() >= sizeof(addr.sun_path))
    return fail(Error::io(fmt::format("control socket {}: the path is empty or too long for a socket", text)));
  std::memcpy(addr.sun_path, text.data(), text.size());
  return addr;
}

// Removes a socket file nobody listens on; refuses a live socket and any other kind of file.
Result<void> clear_stale(const std::filesystem::path& path, const sockaddr_un& addr) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the socket test below even when it
  // points to a socket.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(socket_error(path, "cannot be examined", errno));
  }
  if (!S_ISSOCK(st.st_mode)) return fail(Error::io(fmt::format("control socket {}: a file that is not a socket is there", path.string())));
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return fail(socket_error(path, "socket", errno));
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0)
    return fail(Error::io(fmt::format("control socket {}: another process serves it", path.string())));
  // ECONNREFUSED means the file has no listener; ENOENT means it vanished after lstat. Any other
  // error proves neither, so the file is left alone.
  if (errno != ECONNREFUSED && errno != ENOENT) return fail(socket_error(path, "connect", errno));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(socket_error(path, "cannot remove the stale socket", errno));
  return {};
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a client's hangup into a failed send instead of a SIGPIPE that could end
    // the process. A send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

struct Server::State {
  std::filesystem::path path;
  Fd listener;
  Fd stop_read;
  Fd stop_write;
  std::thread thread;
  bool stopped = false;

  // Waits for `fd` to be readable; false when the server stops or the wait times out.
  bool wait_readable(int fd, int timeout_ms) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
    for (;;) {
      const int n = ::poll(fds, 2, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      // The stop pipe wins even when `fd` has data. Its byte is never read, so one write ends the
      // wait in serve_connection and then the one in run.
      return n > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }
  }

  void serve_connection(int fd) const {
    std::string buffer;
    char chunk[4096];
    while (wait_readable(fd, idle_ms)) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t newline;
      // One recv may bring several lines or part of one: after "a\nb", "a" is answered and "b"
      // stays in the buffer for the next chunk.
      while ((newline = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (!write_all(fd, answer(desktop(), line) + "\n")) return;
      }
      // Complete lines are already gone here, so only the unfinished tail is measured.
      if (buffer.size() > max_line) {
        write_all(fd, R"({"error":"request line too long"})" "\n");
        return;
      }
    }
  }

  void run() const {
    while (wait_readable(listener.get(), -1)) {
      Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn) serve_connection(conn.get());
    }
  }
};

Result<std::unique_ptr<Server>> Server::start(const std::filesystem::path& path) {
  auto addr = address_of(path);
  if (!addr) return fail(addr.error());
  if (auto cleared = clear_stale(path, *addr); !cleared) return fail(cleared.error());

  auto state = std::make_shared<State>();
  state->path = path;
  state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!state->listener) return fail(socket_error(path, "socket", errno));
  // The socket file is made with the process's mask; nobody but the user may act on the desktop.
  const mode_t old_mask = ::umask(0177);
  // bind creates the socket file, so each failure after it has to unlink the path.
  const int bound = ::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) return fail(socket_error(path, "bind", bind_errno));
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(state->listener.get(), 16) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail(socket_error(path, "listen", err));
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail(socket_error(path, "pipe", err));
  }
  state->stop_read = Fd(pipe_fds[0]);
  state->stop_write = Fd(pipe_fds[1]);
  // The pipe must exist by now, since the thread polls its read end from the first wait.
  auto thread = util::spawn_named("sim-control", [s = state.get()] { s->run(); });
  if (!thread) {
    ::unlink(path.c_str());
    return fail(thread.error());
  }
  state->thread = std::move(*thread);
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

void Server::stop() {
  if (!state_ || state_->stopped) return;
  state_->stopped = true;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(state_->stop_write.get(), &byte, 1);
  // Joining comes first because the thread still uses State, and destroying a joinable std::thread
  // terminates the process.
  if (state_->thread.joinable()) state_->thread.join();
  ::unlink(state_->path.c_str());
}

Server::~Server() { stop(); }

}  // namespace drovik::macos::sim::control
