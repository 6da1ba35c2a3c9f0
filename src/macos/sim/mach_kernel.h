#pragma once
// The simulated Mach kernel of this process, shared by the files that implement it: its ports,
// names and rights (mach_ports.cpp), the connections that carry rights and messages to other
// processes with the transport thread that serves them (mach_connections.cpp), the bootstrap
// namespace (mach_bootstrap.cpp) and the calls themselves (mach.cpp). Internal to them: nothing
// else includes it.

#include <linux/futex.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/log.h"
#include "macos/mach.h"
#include "macos/sim/mach_hooks.h"

namespace drovik::macos::mach::detail {

using sim::kMaxFrameBytes;
using sim::kMaxHeldRights;
using sim::kMaxUnsentBytes;
using sim::kQueueLimit;
inline constexpr std::size_t kTrailerSize = sizeof(mach_msg_trailer_t);
inline constexpr std::size_t kReadChunk = 64 * 1024;

// Taken: the receiver took a message off the port the payload names, so its sender has room for
// one more there.
enum class FrameKind : std::uint32_t { Message = 1, SendOnceReleased = 2, SendReleased = 3, PortDead = 4, Taken = 5 };

// How long the listeners rest when accepting fails for want of descriptors.
inline constexpr std::chrono::milliseconds kAcceptPause{250};
// Descriptors a flood of connections never takes: saving the session, reading the configuration
// and the sanitizers' own checks need them while clients wait.
inline constexpr rlim_t kDescriptorReserve = 16;
// How near the reserve the lowest free descriptor may come before accepting probes for it: more
// than the other threads open between two accepts.
inline constexpr rlim_t kProbeMargin = 64;
inline constexpr log::Target kMachLog{"drovik::macos::mach"};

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
  // A receiver of this process, which runs no transport thread, reads the connections for it.
  bool polled = false;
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
inline bool advance(Port& port) {
  port.generation.fetch_add(1);
  return port.sleepers > 0;
}

// With or without the lock: wakes the receivers asleep on `port`.
inline void wake_receivers(Port& port) {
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
  // The peer wrote its last (or reading failed): what it sent is parsed, then the connection
  // closes.
  bool eof = false;
  // Writing to the peer failed: nothing more is written, and the rest of its input is read.
  bool gone = false;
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

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline std::uint32_t get32(const std::uint8_t* p) {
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
  // A receiver reads the connections itself (wait_for), woken through `poll_wake_fd`.
  bool self_polling = false;
  int poll_wake_fd = -1;
  bool io_busy = false;
  // Accepting failed for want of descriptors: the listeners rest until then, and it was logged.
  std::optional<std::chrono::steady_clock::time_point> accept_paused_until;
  bool accept_starved = false;
  // Where the reserve starts (read when the transport thread starts; none without a limit), and
  // the lowest descriptor that was free when the transport last opened or probed one.
  std::optional<rlim_t> descriptor_ceiling;
  bool ceiling_read = false;
  rlim_t lowest_free_fd = 0;
  std::vector<std::uint8_t> last_sent;
  std::vector<std::uint8_t> read_buffer;  // what read_some takes in, kReadChunk once used

  // ---- Names (mach_ports.cpp; fault: mach.cpp)
  std::uint32_t new_name(Entry entry);
  Entry* find(std::uint32_t name);
  std::optional<kern_return_t> fault(sim::Call call);

  // ---- Rights and queues (mach_ports.cpp)
  Transit make_local(const std::shared_ptr<Port>& port, bool send_once);
  void check_no_senders(Port& port);
  void deliver(Transit to, Message message);
  void send_once_notification(const std::shared_ptr<Port>& port);
  void enqueue(const std::shared_ptr<Port>& port, Message message);
  void release(Transit t);
  void destroy(Message message);
  std::uint32_t insert(Transit t);
  static bool can_take(const Entry& e, mach_msg_type_name_t disposition);
  Transit take_right(Entry& e, mach_msg_type_name_t disposition);
  void consume(std::uint32_t name, mach_msg_type_name_t disposition);
  void drop_send(std::uint32_t name, Entry& e);
  void destroy_port(const std::shared_ptr<Port>& port);
  std::uint32_t allocate_receive();

  // ---- Connections and the transport thread (mach_connections.cpp)
  void start_io();
  void wake();
  void frame(Conn& c, FrameKind kind, const std::vector<std::uint8_t>& payload);
  void flush(Conn& c);
  void lose_peer(Conn& c);
  void release_conn_ref(Conn& c);
  static bool unused(const Conn& c);
  void maybe_close(Conn& c);
  void forget(Conn& c);
  void close_conn(Conn& c);
  std::shared_ptr<Port> local_port(const Conn& c, std::uint32_t id);
  bool room(const Message& m, const Transit& dest);
  static bool holds_too_much(const Conn& c);
  void send_remote(const Transit& dest, Message m);
  void process_input(const std::shared_ptr<Conn>& cp);

  struct RawRight {
    bool present = false;
    bool send_once = false;
    std::uint32_t id = 0;
  };
  static bool matches_image(const Message& m, const std::vector<std::pair<Desc, RawRight>>& raw);
  void handle_release(const std::shared_ptr<Conn>& cp, std::uint32_t kind, std::uint32_t id);
  bool handle_frame(const std::shared_ptr<Conn>& cp, std::uint32_t kind, const std::uint8_t* p, std::uint32_t len);
  void io_loop();
  void read_descriptor_ceiling();
  bool descriptor_below_reserve();
  // What a reader of the connections (the transport thread, or a receiver reading them itself)
  // waits on: its wake-up first, then these listeners and connections, in this order.
  struct PollSet {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<Port>> listeners;
    std::vector<std::shared_ptr<Conn>> conns;
  };
  int fill(PollSet& set, int wake);
  void serve(const PollSet& set);
  void accept_waiting(const std::shared_ptr<Port>& l);
  bool read_some(Conn& c);
  void take_input(const std::shared_ptr<Conn>& c);
  void catch_up(const std::shared_ptr<Conn>& c);

  // ---- Receiving without the transport thread (mach_connections.cpp)
  //
  // A process that has not started the transport thread (a client waiting for its answer, a
  // service whose one reader waits for requests) reads its connections and takes new ones in the
  // receiver's own thread, with poll(2) and the receive's deadline, instead of handing each
  // message from one thread to another. One receiver at a time does; a second one starts the
  // transport thread.
  void signal_poller();
  // Waits until `ready` holds or `deadline` passes, for a receiver of `port`; what `ready` says.
  bool wait_for(const std::shared_ptr<Port>& port, std::unique_lock<std::mutex>& lock,
                std::optional<std::chrono::steady_clock::time_point> deadline, const std::function<bool()>& ready);

  // ---- Writing without the lock (mach_connections.cpp)
  //
  // A sender writes its message to the socket after letting go of the kernel lock: the write
  // wakes the peer's transport thread (here often this process's own), which would otherwise
  // find the lock still held and have to sleep again until the sender lets it go.
  std::vector<PendingWrite> take_writes(const std::vector<std::shared_ptr<Conn>>& conns_to_write);
  void write_out(std::vector<PendingWrite>& writes);
  void finish_write(PendingWrite& w, std::size_t done, bool failed);

  // ---- Sending and receiving (mach.cpp)
  kern_return_t send(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                     mach_msg_timeout_t timeout, std::unique_lock<std::mutex>& lock,
                     std::vector<std::shared_ptr<Conn>>& writes);
  kern_return_t receive(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t rcv_size,
                        mach_port_t rcv_name, mach_msg_timeout_t timeout, std::unique_lock<std::mutex>& lock);

  // ---- Bootstrap (mach_bootstrap.cpp)
  std::optional<std::string> namespace_dir(bool create = true);
  std::optional<std::pair<std::string, std::string>> service_paths(std::string_view name, bool create = true);
  kern_return_t register_name(std::string_view service, mach_port_t name);
  kern_return_t adopt_look_up(int fd, mach_port_t* out);
};

inline Kernel& k() { return Kernel::get(); }

// How long a look-up waits for the name's owner (sim::set_look_up_limit).
extern std::atomic<std::int64_t> look_up_limit_ms;

}  // namespace drovik::macos::mach::detail
