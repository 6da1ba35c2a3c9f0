// The bootstrap namespace: a directory private to the user, where a registered name is a
// listening socket guarded by a lock file that its owner holds for the life of the receive right.
// A look-up is a connection to that socket.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "macos/sim/mach_kernel.h"

namespace drovik::macos::mach::detail {

// The namespace folder, made unless only looked at (`create` false: a look-up, which takes a
// missing folder as it is: it holds no name, so the connection finds none); none when it is
// refused, with the reason in `namespace_problem`.
std::optional<std::string> Kernel::namespace_dir(bool create) {
  std::string dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    dir = std::string(runtime) + "/drovik-mach";
  } else {
    dir = fmt::format("/tmp/drovik-mach-{}", ::getuid());
  }
  const int made = create ? ::mkdir(dir.c_str(), 0700) : 0;
  const int make_error = made == 0 ? 0 : errno;
  struct stat st {};
  std::string problem;
  if (::lstat(dir.c_str(), &st) != 0) {
    // Nothing was ever registered there; a missing parent is the fault it is for the owner.
    struct stat parent {};
    if (!create && errno == ENOENT && ::stat(dir.substr(0, dir.rfind('/')).c_str(), &parent) == 0) return dir;
    problem = fmt::format("it cannot be created: {}", std::strerror(make_error != 0 ? make_error : errno));
  } else if (S_ISLNK(st.st_mode)) {
    problem = "it is a symbolic link";
  } else if (!S_ISDIR(st.st_mode)) {
    problem = "it is not a folder";
  } else if (st.st_uid != ::getuid()) {
    problem = fmt::format("it belongs to user {}, not {}", st.st_uid, ::getuid());
  } else if ((st.st_mode & 077) != 0) {
    problem = fmt::format("its mode is {:04o}; it must be private to its owner (0700)", st.st_mode & 07777);
  }
  if (problem.empty()) return dir;
  namespace_problem = fmt::format("the IPC folder {} is refused: {}", dir, problem);
  return std::nullopt;
}

// The socket and lock paths of a service name; a hash when the escaped name would not fit.
std::optional<std::pair<std::string, std::string>> Kernel::service_paths(std::string_view name, bool create) {
  auto dir = namespace_dir(create);
  if (!dir) return std::nullopt;
  std::string escaped;
  for (const char c : name) {
    const auto ch = static_cast<unsigned char>(c);
    if (std::isalnum(ch) || ch == '.' || ch == '_' || ch == '-') {
      escaped.push_back(static_cast<char>(ch));
    } else {
      escaped += fmt::format("%{:02X}", ch);
    }
  }
  if (escaped.empty() || escaped == "." || escaped == "..") escaped = "%" + escaped;
  std::string socket = *dir + "/" + escaped + ".sock";
  if (socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
    std::uint64_t hash = 1469598103934665603ull;
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    escaped = fmt::format("h-{:016x}", hash);
    socket = *dir + "/" + escaped + ".sock";
    if (socket.size() >= sizeof(sockaddr_un{}.sun_path)) {
      namespace_problem = fmt::format("the IPC folder {} is refused: its path is too long for a socket", *dir);
      return std::nullopt;
    }
  }
  return std::pair{socket, *dir + "/" + escaped + ".lock"};
}

kern_return_t Kernel::register_name(std::string_view service, mach_port_t name) {
  Entry* e = find(name);
  if (e == nullptr || !e->port || e->port->dead || (e->send == 0 && !e->receive)) return kern_invalid_right;
  std::shared_ptr<Port> port = e->port;
  auto paths = service_paths(service);
  if (!paths) return bootstrap_not_privileged;
  const int lock_fd = ::open(paths->second.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return kern_failure;
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    return bootstrap_service_active;
  }
  ::unlink(paths->first.c_str());  // a stale socket of a gone owner
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, paths->first.c_str(), paths->first.size() + 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return kern_failure;
  }
  if (port->listen_fd >= 0) {
    ::close(port->listen_fd);
    ::unlink(port->socket_path.c_str());
  }
  if (port->lock_fd >= 0) ::close(port->lock_fd);
  port->listen_fd = fd;
  port->lock_fd = lock_fd;
  port->socket_path = paths->first;
  ++port->srights;  // the name service keeps a send right
  std::erase(listeners, port);
  listeners.push_back(port);
  // Its connections are taken by whoever reads the others: the transport thread once it runs,
  // before that the receiver that waits (wait_for), as macOS hands a message to its receiver
  // without a thread in between.
  wake();
  return kern_success;
}

// A connection made by look_up_connect becomes the send right `out`.
kern_return_t Kernel::adopt_look_up(int fd, mach_port_t* out) {
  auto c = std::make_shared<Conn>();
  c->fd = fd;
  c->local_refs = 1;
  conns.push_back(c);
  Entry e;
  e.conn = c;
  e.remote_id = 0;
  e.send = 1;
  *out = new_name(std::move(e));
  wake();  // a running transport thread polls the new connection
  return kern_success;
}

std::atomic<std::int64_t> look_up_limit_ms{sim::kLookUpLimitMs};

}  // namespace drovik::macos::mach::detail

namespace drovik::macos::mach {

using namespace detail;

namespace {

// Connects to a name's socket without the layer's lock and without waiting on the owner: while
// its listen queue is full (an owner that takes no connection, out of descriptors or stopped) the
// connect is tried again with growing pauses until the look-up's limit has passed.
kern_return_t look_up_connect(const std::string& socket_path, int* out) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return kern_resource_shortage;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(look_up_limit_ms.load());
  std::chrono::microseconds pause{500};
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      *out = fd;
      return kern_success;
    }
    const int err = errno;
    if (err == EINTR) continue;
    const auto now = std::chrono::steady_clock::now();
    if (err != EAGAIN || now >= until) {
      ::close(fd);
      if (err == ENOENT || err == ECONNREFUSED) return bootstrap_unknown_service;
      return err == EAGAIN ? kern_operation_timed_out : kern_failure;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace

kern_return_t bootstrap_check_in(mach_port_t bp, const char* service_name, mach_port_t* service_port) {
  if (bp != bootstrap_port || service_name == nullptr || service_port == nullptr) return kern_invalid_argument;
  std::lock_guard lock(k().mutex);
  if (auto f = k().fault(sim::Call::BootstrapCheckIn)) return *f;
  auto prepared = k().prepared.find(service_name);
  if (prepared == k().prepared.end()) return bootstrap_unknown_service;
  k().prepared.erase(prepared);
  const std::uint32_t name = k().allocate_receive();
  Entry* e = k().find(name);
  ++e->send;
  ++e->port->srights;
  ++e->port->mscount;
  const kern_return_t kr = k().register_name(service_name, name);
  Entry* again = k().find(name);
  again->send = 0;
  --again->port->srights;
  if (kr != kern_success) {
    std::shared_ptr<Port> port = again->port;
    k().names.erase(name);
    k().destroy_port(port);
    return kr;
  }
  *service_port = name;
  return kern_success;
}

std::string bootstrap_strerror(kern_return_t code) {
  switch (code) {
    case bootstrap_not_privileged: {
      std::lock_guard lock(k().mutex);
      return k().namespace_problem.empty() ? "Permission denied" : k().namespace_problem;
    }
    case bootstrap_name_in_use:
      return "Service name already exists";
    case bootstrap_unknown_service:
      return "Unknown service name";
    case bootstrap_service_active:
      return "Service already active";
    default:
      return fmt::format("mach error {:#010x}", static_cast<std::uint32_t>(code));
  }
}

kern_return_t bootstrap_register(mach_port_t bp, const char* service_name, mach_port_t service_port) {
  if (bp != bootstrap_port || service_name == nullptr) return kern_invalid_argument;
  std::lock_guard lock(k().mutex);
  if (auto f = k().fault(sim::Call::BootstrapRegister)) return *f;
  return k().register_name(service_name, service_port);
}

kern_return_t bootstrap_look_up(mach_port_t bp, const char* service_name, mach_port_t* service_port) {
  if (bp != bootstrap_port || service_name == nullptr || service_port == nullptr) return kern_invalid_argument;
  std::string socket_path;
  {
    std::lock_guard lock(k().mutex);
    if (auto f = k().fault(sim::Call::BootstrapLookUp)) return *f;
    auto paths = k().service_paths(service_name, false);
    if (!paths) return bootstrap_not_privileged;
    socket_path = std::move(paths->first);
  }
  int fd = -1;
  if (const kern_return_t connected = look_up_connect(socket_path, &fd); connected != kern_success) return connected;
  std::lock_guard lock(k().mutex);
  return k().adopt_look_up(fd, service_port);
}

}  // namespace drovik::macos::mach

namespace drovik::macos::mach::sim {

using namespace detail;

std::int64_t look_up_limit() { return look_up_limit_ms.load(); }
void set_look_up_limit(std::int64_t ms) { look_up_limit_ms.store(ms); }

void prepare_check_in(std::string_view service_name) {
  std::lock_guard lock(k().mutex);
  k().prepared.emplace(service_name);
}

}  // namespace drovik::macos::mach::sim
