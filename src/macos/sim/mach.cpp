// Mach messaging over Unix domain sockets. The bootstrap namespace is a directory private to the
// user; a registered name is a listening socket guarded by a lock file that its owner holds for
// the life of the receive right. A look-up is a connection; a port right is a connection plus the
// peer's port id. One transport thread per process reads and writes every connection without
// blocking, so a stalled peer never holds up another, and queues arriving messages on their ports.
// It starts with the first thing that needs it: a registered name, a right handed to a peer,
// output that could not be written at once, or a wait. A process that only looks up a name and
// sends (a command from the command line) never starts it: it reads its connection itself before
// each send, so it knows a gone peer as the transport thread would.

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "macos/mach.h"
#include "util/thread.h"

namespace drovik::macos::mach {

namespace {

using sim::kMaxFrameBytes;
using sim::kMaxHeldRights;
using sim::kMaxUnsentBytes;
using sim::kQueueLimit;
constexpr std::size_t kTrailerSize = sizeof(mach_msg_trailer_t);
constexpr std::size_t kReadChunk = 64 * 1024;

// Taken: the receiver took a message off the port the payload names, so its sender has room for
// one more there.
enum class FrameKind : std::uint32_t { Message = 1, SendOnceReleased = 2, SendReleased = 3, PortDead = 4, Taken = 5 };

// How long the listeners rest when accepting fails for want of descriptors.
constexpr std::chrono::milliseconds kAcceptPause{250};
// Descriptors a flood of connections never takes: saving the session, reading the configuration
// and the sanitizers' own checks need them while clients wait.
constexpr rlim_t kDescriptorReserve = 16;
constexpr log::Target kMachLog{"drovik::macos::mach"};

struct Port;
struct Conn;

// A send or send-once right that no name holds: inside a message, or about to be.
struct Transit {
  bool send_once = false;
  std::shared_ptr<Port> port;  // a port of this process, or
  std::shared_ptr<Conn> conn;  // a port of the peer across this connection
  std::uint32_t remote_id = 0;
};

struct Desc {
  std::size_t offset = 0;
  std::uint8_t type = 0;
  std::optional<Transit> right;
  std::vector<std::uint8_t> bytes;
};

struct Message {
  std::vector<std::uint8_t> image;  // header, body and descriptors (or inline data) as sent
  std::optional<Transit> reply;
  std::vector<Desc> descs;
  bool send_once_dest = false;
  // The connection it came across and the port id its sender named, told when it is taken.
  std::weak_ptr<Conn> from;
  std::uint32_t from_id = 0;
};

struct Holds {
  std::uint32_t send = 0;
  std::uint32_t send_once = 0;
};

struct Port {
  std::uint32_t id = 0;  // the name of its receive right
  std::deque<Message> queue;
  // Advanced when a message arrives or the port dies; its receivers sleep on it, so that a
  // receiver wakes only for its own port. A futex word rather than a condition variable: a
  // receiver woken by one gets the kernel lock back in its contended state, and letting it go
  // then costs a system call on every wake-up, whether anyone waits or not.
  std::atomic<std::uint32_t> generation{0};
  std::uint32_t sleepers = 0;  // receivers asleep on `generation`, counted under the kernel lock
  bool dead = false;
  std::uint32_t srights = 0;
  std::uint32_t mscount = 0;
  std::optional<Transit> no_senders;
  std::uint32_t no_senders_sync = 0;
  int listen_fd = -1;
  int lock_fd = -1;
  std::string socket_path;
};

// Where the bytes of a connection are while a sender writes them without the kernel lock.
enum class Writing : std::uint8_t {
  None,
  Busy,    // a sender writes what it took of `out`
  More,    // and has to look at the connection again under the lock: new output, a possible close
  Closed,  // and the connection was closed meanwhile: the sender closes the descriptor
};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

// Under the kernel lock: what the receivers of `port` wait for has changed. True when one sleeps.
bool advance(Port& port) {
  port.generation.fetch_add(1);
  return port.sleepers > 0;
}

// With or without the lock: wakes the receivers asleep on `port`.
void wake_receivers(Port& port) {
  ::syscall(SYS_futex, static_cast<void*>(&port.generation), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Waits until `ready` holds, sleeping on `port` without the lock in between; with a deadline,
// gives what `ready` says once it has passed. The lock is held on return.
template <class Ready>
bool wait_on(Port& port, std::unique_lock<std::mutex>& lock,
             std::optional<std::chrono::steady_clock::time_point> deadline, Ready ready) {
  while (!ready()) {
    timespec left{};
    if (deadline) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - std::chrono::steady_clock::now());
      if (ns.count() <= 0) return ready();
      left.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
      left.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
    }
    const std::uint32_t seen = port.generation.load();
    ++port.sleepers;
    lock.unlock();
    // Returns at once when an arrival came after `seen` was read.
    ::syscall(SYS_futex, static_cast<void*>(&port.generation), FUTEX_WAIT_PRIVATE, seen, deadline ? &left : nullptr,
              nullptr, 0);
    lock.lock();
    --port.sleepers;
  }
  return true;
}

struct Conn : std::enable_shared_from_this<Conn> {
  int fd = -1;
  std::shared_ptr<Port> default_port;  // the listener's port, on the accepting side
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  bool closed = false;
  bool blocked = false;  // the next frame waits for room on its port, or the peer for its output
  // Messages sent to each of the peer's ports that its receivers have not taken yet.
  std::map<std::uint32_t, std::uint32_t> in_flight;
  std::map<std::uint32_t, Holds> peer_holds;
  std::uint32_t local_refs = 0;
  std::set<std::uint32_t> dead_remote;
  // Set under the kernel lock only; the writer alone puts it back to None without the lock.
  std::atomic<Writing> writing{Writing::None};

  // Asks the writer, if one is busy, to look at the connection again under the lock; false when
  // none is busy any more.
  bool defer_to_writer(Writing to) {
    Writing now = writing.load();
    while (now != Writing::None) {
      if (now == Writing::Closed || (now == to && to == Writing::More)) return true;
      if (writing.compare_exchange_weak(now, to)) return true;
    }
    return false;
  }
};

// The output a sender took from a connection, to write once it has let go of the kernel lock.
struct PendingWrite {
  std::shared_ptr<Conn> conn;
  int fd = -1;
  std::vector<std::uint8_t> bytes;
};

struct Entry {
  std::shared_ptr<Port> port;
  std::shared_ptr<Conn> conn;
  std::uint32_t remote_id = 0;
  bool receive = false;
  std::uint32_t send = 0;
  bool send_once = false;
  bool dead = false;
};

struct Fault {
  kern_return_t code = 0;
  int times = 0;
};

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

class Kernel {
 public:
  static Kernel& get() {
    // Never destroyed: the transport thread and detached users may run while the process ends.
    static Kernel* const kernel = new Kernel();
    return *kernel;
  }

  std::mutex mutex;
  std::condition_variable cv;  // room to send, and the rest of the state senders wait on
  std::map<std::uint32_t, Entry> names;
  std::uint32_t next_name = 0x1003;
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<std::shared_ptr<Port>> listeners;
  std::map<std::uint64_t, std::unique_ptr<std::uint8_t[]>> regions;
  std::map<sim::Call, Fault> faults;
  std::set<std::string> prepared;
  // Why the bootstrap namespace was last refused.
  std::string namespace_problem;
  int wake_fd = -1;
  // While the transport thread parses input, the ports that got messages: they are signalled
  // once it lets go of the lock, so that a woken receiver does not wait for it right away.
  std::vector<std::shared_ptr<Port>>* arrivals = nullptr;
  // While a sender delivers its message, the connections whose new output it writes itself
  // after letting go of the lock; none otherwise.
  std::vector<std::shared_ptr<Conn>>* deferred_writes = nullptr;
  bool io_started = false;
  bool io_busy = false;
  // Accepting failed for want of descriptors: the listeners rest until then, and it was logged.
  std::optional<std::chrono::steady_clock::time_point> accept_paused_until;
  bool accept_starved = false;
  std::vector<std::uint8_t> last_sent;

  // ---- Names

  std::uint32_t new_name(Entry entry) {
    std::uint32_t name = next_name;
    next_name += 4;
    names.emplace(name, std::move(entry));
    return name;
  }

  Entry* find(std::uint32_t name) {
    auto it = names.find(name);
    return it == names.end() ? nullptr : &it->second;
  }

  std::optional<kern_return_t> fault(sim::Call call) {
    auto it = faults.find(call);
    if (it == faults.end() || it->second.times <= 0) return std::nullopt;
    if (--it->second.times == 0) {
      const kern_return_t code = it->second.code;
      faults.erase(it);
      return code;
    }
    return it->second.code;
  }

  // ---- Rights

  Transit make_local(const std::shared_ptr<Port>& port, bool send_once) {
    if (!send_once) {
      ++port->srights;
      ++port->mscount;
    }
    return Transit{send_once, port, nullptr, 0};
  }

  void check_no_senders(Port& port) {
    if (port.dead || port.srights != 0 || !port.no_senders || port.mscount < port.no_senders_sync) return;
    Transit notify = std::move(*port.no_senders);
    port.no_senders.reset();
    Message note;
    note.image = std::vector<std::uint8_t>(36);
    mach_msg_header_t header{};
    header.msgh_bits = msgh_bits(type_move_send_once, 0);
    header.msgh_size = 36;
    header.msgh_id = notify_no_senders;
    std::memcpy(note.image.data(), &header, sizeof header);
    std::uint32_t mscount = port.mscount;
    std::memcpy(note.image.data() + 32, &mscount, 4);
    deliver(std::move(notify), std::move(note));
  }

  // Delivers a kernel-made message through a send-once right (never waits for room).
  void deliver(Transit to, Message message) {
    message.send_once_dest = true;
    if (to.port) {
      if (to.port->dead) {
        destroy(std::move(message));
        return;
      }
      enqueue(to.port, std::move(message));
    } else if (to.conn) {
      send_remote(to, std::move(message));
      release_conn_ref(*to.conn);
    }
  }

  void send_once_notification(const std::shared_ptr<Port>& port) {
    if (port->dead) return;
    Message note;
    note.image.resize(sizeof(mach_msg_header_t), 0);
    mach_msg_header_t header{};
    header.msgh_bits = msgh_bits(type_move_send_once, 0);
    header.msgh_size = sizeof header;
    header.msgh_id = notify_send_once;
    std::memcpy(note.image.data(), &header, sizeof header);
    note.send_once_dest = true;
    enqueue(port, std::move(note));
  }

  void enqueue(const std::shared_ptr<Port>& port, Message message) {
    port->queue.push_back(std::move(message));
    if (!advance(*port)) return;
    if (arrivals == nullptr) {
      wake_receivers(*port);
    } else if (std::find(arrivals->begin(), arrivals->end(), port) == arrivals->end()) {
      arrivals->push_back(port);
    }
  }

  void release(Transit t) {
    if (t.port) {
      if (t.send_once) {
        send_once_notification(t.port);
      } else if (t.port->srights > 0) {
        --t.port->srights;
        check_no_senders(*t.port);
      }
    } else if (t.conn) {
      Conn& c = *t.conn;
      if (!c.closed && !c.dead_remote.contains(t.remote_id)) {
        std::vector<std::uint8_t> payload;
        put32(payload, t.remote_id);
        frame(c, t.send_once ? FrameKind::SendOnceReleased : FrameKind::SendReleased, payload);
      }
      release_conn_ref(c);
    }
  }

  void destroy(Message message) {
    if (message.reply) release(std::move(*message.reply));
    for (Desc& d : message.descs)
      if (d.right) release(std::move(*d.right));
  }

  // Turns a right into a name of this process.
  std::uint32_t insert(Transit t) {
    if (t.port && !t.send_once && !t.port->dead) {
      Entry* e = find(t.port->id);
      if (e != nullptr) {
        ++e->send;
        return t.port->id;
      }
    }
    Entry e;
    e.port = std::move(t.port);
    e.conn = std::move(t.conn);
    e.remote_id = t.remote_id;
    e.send_once = t.send_once;
    e.send = t.send_once ? 0 : 1;
    e.dead = e.port && e.port->dead;
    return new_name(std::move(e));
  }

  // Whether `e` holds what `disposition` asks; only this process's own ports travel.
  static bool can_take(const Entry& e, mach_msg_type_name_t disposition) {
    switch (disposition) {
      case type_make_send:
      case type_make_send_once:
        return e.receive && e.port && !e.port->dead;
      case type_copy_send:
      case type_move_send:
        return e.send > 0 && !e.dead && e.port;
      case type_move_send_once:
        return e.send_once && !e.dead && e.port;
      default:
        return false;
    }
  }

  // A right held by `e`, given away or copied into a message (can_take holds).
  Transit take_right(Entry& e, mach_msg_type_name_t disposition) {
    if (disposition == type_move_send_once) return Transit{true, e.port, nullptr, 0};
    return make_local(e.port, disposition == type_make_send_once);
  }

  // Drops the name's hold that `disposition` moved into a message.
  void consume(std::uint32_t name, mach_msg_type_name_t disposition) {
    Entry* e = find(name);
    if (e == nullptr) return;
    if (disposition == type_move_send_once) {
      names.erase(name);
    } else if (disposition == type_move_send) {
      drop_send(name, *e);
    }
  }

  void drop_send(std::uint32_t name, Entry& e) {
    if (e.send == 0) return;
    --e.send;
    if (e.send > 0) return;
    Entry gone = e;
    if (!gone.receive) names.erase(name);
    if (gone.dead) {
      if (gone.conn) release_conn_ref(*gone.conn);
      return;
    }
    if (gone.port) {
      if (gone.port->srights > 0) --gone.port->srights;
      check_no_senders(*gone.port);
    } else if (gone.conn) {
      release(Transit{false, nullptr, gone.conn, gone.remote_id});
    }
  }

  void destroy_port(const std::shared_ptr<Port>& port) {
    if (port->dead) return;
    port->dead = true;
    std::deque<Message> queued;
    queued.swap(port->queue);
    for (Message& m : queued) destroy(std::move(m));
    if (port->no_senders) {
      Transit t = std::move(*port->no_senders);
      port->no_senders.reset();
      release(std::move(t));
    }
    // The transport thread is woken only when it has something to do: drop a listener, or
    // close a connection that no longer carries rights.
    bool transport_work = false;
    if (port->listen_fd >= 0) {
      ::close(port->listen_fd);
      port->listen_fd = -1;
      ::unlink(port->socket_path.c_str());
      std::erase(listeners, port);
      transport_work = true;
    }
    if (port->lock_fd >= 0) {
      ::close(port->lock_fd);
      port->lock_fd = -1;
    }
    // Over a copy: telling a peer that has gone closes its connection, which leaves `conns`.
    const std::vector<std::shared_ptr<Conn>> peers = conns;
    for (const auto& c : peers) {
      auto it = c->peer_holds.find(port->id);
      const bool is_default = c->default_port == port;
      if (it == c->peer_holds.end() && !is_default) continue;
      // A peer that holds no right to the port has no name to mark dead.
      const bool held = is_default || it->second.send > 0 || it->second.send_once > 0;
      if (it != c->peer_holds.end()) c->peer_holds.erase(it);
      if (!held) continue;
      std::vector<std::uint8_t> payload;
      put32(payload, is_default ? 0 : port->id);
      frame(*c, FrameKind::PortDead, payload);
      transport_work = true;
    }
    for (auto& [name, e] : names)
      if (e.port == port && !e.receive) e.dead = true;
    if (transport_work) wake();
    cv.notify_all();
    if (advance(*port)) wake_receivers(*port);
  }

  // ---- Connections

  void start_io() {
    if (io_started) return;
    io_started = true;
    wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    auto thread = util::spawn_named("mach-transport", [this] { io_loop(); });
    if (!thread) std::abort();
    thread->detach();
  }

  void wake() {
    if (wake_fd < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  void frame(Conn& c, FrameKind kind, const std::vector<std::uint8_t>& payload) {
    if (c.closed) return;
    const bool was_empty = c.out.empty();
    put32(c.out, static_cast<std::uint32_t>(kind));
    put32(c.out, static_cast<std::uint32_t>(payload.size()));
    c.out.insert(c.out.end(), payload.begin(), payload.end());
    if (was_empty && deferred_writes != nullptr && c.writing.load() == Writing::None) {
      // The sending thread writes it once it has let go of the lock (take_writes, write_out).
      deferred_writes->push_back(c.shared_from_this());
      return;
    }
    if (was_empty) flush(c);
    if (!c.out.empty() && c.writing.load() == Writing::None) {
      start_io();
      wake();
    }
  }

  void flush(Conn& c) {
    // A busy writer writes this output after its own, keeping the order of the bytes.
    if (c.defer_to_writer(Writing::More)) return;
    while (!c.out.empty() && !c.closed) {
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        c.out.erase(c.out.begin(), c.out.begin() + n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      close_conn(c);
      return;
    }
    if (c.out.empty()) cv.notify_all();
  }

  void release_conn_ref(Conn& c) {
    if (c.local_refs > 0) --c.local_refs;
    // The transport thread may have stopped reading the connection for the rights it held.
    if (c.blocked && !c.closed) wake();
    maybe_close(c);
  }

  // No right of this process or of the peer travels over the connection any more.
  static bool unused(const Conn& c) {
    if (c.local_refs > 0 || c.default_port) return false;
    for (const auto& [id, h] : c.peer_holds)
      if (h.send > 0 || h.send_once > 0) return false;
    return true;
  }

  void maybe_close(Conn& c) {
    if (c.closed || !c.out.empty() || !unused(c)) return;
    if (c.defer_to_writer(Writing::More)) return;
    c.closed = true;
    ::close(c.fd);
    c.fd = -1;
    forget(c);
  }

  void forget(Conn& c) {
    std::erase_if(conns, [&](const std::shared_ptr<Conn>& p) { return p.get() == &c; });
  }

  // The peer went away: every right it held on our ports is released.
  void close_conn(Conn& c) {
    if (c.closed) return;
    c.closed = true;
    // A busy writer still uses the descriptor: it closes it when done, so that its number is
    // not reused under it.
    if (!c.defer_to_writer(Writing::Closed)) ::close(c.fd);
    c.fd = -1;
    c.out.clear();
    c.in.clear();
    auto holds = std::move(c.peer_holds);
    c.peer_holds.clear();
    auto keep = std::find_if(conns.begin(), conns.end(), [&](const auto& p) { return p.get() == &c; });
    std::shared_ptr<Conn> self = keep != conns.end() ? *keep : nullptr;
    for (auto& [id, h] : holds) {
      std::shared_ptr<Port> port = local_port(c, id);
      if (!port) continue;
      for (std::uint32_t i = 0; i < h.send_once; ++i) send_once_notification(port);
      port->srights -= std::min(port->srights, h.send);
      check_no_senders(*port);
    }
    if (c.default_port) {
      c.default_port.reset();
    }
    forget(c);
    cv.notify_all();
  }

  std::shared_ptr<Port> local_port(const Conn& c, std::uint32_t id) {
    if (id == 0) return c.default_port;
    Entry* e = find(id);
    if (e == nullptr || !e->receive || !e->port) return nullptr;
    return e->port;
  }

  bool room(const Message& m, const Transit& dest) {
    if (m.send_once_dest) return true;
    if (dest.port) return dest.port->queue.size() < kQueueLimit;
    auto it = dest.conn->in_flight.find(dest.remote_id);
    return it == dest.conn->in_flight.end() || it->second < kQueueLimit;
  }

  // The peer has more unread output than it may, or has handed this process more rights than
  // it may: its input waits until that changes.
  static bool holds_too_much(const Conn& c) { return c.out.size() > kMaxUnsentBytes || c.local_refs >= kMaxHeldRights; }

  // Sends `m` across the connection of `dest`; the rights it carries move to the peer.
  void send_remote(const Transit& dest, Message m) {
    Conn& c = *dest.conn;
    if (!dest.send_once) ++c.in_flight[dest.remote_id];
    std::vector<std::uint8_t> p;
    put32(p, dest.remote_id);
    p.push_back(dest.send_once ? 1 : 0);
    auto put_right = [&](std::optional<Transit>& t) {
      p.push_back(t ? 1 : 0);
      p.push_back(t && t->send_once ? 1 : 0);
      std::uint32_t id = 0;
      if (t && t->port) {
        id = t->port->id;
        Holds& h = c.peer_holds[id];
        (t->send_once ? h.send_once : h.send) += 1;
        start_io();  // the peer may now send to one of our ports
      }
      put32(p, id);
      t.reset();
    };
    put_right(m.reply);
    put32(p, static_cast<std::uint32_t>(m.image.size()));
    p.insert(p.end(), m.image.begin(), m.image.end());
    put32(p, static_cast<std::uint32_t>(m.descs.size()));
    for (Desc& d : m.descs) {
      put32(p, static_cast<std::uint32_t>(d.offset));
      p.push_back(d.type);
      put_right(d.right);
      put32(p, static_cast<std::uint32_t>(d.bytes.size()));
      p.insert(p.end(), d.bytes.begin(), d.bytes.end());
    }
    frame(c, FrameKind::Message, p);
  }

  // Parses the complete frames of `c` until one waits: for room on its port, or for the peer to
  // read its output or have its rights answered (holds_too_much).
  void process_input(const std::shared_ptr<Conn>& cp) {
    Conn& c = *cp;
    std::size_t pos = 0;
    c.blocked = false;
    while (!c.closed && c.in.size() - pos >= 8) {
      const std::uint32_t kind = get32(c.in.data() + pos);
      const std::uint32_t len = get32(c.in.data() + pos + 4);
      if (len > kMaxFrameBytes) {
        close_conn(c);
        break;
      }
      if (c.in.size() - pos - 8 < len) break;
      if (holds_too_much(c)) {
        c.blocked = true;
        break;
      }
      const std::uint8_t* p = c.in.data() + pos + 8;
      if (!handle_frame(cp, kind, p, len)) {
        c.blocked = true;
        break;
      }
      pos += 8 + len;
    }
    if (!c.closed && pos > 0) c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(pos));
  }

  struct RawRight {
    bool present = false;
    bool send_once = false;
    std::uint32_t id = 0;
  };

  // Whether the descriptors that came on the wire are exactly those the image declares: its
  // size field is its length, and a complex image lists as many descriptors as came, each at the
  // offset where the one before it ends, of the same type; only port descriptors bring a right,
  // only out-of-line ones bytes, and as many as the descriptor says.
  static bool matches_image(const Message& m, const std::vector<std::pair<Desc, RawRight>>& raw) {
    const std::vector<std::uint8_t>& image = m.image;
    if (image.size() < sizeof(mach_msg_header_t) || image.size() % 4 != 0) return false;
    if (get32(image.data() + 4) != image.size()) return false;
    if ((get32(image.data()) & msgh_bits_complex) == 0) return raw.empty();
    std::size_t at = sizeof(mach_msg_header_t) + 4;
    if (image.size() < at || get32(image.data() + sizeof(mach_msg_header_t)) != raw.size()) return false;
    for (const auto& [d, right] : raw) {
      if (at + 12 > image.size()) return false;
      const std::uint8_t type = image[at + 11];
      const std::size_t size = type == port_descriptor ? 12 : 16;
      if (at + size > image.size() || d.offset != at || d.type != type) return false;
      if (right.present && type != port_descriptor) return false;
      if (type == ool_descriptor ? get32(image.data() + at + 12) != d.bytes.size() : !d.bytes.empty()) return false;
      at += size;
    }
    return true;
  }

  // The peer's report that it released a right to one of our ports, or that a port of its own
  // died. Only rights the peer holds count: a report of any other has no effect.
  void handle_release(const std::shared_ptr<Conn>& cp, std::uint32_t kind, std::uint32_t id) {
    Conn& c = *cp;
    if (kind == static_cast<std::uint32_t>(FrameKind::PortDead)) {
      c.dead_remote.insert(id);
      for (auto& [name, e] : names)
        if (e.conn == cp && e.remote_id == id) e.dead = true;
      cv.notify_all();
      return;
    }
    if (kind == static_cast<std::uint32_t>(FrameKind::Taken)) {
      auto it = c.in_flight.find(id);
      if (it != c.in_flight.end() && it->second > 0 && --it->second == 0) c.in_flight.erase(it);
      cv.notify_all();
      return;
    }
    std::shared_ptr<Port> port = local_port(c, id);
    if (!port) return;
    auto it = c.peer_holds.find(port->id);
    if (it == c.peer_holds.end()) return;
    if (kind == static_cast<std::uint32_t>(FrameKind::SendOnceReleased)) {
      if (it->second.send_once == 0) return;
      --it->second.send_once;
      send_once_notification(port);
    } else if (kind == static_cast<std::uint32_t>(FrameKind::SendReleased)) {
      if (it->second.send == 0) return;
      --it->second.send;
      if (port->srights > 0) --port->srights;
      check_no_senders(*port);
    }
    maybe_close(c);
  }

  // One frame of the peer; false when it waits for room on its port and must be parsed again.
  bool handle_frame(const std::shared_ptr<Conn>& cp, std::uint32_t kind, const std::uint8_t* p, std::uint32_t len) {
    Conn& c = *cp;
    if (kind != static_cast<std::uint32_t>(FrameKind::Message)) {
      if (len < 4) {
        close_conn(c);
        return true;
      }
      handle_release(cp, kind, get32(p));
      return true;
    }
    // A message: parse it whole before taking any right.
    std::size_t at = 0;
    auto need = [&](std::size_t n) { return len - at >= n; };
    if (!need(5 + 6 + 4)) {
      close_conn(c);
      return true;
    }
    const std::uint32_t dest_id = get32(p);
    const bool asks_send_once = p[4] != 0;
    at = 5;
    auto get_right = [&]() {
      RawRight r{p[at] != 0, p[at + 1] != 0, get32(p + at + 2)};
      at += 6;
      return r;
    };
    const RawRight reply = get_right();
    const std::uint32_t image_len = get32(p + at);
    at += 4;
    if (!need(std::size_t{image_len} + 4)) {
      close_conn(c);
      return true;
    }
    Message m;
    m.image.assign(p + at, p + at + image_len);
    at += image_len;
    const std::uint32_t ndesc = get32(p + at);
    at += 4;
    std::vector<std::pair<Desc, RawRight>> raw;
    for (std::uint32_t i = 0; i < ndesc; ++i) {
      if (!need(5 + 6 + 4)) {
        close_conn(c);
        return true;
      }
      Desc d;
      d.offset = get32(p + at);
      d.type = p[at + 4];
      at += 5;
      const RawRight r = get_right();
      const std::uint32_t blen = get32(p + at);
      at += 4;
      if (!need(blen)) {
        close_conn(c);
        return true;
      }
      d.bytes.assign(p + at, p + at + blen);
      at += blen;
      raw.emplace_back(std::move(d), r);
    }
    std::shared_ptr<Port> port = local_port(c, dest_id);
    const bool valid = matches_image(m, raw);
    // A peer sends only on rights it holds: to a port it was given, and send-once only with a
    // send-once right, so no flag lets it past the queue limit.
    bool held = false;
    bool dest_so = false;
    if (valid && port && !port->dead) {
      auto it = c.peer_holds.find(port->id);
      const Holds holds = it == c.peer_holds.end() ? Holds{} : it->second;
      dest_so = asks_send_once && holds.send_once > 0;
      held = dest_so || holds.send > 0;
      if (held && !dest_so && port->queue.size() >= kQueueLimit) return false;
    }

    auto to_transit = [&](const RawRight& r) -> std::optional<Transit> {
      if (!r.present) return std::nullopt;
      ++c.local_refs;
      return Transit{r.send_once, nullptr, cp, r.id};
    };
    m.reply = to_transit(reply);
    for (auto& [d, r] : raw) {
      d.right = to_transit(r);
      m.descs.push_back(std::move(d));
    }
    if (!valid) {
      // Refused whole: every right it brought goes back to the peer.
      destroy(std::move(m));
      return true;
    }
    m.send_once_dest = dest_so;
    m.from = cp;
    m.from_id = dest_id;
    if (dest_so) --c.peer_holds[port->id].send_once;
    if (!port || port->dead || !held) {
      destroy(std::move(m));
      std::vector<std::uint8_t> payload;
      put32(payload, dest_id);
      frame(c, FrameKind::PortDead, payload);
      return true;
    }
    enqueue(port, std::move(m));
    return true;
  }

  void io_loop() {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Conn>> polled;
    std::vector<std::shared_ptr<Port>> polled_listeners;
    std::vector<std::shared_ptr<Port>> arrived;
    // The lock is let go only around the wait, so that what was read is parsed before another
    // thread can take the lock between the two.
    std::unique_lock lock(mutex);
    for (;;) {
      arrivals = &arrived;
      for (auto cs = conns; const auto& c : cs) process_input(c);
      arrivals = nullptr;
      fds.clear();
      polled.clear();
      polled_listeners.clear();
      fds.push_back({wake_fd, POLLIN, 0});
      // Out of descriptors, the listeners stay readable while no connection can be taken:
      // they rest for a moment instead of waking the loop at once.
      int wait_ms = -1;
      if (accept_paused_until) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*accept_paused_until - std::chrono::steady_clock::now());
        if (left.count() > 0) {
          wait_ms = static_cast<int>(left.count());
        } else {
          accept_paused_until.reset();
        }
      }
      for (const auto& l : listeners) {
        if (wait_ms >= 0) break;
        fds.push_back({l->listen_fd, POLLIN, 0});
        polled_listeners.push_back(l);
      }
      for (const auto& c : conns) {
        if (c->closed) continue;
        short events = c->blocked ? 0 : POLLIN;
        if (!c->out.empty() && c->writing.load() == Writing::None) events |= POLLOUT;
        fds.push_back({c->fd, events, 0});
        polled.push_back(c);
      }
      io_busy = false;
      lock.unlock();
      for (const auto& p : arrived) wake_receivers(*p);
      arrived.clear();
      const int n = ::poll(fds.data(), fds.size(), wait_ms);
      lock.lock();
      io_busy = true;
      if (n < 0) continue;
      if (fds[0].revents & POLLIN) {
        std::uint64_t v = 0;
        [[maybe_unused]] auto r = ::read(wake_fd, &v, sizeof v);
      }
      std::size_t i = 1;
      for (const auto& l : polled_listeners) {
        const pollfd& f = fds[i++];
        if (!(f.revents & POLLIN) || l->dead || l->listen_fd != f.fd) continue;
        for (;;) {
          std::optional<kern_return_t> refused = fault(sim::Call::Accept);
          if (!refused && !descriptor_below_reserve()) refused = EMFILE;
          const int fd = refused ? -1 : ::accept4(l->listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (fd < 0) {
            const int err = refused ? *refused : errno;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
              accept_paused_until = std::chrono::steady_clock::now() + kAcceptPause;
              if (!accept_starved) {
                accept_starved = true;
                DROVIK_WARN(kMachLog, "not accepting connections for now: {}", std::strerror(err));
              }
            } else if ((err == EAGAIN || err == EWOULDBLOCK) && accept_starved) {
              // The episode ends once the waiting queue is empty, so that a queue drained one
              // freed descriptor at a time is one warning, not one per connection.
              accept_starved = false;
              DROVIK_INFO(kMachLog, "accepting connections again");
            }
            break;
          }
          auto c = std::make_shared<Conn>();
          c->fd = fd;
          c->default_port = l;
          c->peer_holds[l->id].send = 1;
          ++l->srights;
          ++l->mscount;
          conns.push_back(c);
        }
      }
      for (const auto& c : polled) {
        const pollfd& f = fds[i++];
        if (c->closed || c->fd != f.fd) continue;
        if (f.revents & POLLOUT) flush(*c);
        if (c->closed) continue;
        if (f.revents & (POLLIN | POLLHUP | POLLERR)) read_some(*c);
        if (!c->closed && c->out.empty()) maybe_close(*c);
      }
    }
  }

  // Whether accepting leaves the reserve untouched: it takes the lowest free descriptor, the
  // same one a duplicate gets.
  bool descriptor_below_reserve() const {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    const rlim_t ceiling = limit.rlim_cur > 2 * kDescriptorReserve ? limit.rlim_cur - kDescriptorReserve : limit.rlim_cur / 2;
    const int probe = ::fcntl(wake_fd, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return false;
    ::close(probe);
    return static_cast<rlim_t>(probe) < ceiling;
  }

  // One read of what the connection has; false when nothing more came now.
  bool read_some(Conn& c) {
    std::uint8_t buf[kReadChunk];
    const ssize_t got = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got > 0) {
      c.in.insert(c.in.end(), buf, buf + got);
      return true;
    }
    if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) close_conn(c);
    return false;
  }

  // Without the transport thread, what the peer sent so far (a port that died, its end of the
  // connection closing) is read here, before a send depends on it.
  void catch_up(const std::shared_ptr<Conn>& c) {
    if (io_started) return;
    while (!c->closed && read_some(*c)) {
    }
    if (!c->closed) process_input(c);
  }

  // ---- Writing without the lock
  //
  // A sender writes its message to the socket after letting go of the kernel lock: the write
  // wakes the peer's transport thread (here often this process's own), which would otherwise
  // find the lock still held and have to sleep again until the sender lets it go.

  // Under the lock: the output of the connections that frames were deferred to.
  std::vector<PendingWrite> take_writes(const std::vector<std::shared_ptr<Conn>>& conns_to_write) {
    std::vector<PendingWrite> writes;
    for (const auto& c : conns_to_write) {
      if (c->closed || c->out.empty() || c->writing.load() != Writing::None) continue;
      if (unused(*c)) {
        // Closed once its output is out: written here, as the lock is needed for the close.
        flush(*c);
        if (c->out.empty()) {
          maybe_close(*c);
        } else {
          start_io();
          wake();
        }
        continue;
      }
      c->writing.store(Writing::Busy);
      writes.push_back(PendingWrite{c, c->fd, std::exchange(c->out, {})});
      // The transport thread may have stopped reading the connection for this output.
      if (c->blocked) wake();
    }
    return writes;
  }

  // Without the lock: writes what take_writes gave; takes the lock only when the socket did not
  // take it all or the connection changed meanwhile.
  void write_out(std::vector<PendingWrite>& writes) {
    for (PendingWrite& w : writes) {
      std::size_t done = 0;
      bool failed = false;
      while (done < w.bytes.size()) {
        const ssize_t n = ::send(w.fd, w.bytes.data() + done, w.bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        failed = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
      }
      Writing busy = Writing::Busy;
      if (done == w.bytes.size() && w.conn->writing.compare_exchange_strong(busy, Writing::None)) continue;
      std::lock_guard lock(mutex);
      finish_write(w, done, failed);
    }
  }

  void finish_write(PendingWrite& w, std::size_t done, bool failed) {
    Conn& c = *w.conn;
    if (c.writing.exchange(Writing::None) == Writing::Closed) {
      ::close(w.fd);
      return;
    }
    if (failed) {
      close_conn(c);
      return;
    }
    // What the socket did not take goes before what others queued meanwhile.
    c.out.insert(c.out.begin(), w.bytes.begin() + static_cast<std::ptrdiff_t>(done), w.bytes.end());
    if (c.out.empty()) {
      cv.notify_all();
    } else {
      flush(c);
      if (!c.out.empty()) {
        start_io();
        wake();
      }
    }
    if (!c.closed && c.out.empty()) maybe_close(c);
  }

  // ---- Sending and receiving

  kern_return_t send(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                     mach_msg_timeout_t timeout, std::unique_lock<std::mutex>& lock,
                     std::vector<std::shared_ptr<Conn>>& writes) {
    if (auto f = fault(sim::Call::Send)) return *f;
    mach_msg_header_t header{};
    std::memcpy(&header, msg, sizeof header);
    const std::size_t size = header.msgh_size;
    if (size < sizeof header || size % 4 != 0 || size > send_size) return send_msg_too_small;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(msg);
    const mach_msg_type_name_t remote_disp = msgh_bits_remote(header.msgh_bits);
    const mach_msg_type_name_t local_disp = msgh_bits_local(header.msgh_bits);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
      Entry* dest = find(header.msgh_remote_port);
      if (dest != nullptr && dest->conn) {
        catch_up(dest->conn);
        dest = find(header.msgh_remote_port);
      }
      if (dest == nullptr || dest->dead) return send_invalid_dest;
      if (dest->conn && (dest->conn->closed || dest->conn->dead_remote.contains(dest->remote_id)))
        return send_invalid_dest;
      const bool dest_so = remote_disp == type_move_send_once;
      if (dest_so ? !dest->send_once : (dest->send == 0 && !dest->receive)) return send_invalid_dest;
      if (dest->port && dest->port->dead) return send_invalid_dest;

      Message m;
      m.send_once_dest = dest_so;
      Transit to{dest_so, dest->port, dest->conn, dest->remote_id};
      if (!room(m, to)) {
        if ((option & send_timeout) != 0 && timeout == 0) return send_timed_out;
        // Room across a connection comes with the peer's report that it took a message.
        if (to.conn) start_io();
        auto pred = [&] {
          Entry* d = find(header.msgh_remote_port);
          return d == nullptr || d->dead || (d->port && d->port->dead) || (d->conn && d->conn->closed) ||
                 room(m, Transit{dest_so, d->port, d->conn, d->remote_id});
        };
        if ((option & send_timeout) != 0) {
          if (!cv.wait_until(lock, deadline, pred)) return send_timed_out;
        } else {
          cv.wait(lock, pred);
        }
        continue;
      }

      // Validate every right and descriptor before anything is taken.
      Entry* reply_entry = nullptr;
      if (header.msgh_local_port != 0) {
        reply_entry = find(header.msgh_local_port);
        if (reply_entry == nullptr || local_disp == 0) return send_invalid_reply;
      }
      std::vector<std::pair<std::size_t, std::uint8_t>> layout;
      std::size_t carried_bytes = 0;
      if (header.msgh_bits & msgh_bits_complex) {
        if (size < sizeof header + 4) return send_msg_too_small;
        const std::uint32_t count = get32(bytes + sizeof header);
        std::size_t at = sizeof header + 4;
        for (std::uint32_t i = 0; i < count; ++i) {
          if (at + 12 > size) return send_msg_too_small;
          const std::uint8_t type = bytes[at + 11];
          const std::size_t dsize = type == port_descriptor ? 12 : 16;
          if (at + dsize > size) return send_msg_too_small;
          if (type == port_descriptor) {
            mach_msg_port_descriptor_t d{};
            std::memcpy(&d, bytes + at, sizeof d);
            if (d.name != 0) {
              Entry* e = find(d.name);
              if (e == nullptr || !can_take(*e, d.disposition)) return send_invalid_right;
            }
          } else if (type == ool_descriptor) {
            mach_msg_ool_descriptor_t d{};
            std::memcpy(&d, bytes + at, sizeof d);
            if (d.size != 0 && d.address == 0) return send_invalid_data;
            carried_bytes += d.size;
          }
          layout.emplace_back(at, type);
          at += dsize;
        }
      }

      if (reply_entry != nullptr && !can_take(*reply_entry, local_disp)) return send_invalid_reply;
      // Its frame would close the connection at the peer (with room for the framing itself).
      if (dest->conn && size + carried_bytes + 32 * (layout.size() + 1) > kMaxFrameBytes) return send_too_large;

      // Take the rights.
      if (reply_entry != nullptr) m.reply = take_right(*reply_entry, local_disp);
      m.image.assign(bytes, bytes + size);
      for (auto [at, type] : layout) {
        Desc d;
        d.offset = at;
        d.type = type;
        if (type == port_descriptor) {
          mach_msg_port_descriptor_t pd{};
          std::memcpy(&pd, bytes + at, sizeof pd);
          if (pd.name != 0) d.right = take_right(*find(pd.name), pd.disposition);
        } else if (type == ool_descriptor) {
          mach_msg_ool_descriptor_t od{};
          std::memcpy(&od, bytes + at, sizeof od);
          if (od.size != 0) {
            const auto* src = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(od.address));
            d.bytes.assign(src, src + od.size);
          }
        }
        m.descs.push_back(std::move(d));
      }
      for (auto [at, type] : layout) {
        if (type != port_descriptor) continue;
        mach_msg_port_descriptor_t pd{};
        std::memcpy(&pd, bytes + at, sizeof pd);
        if (pd.name != 0) consume(pd.name, pd.disposition);
      }
      if (reply_entry != nullptr) consume(header.msgh_local_port, local_disp);

      last_sent = m.image;
      // Deliver; frames for a connection are written by the caller once the lock is let go.
      deferred_writes = &writes;
      Entry* d = find(header.msgh_remote_port);
      if (d == nullptr) {
        destroy(std::move(m));
        return send_invalid_dest;
      }
      if (d->port) {
        enqueue(d->port, std::move(m));
      } else {
        send_remote(Transit{dest_so, nullptr, d->conn, d->remote_id}, std::move(m));
      }
      if (dest_so) {
        Entry gone = *d;
        names.erase(header.msgh_remote_port);
        if (gone.conn) release_conn_ref(*gone.conn);
      } else if (remote_disp == type_move_send) {
        consume(header.msgh_remote_port, type_move_send);
      }
      return kern_success;
    }
  }

  kern_return_t receive(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t rcv_size,
                        mach_port_t rcv_name, mach_msg_timeout_t timeout, std::unique_lock<std::mutex>& lock) {
    if (auto f = fault(sim::Call::Receive)) return *f;
    if (!conns.empty()) start_io();
    auto port_of = [&]() -> std::shared_ptr<Port> {
      Entry* e = find(rcv_name);
      if (e == nullptr || !e->receive || !e->port || e->port->dead) return nullptr;
      return e->port;
    };
    std::shared_ptr<Port> port = port_of();
    if (!port) return rcv_invalid_name;
    if (port->queue.empty()) {
      if ((option & rcv_timeout) != 0 && timeout == 0) return rcv_timed_out;
      auto pred = [&] {
        auto p = port_of();
        return !p || !p->queue.empty();
      };
      std::optional<std::chrono::steady_clock::time_point> deadline;
      if ((option & rcv_timeout) != 0) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
      if (!wait_on(*port, lock, deadline, pred)) return rcv_timed_out;
      port = port_of();
      if (!port) return rcv_port_died;
    }
    const bool was_full = port->queue.size() >= kQueueLimit;
    Message m = std::move(port->queue.front());
    port->queue.pop_front();
    if (!m.send_once_dest) {
      // Its sender across a connection counts what the port holds of its messages.
      if (std::shared_ptr<Conn> from = m.from.lock(); from && !from->closed) {
        std::vector<std::uint8_t> payload;
        put32(payload, m.from_id);
        frame(*from, FrameKind::Taken, payload);
      }
    }
    if (was_full) {
      // A connection or a sender may wait for room on this port.
      wake();
      cv.notify_all();
    }
    if (m.image.size() + kTrailerSize > rcv_size) {
      destroy(std::move(m));
      return rcv_too_large;
    }
    auto* out = reinterpret_cast<std::uint8_t*>(msg);
    std::memcpy(out, m.image.data(), m.image.size());
    mach_msg_header_t header{};
    std::memcpy(&header, out, sizeof header);
    const bool complex = (header.msgh_bits & msgh_bits_complex) != 0;
    mach_msg_type_name_t reply_type = 0;
    header.msgh_remote_port = 0;
    if (m.reply) {
      reply_type = m.reply->send_once ? type_port_send_once : type_port_send;
      header.msgh_remote_port = insert(std::move(*m.reply));
    }
    header.msgh_bits = (complex ? msgh_bits_complex : 0) | msgh_bits(reply_type, 0);
    header.msgh_local_port = rcv_name;
    header.msgh_voucher_port = 0;
    std::memcpy(out, &header, sizeof header);
    for (Desc& d : m.descs) {
      if (d.type == port_descriptor) {
        mach_msg_port_descriptor_t pd{};
        std::memcpy(&pd, out + d.offset, sizeof pd);
        pd.name = 0;
        if (d.right) {
          pd.disposition = static_cast<std::uint8_t>(d.right->send_once ? type_port_send_once : type_port_send);
          pd.name = insert(std::move(*d.right));
        }
        std::memcpy(out + d.offset, &pd, sizeof pd);
      } else {
        mach_msg_ool_descriptor_t od{};
        std::memcpy(&od, out + d.offset, sizeof od);
        od.address = 0;
        if (d.type == ool_descriptor && !d.bytes.empty()) {
          auto region = std::make_unique<std::uint8_t[]>(d.bytes.size());
          std::memcpy(region.get(), d.bytes.data(), d.bytes.size());
          od.address = reinterpret_cast<std::uintptr_t>(region.get());
          regions.emplace(od.address, std::move(region));
        }
        std::memcpy(out + d.offset, &od, sizeof od);
      }
    }
    mach_msg_trailer_t trailer{};
    std::memcpy(out + m.image.size(), &trailer, sizeof trailer);
    return kern_success;
  }

  // ---- Bootstrap

  // The namespace folder, made unless only looked at (`create` false: a look-up, which takes a
  // missing folder as it is: it holds no name, so the connection finds none); none when it is
  // refused, with the reason in `namespace_problem`.
  std::optional<std::string> namespace_dir(bool create = true) {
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
  std::optional<std::pair<std::string, std::string>> service_paths(std::string_view name, bool create = true) {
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

  kern_return_t register_name(std::string_view service, mach_port_t name) {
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
    start_io();
    wake();
    return kern_success;
  }

  // A connection made by look_up_connect becomes the send right `out`.
  kern_return_t adopt_look_up(int fd, mach_port_t* out) {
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

  std::uint32_t allocate_receive() {
    auto port = std::make_shared<Port>();
    Entry e;
    e.port = port;
    e.receive = true;
    const std::uint32_t name = new_name(std::move(e));
    port->id = name;
    return name;
  }
};

Kernel& k() { return Kernel::get(); }

std::atomic<std::int64_t> look_up_limit_ms{sim::kLookUpLimitMs};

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

kern_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                       mach_msg_size_t rcv_size, mach_port_t rcv_name, mach_msg_timeout_t timeout,
                       mach_port_t /*notify*/) {
  if (msg == nullptr) return kern_invalid_argument;
  std::unique_lock lock(k().mutex);
  if ((option & send_msg) != 0) {
    std::vector<std::shared_ptr<Conn>> to_write;
    const kern_return_t kr = k().send(msg, option, send_size, timeout, lock, to_write);
    k().deferred_writes = nullptr;
    if (!to_write.empty()) {
      auto writes = k().take_writes(to_write);
      lock.unlock();
      k().write_out(writes);
      if (kr != kern_success || (option & rcv_msg) == 0) return kr;
      lock.lock();
    }
    if (kr != kern_success) return kr;
  }
  if ((option & rcv_msg) != 0) return k().receive(msg, option, rcv_size, rcv_name, timeout, lock);
  return kern_success;
}

bool wait_port(mach_port_t name, std::int64_t timeout_ms) {
  std::unique_lock lock(k().mutex);
  if (!k().conns.empty()) k().start_io();
  auto pred = [&] {
    Entry* e = k().find(name);
    return e == nullptr || !e->receive || !e->port || e->port->dead || !e->port->queue.empty();
  };
  if (pred()) return true;
  // Held, so that the port outlives the wait even if its name goes.
  const std::shared_ptr<Port> port = k().find(name)->port;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout_ms >= 0) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  return wait_on(*port, lock, deadline, pred);
}

kern_return_t mach_port_allocate(mach_port_t task, mach_port_right_t right, mach_port_t* name) {
  if (task != task_self || name == nullptr) return kern_invalid_argument;
  if (right != right_receive) return kern_invalid_value;
  std::lock_guard lock(k().mutex);
  *name = k().allocate_receive();
  return kern_success;
}

kern_return_t mach_port_insert_right(mach_port_t task, mach_port_t name, mach_port_t poly,
                                     mach_msg_type_name_t poly_type) {
  if (task != task_self) return kern_invalid_argument;
  std::lock_guard lock(k().mutex);
  Entry* e = k().find(poly);
  if (e == nullptr) return kern_invalid_name;
  if (poly_type != type_make_send || name != poly || !e->receive) return kern_invalid_value;
  ++e->send;
  ++e->port->srights;
  ++e->port->mscount;
  return kern_success;
}

kern_return_t mach_port_mod_refs(mach_port_t task, mach_port_t name, mach_port_right_t right, std::int32_t delta) {
  if (task != task_self) return kern_invalid_argument;
  std::lock_guard lock(k().mutex);
  Entry* e = k().find(name);
  if (e == nullptr) return kern_invalid_name;
  switch (right) {
    case right_receive: {
      if (!e->receive) return kern_invalid_right;
      if (delta == 0) return kern_success;
      if (delta != -1) return kern_invalid_value;
      std::shared_ptr<Port> port = e->port;
      e->receive = false;
      if (e->send == 0) k().names.erase(name);
      k().destroy_port(port);
      return kern_success;
    }
    case right_send:
      if (e->send_once || (e->send == 0 && delta != 0)) return kern_invalid_right;
      if (delta > 0) {
        e->send += static_cast<std::uint32_t>(delta);
        if (e->port) e->port->srights += static_cast<std::uint32_t>(delta);
        return kern_success;
      }
      if (static_cast<std::uint32_t>(-delta) > e->send) return kern_invalid_value;
      for (std::int32_t i = 0; i < -delta; ++i) {
        Entry* again = k().find(name);
        if (again == nullptr) break;
        k().drop_send(name, *again);
      }
      return kern_success;
    case right_send_once:
      if (!e->send_once) return kern_invalid_right;
      if (delta == 0) return kern_success;
      if (delta != -1) return kern_invalid_value;
      return mach_port_deallocate(task, name) == kern_success ? kern_success : kern_failure;
    case right_dead_name:
      if (!e->dead) return kern_invalid_right;
      if (delta < 0) {
        Entry gone = *e;
        k().names.erase(name);
        if (gone.conn) k().release_conn_ref(*gone.conn);
      }
      return kern_success;
    default:
      return kern_invalid_value;
  }
}

namespace {
kern_return_t deallocate_locked(mach_port_t name) {
  Entry* e = k().find(name);
  if (e == nullptr) return kern_invalid_name;
  if (e->send_once) {
    Entry gone = *e;
    k().names.erase(name);
    if (gone.dead) {
      if (gone.conn) k().release_conn_ref(*gone.conn);
      return kern_success;
    }
    k().release(Transit{true, gone.port, gone.conn, gone.remote_id});
    return kern_success;
  }
  if (e->send == 0) return kern_invalid_right;
  k().drop_send(name, *e);
  return kern_success;
}
}  // namespace

kern_return_t mach_port_deallocate(mach_port_t task, mach_port_t name) {
  if (task != task_self) return kern_invalid_argument;
  if (name == port_null) return kern_success;
  std::lock_guard lock(k().mutex);
  return deallocate_locked(name);
}

kern_return_t mach_port_request_notification(mach_port_t task, mach_port_t name, mach_msg_id_t variant,
                                             std::uint32_t sync, mach_port_t notify,
                                             mach_msg_type_name_t notify_type, mach_port_t* previous) {
  if (task != task_self || variant != notify_no_senders_kind) return kern_invalid_argument;
  std::lock_guard lock(k().mutex);
  Entry* e = k().find(name);
  if (e == nullptr) return kern_invalid_name;
  if (!e->receive || !e->port) return kern_invalid_right;
  Entry* n = k().find(notify);
  if (n == nullptr || notify_type != type_make_send_once || !n->receive) return kern_invalid_value;
  std::shared_ptr<Port> port = e->port;
  if (previous != nullptr) *previous = port_null;
  if (port->no_senders) {
    Transit old = std::move(*port->no_senders);
    port->no_senders.reset();
    k().release(std::move(old));
  }
  port->no_senders = k().make_local(n->port, true);
  port->no_senders_sync = sync;
  k().check_no_senders(*port);
  return kern_success;
}

}  // namespace drovik::macos::mach

namespace drovik::macos::mach {

kern_return_t mach_vm_deallocate(mach_port_t task, std::uint64_t address, std::uint64_t /*size*/) {
  if (task != task_self) return kern_invalid_argument;
  std::lock_guard lock(k().mutex);
  auto it = k().regions.find(address);
  if (it == k().regions.end()) return kern_invalid_argument;
  k().regions.erase(it);
  return kern_success;
}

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

std::int64_t look_up_limit() { return look_up_limit_ms.load(); }
void set_look_up_limit(std::int64_t ms) { look_up_limit_ms.store(ms); }

Counts counts() {
  std::lock_guard lock(k().mutex);
  return Counts{k().names.size(), k().regions.size()};
}

void inject_fault(Call call, kern_return_t code, int times) {
  std::lock_guard lock(k().mutex);
  k().faults[call] = Fault{code, times};
}

void clear_faults() {
  std::lock_guard lock(k().mutex);
  k().faults.clear();
}

void prepare_check_in(std::string_view service_name) {
  std::lock_guard lock(k().mutex);
  k().prepared.emplace(service_name);
}

std::vector<std::uint8_t> last_sent_image() {
  std::lock_guard lock(k().mutex);
  return k().last_sent;
}

bool settle(std::int64_t timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int quiet = 0;
  for (;;) {
    {
      std::lock_guard lock(k().mutex);
      if (!k().conns.empty()) k().start_io();
      bool idle = !k().io_busy;
      for (const auto& c : k().conns) {
        int pending = 0;
        if (!c->out.empty() || c->writing.load() != Writing::None ||
            (!c->closed && ::ioctl(c->fd, FIONREAD, &pending) == 0 && pending > 0))
          idle = false;
      }
      quiet = idle ? quiet + 1 : 0;
      if (quiet >= 3) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace drovik::macos::mach::sim

namespace drovik::macos::mach::sim {

namespace {

// Reads and drops what this process wrote to a fake peer.
void drain(int fd) {
  std::uint8_t buf[4096];
  while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

FakePeer::FakePeer(mach_port_t port) {
  int pair[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  other_end_ = pair[1];
  std::lock_guard lock(k().mutex);
  Entry* e = k().find(port);
  if (e == nullptr || !e->receive || !e->port) std::abort();
  // As a connection accepted on a listener of `port`: the peer holds one send right to it.
  auto c = std::make_shared<Conn>();
  c->fd = pair[0];
  c->default_port = e->port;
  c->peer_holds[e->port->id].send = 1;
  ++e->port->srights;
  ++e->port->mscount;
  conn_ = c;
}

FakePeer::~FakePeer() {
  {
    std::lock_guard lock(k().mutex);
    k().close_conn(*std::static_pointer_cast<Conn>(conn_));
  }
  ::close(other_end_);
}

bool FakePeer::write(std::span<const std::uint8_t> bytes) {
  const auto c = std::static_pointer_cast<Conn>(conn_);
  std::lock_guard lock(k().mutex);
  if (c->closed) return false;
  c->in.insert(c->in.end(), bytes.begin(), bytes.end());
  k().process_input(c);
  // What did not fit the socket is written once the peer's end has been emptied.
  drain(other_end_);
  if (!c->closed) k().flush(*c);
  drain(other_end_);
  return !c->closed && !c->blocked;
}

bool FakePeer::closed() const {
  std::lock_guard lock(k().mutex);
  return std::static_pointer_cast<Conn>(conn_)->closed;
}

}  // namespace drovik::macos::mach::sim
