// Connections between processes: a port right held across a Unix socket, and the framing of what
// crosses it (messages with their rights and regions, releases of rights, a port's death, a
// message taken). One transport thread per process reads and writes every connection without
// blocking and accepts on the registered names' listeners; a sender writes its own frames once it
// has let go of the kernel lock.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "macos/sim/mach_kernel.h"
#include "util/thread.h"

namespace drovik::macos::mach::detail {

void Kernel::start_io() {
  if (io_started) return;
  io_started = true;
  // A receiver reading the connections itself leaves them to the transport thread from now on.
  signal_poller();
  wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The lowest free descriptor a moment ago, as any new descriptor is.
  if (wake_fd >= 0) lowest_free_fd = static_cast<rlim_t>(wake_fd) + 1;
  auto thread = util::spawn_named("mach-transport", [this] { io_loop(); });
  if (!thread) std::abort();
  thread->detach();
}

void Kernel::wake() {
  signal_poller();
  if (wake_fd < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
}

void Kernel::frame(Conn& c, FrameKind kind, const std::vector<std::uint8_t>& payload) {
  if (c.closed || c.gone) return;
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

void Kernel::flush(Conn& c) {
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
    lose_peer(c);
    return;
  }
  if (c.out.empty()) cv.notify_all();
}

// Writing to the peer failed: it has gone. Its output is dropped, and the connection closes once
// what the peer sent before it went has been read and parsed (take_input), as when its output
// ends: a message that came just before is delivered, not lost with the connection.
void Kernel::lose_peer(Conn& c) {
  c.gone = true;
  c.out.clear();
  cv.notify_all();
  wake();
}

void Kernel::release_conn_ref(Conn& c) {
  if (c.local_refs > 0) --c.local_refs;
  // The transport thread may have stopped reading the connection for the rights it held.
  if (c.blocked && !c.closed) wake();
  maybe_close(c);
}

// No right of this process or of the peer travels over the connection any more.
bool Kernel::unused(const Conn& c) {
  if (c.local_refs > 0 || c.default_port) return false;
  for (const auto& [id, h] : c.peer_holds)
    if (h.send > 0 || h.send_once > 0) return false;
  return true;
}

void Kernel::maybe_close(Conn& c) {
  if (c.closed || !c.out.empty() || !unused(c)) return;
  if (c.defer_to_writer(Writing::More)) return;
  c.closed = true;
  ::close(c.fd);
  c.fd = -1;
  forget(c);
}

void Kernel::forget(Conn& c) {
  std::erase_if(conns, [&](const std::shared_ptr<Conn>& p) { return p.get() == &c; });
}

// The peer went away: every right it held on our ports is released.
void Kernel::close_conn(Conn& c) {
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

std::shared_ptr<Port> Kernel::local_port(const Conn& c, std::uint32_t id) {
  if (id == 0) return c.default_port;
  Entry* e = find(id);
  if (e == nullptr || !e->receive || !e->port) return nullptr;
  return e->port;
}

bool Kernel::room(const Message& m, const Transit& dest) {
  if (m.send_once_dest) return true;
  if (dest.port) return dest.port->queue.size() < kQueueLimit;
  auto it = dest.conn->in_flight.find(dest.remote_id);
  return it == dest.conn->in_flight.end() || it->second < kQueueLimit;
}

// The peer has more unread output than it may, or has handed this process more rights than
// it may: its input waits until that changes.
bool Kernel::holds_too_much(const Conn& c) {
  // A peer that has gone reads nothing more: its unread output holds back none of its input.
  return (c.out.size() > kMaxUnsentBytes && !c.eof) || c.local_refs >= kMaxHeldRights;
}

// Sends `m` across the connection of `dest`; the rights it carries move to the peer.
void Kernel::send_remote(const Transit& dest, Message m) {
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
void Kernel::process_input(const std::shared_ptr<Conn>& cp) {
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

// Whether the descriptors that came on the wire are exactly those the image declares: its
// size field is its length, and a complex image lists as many descriptors as came, each at the
// offset where the one before it ends, of the same type; only port descriptors bring a right,
// only out-of-line ones bytes, and as many as the descriptor says.
bool Kernel::matches_image(const Message& m, const std::vector<std::pair<Desc, RawRight>>& raw) {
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
void Kernel::handle_release(const std::shared_ptr<Conn>& cp, std::uint32_t kind, std::uint32_t id) {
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
bool Kernel::handle_frame(const std::shared_ptr<Conn>& cp, std::uint32_t kind, const std::uint8_t* p,
                          std::uint32_t len) {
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

void Kernel::io_loop() {
  read_descriptor_ceiling();
  PollSet set;
  std::vector<std::shared_ptr<Port>> arrived;
  // The lock is let go only around the wait, so that what was read is parsed before another
  // thread can take the lock between the two.
  std::unique_lock lock(mutex);
  for (;;) {
    arrivals = &arrived;
    for (auto cs = conns; const auto& c : cs) take_input(c);
    arrivals = nullptr;
    const int wait_ms = fill(set, wake_fd);
    io_busy = false;
    lock.unlock();
    for (const auto& p : arrived) wake_receivers(*p);
    arrived.clear();
    const int n = ::poll(set.fds.data(), set.fds.size(), wait_ms);
    lock.lock();
    io_busy = true;
    if (n >= 0) serve(set);
  }
}

// Makes the poll set: `wake` first, then the listeners and the connections to read or write; the
// poll's timeout in milliseconds (-1: none). Out of descriptors, the listeners stay readable
// while no connection can be taken: they rest for a moment instead of waking the loop at once.
// A connection whose peer has gone stays out, readable as it is for good: what it left is parsed
// (take_input) before it closes.
int Kernel::fill(PollSet& set, int wake) {
  set.fds.assign(1, pollfd{wake, POLLIN, 0});
  set.listeners.clear();
  set.conns.clear();
  int wait_ms = -1;
  if (accept_paused_until) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*accept_paused_until - std::chrono::steady_clock::now());
    if (left.count() > 0) {
      wait_ms = static_cast<int>(left.count());
    } else {
      accept_paused_until.reset();
    }
  }
  if (wait_ms < 0) {
    for (const auto& l : listeners) {
      set.fds.push_back({l->listen_fd, POLLIN, 0});
      set.listeners.push_back(l);
    }
  }
  for (const auto& c : conns) {
    if (c->closed || c->eof) continue;
    short events = c->blocked ? 0 : POLLIN;
    if (!c->out.empty() && c->writing.load() == Writing::None) events |= POLLOUT;
    set.fds.push_back({c->fd, events, 0});
    set.conns.push_back(c);
  }
  return wait_ms;
}

// After poll(2) found some of `set` ready: drains the wake-up, takes the connections waiting on
// the listeners, and writes and reads the connections; what was read is parsed by take_input.
void Kernel::serve(const PollSet& set) {
  if (set.fds[0].revents & POLLIN) {
    std::uint64_t v = 0;
    [[maybe_unused]] auto r = ::read(set.fds[0].fd, &v, sizeof v);
  }
  std::size_t i = 1;
  for (const auto& l : set.listeners) {
    const pollfd& f = set.fds[i++];
    if ((f.revents & POLLIN) && !l->dead && l->listen_fd == f.fd) accept_waiting(l);
  }
  for (const auto& c : set.conns) {
    const pollfd& f = set.fds[i++];
    if (c->closed || c->fd != f.fd) continue;
    if (f.revents & POLLOUT) flush(*c);
    if (c->closed) continue;
    if (f.revents & (POLLIN | POLLHUP | POLLERR)) read_some(*c);
    if (!c->closed && c->out.empty()) maybe_close(*c);
  }
}

// Takes the connections waiting on listener `l`, as far as descriptors allow.
void Kernel::accept_waiting(const std::shared_ptr<Port>& l) {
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
      return;
    }
    lowest_free_fd = static_cast<rlim_t>(fd) + 1;
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->default_port = l;
    c->peer_holds[l->id].send = 1;
    ++l->srights;
    ++l->mscount;
    conns.push_back(c);
  }
}

// The limit is read once: a process sets it before it starts serving, if at all.
void Kernel::read_descriptor_ceiling() {
  if (ceiling_read) return;
  ceiling_read = true;
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    descriptor_ceiling =
        limit.rlim_cur > 2 * kDescriptorReserve ? limit.rlim_cur - kDescriptorReserve : limit.rlim_cur / 2;
}

// Whether accepting leaves the reserve untouched: it takes the lowest free descriptor, the
// same one a duplicate gets. Far below the ceiling the last descriptor seen answers without a
// probe; within kProbeMargin of it, a duplicate tells.
bool Kernel::descriptor_below_reserve() {
  if (!descriptor_ceiling) return true;
  if (lowest_free_fd + kProbeMargin < *descriptor_ceiling) return true;
  const int probe = ::fcntl(wake_fd >= 0 ? wake_fd : poll_wake_fd, F_DUPFD_CLOEXEC, 0);
  if (probe < 0) return false;
  ::close(probe);
  lowest_free_fd = static_cast<rlim_t>(probe);
  return lowest_free_fd < *descriptor_ceiling;
}

// One read of what the connection has; false when nothing more came now. The end of the peer's
// output (or a failed read) closes the connection only once what came before it is parsed
// (take_input): its last message arrives before the rights it held are released.
bool Kernel::read_some(Conn& c) {
  // Read under the lock into the kernel's one buffer: a buffer on the stack would touch every
  // page of it (stack probes) in each new thread that sends.
  if (read_buffer.empty()) read_buffer.resize(kReadChunk);
  const ssize_t got = ::recv(c.fd, read_buffer.data(), read_buffer.size(), MSG_DONTWAIT);
  if (got > 0) {
    c.in.insert(c.in.end(), read_buffer.data(), read_buffer.data() + got);
    return true;
  }
  if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c.eof = true;
  return false;
}

// Parses what the connection brought; once its peer has gone and nothing of it waits for room
// any more, closes it.
void Kernel::take_input(const std::shared_ptr<Conn>& c) {
  if (c->closed) return;
  process_input(c);
  if (c->eof && !c->closed && !c->blocked) close_conn(*c);
}

// Without the transport thread, what the peer sent so far (a port that died, its end of the
// connection closing) is read here, before a send depends on it.
void Kernel::catch_up(const std::shared_ptr<Conn>& c) {
  if (io_started) return;
  while (!c->closed && !c->eof && read_some(*c)) {}
  take_input(c);
}

// ---- Receiving without the transport thread

void Kernel::signal_poller() {
  if (!self_polling || poll_wake_fd < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(poll_wake_fd, &one, sizeof one);
}

bool Kernel::wait_for(const std::shared_ptr<Port>& port, std::unique_lock<std::mutex>& lock,
                      std::optional<std::chrono::steady_clock::time_point> deadline,
                      const std::function<bool()>& ready) {
  if (ready()) return true;
  if (io_started || self_polling) {
    // Another receiver reads the connections now and may leave before this one has its message.
    if (!conns.empty() || self_polling) start_io();
    return wait_on(*port, lock, deadline, ready);
  }
  if (poll_wake_fd < 0) poll_wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (poll_wake_fd < 0) {
    start_io();
    return wait_on(*port, lock, deadline, ready);
  }
  // What was signalled before is in the state read below.
  std::uint64_t stale = 0;
  [[maybe_unused]] auto drained = ::read(poll_wake_fd, &stale, sizeof stale);
  self_polling = true;
  port->polled = true;
  read_descriptor_ceiling();
  PollSet set;
  bool got = false;
  for (;;) {
    for (auto cs = conns; const auto& c : cs) take_input(c);
    got = ready();
    if (got || io_started) break;
    int wait_ms = fill(set, poll_wake_fd);
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const int until_deadline = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
      wait_ms = wait_ms < 0 ? until_deadline : std::min(wait_ms, until_deadline);
    }
    lock.unlock();
    const int n = ::poll(set.fds.data(), set.fds.size(), wait_ms);
    lock.lock();
    if (n > 0) serve(set);
  }
  self_polling = false;
  port->polled = false;
  if (!got && io_started) return wait_on(*port, lock, deadline, ready);
  return got;
}

// ---- Writing without the lock
//
// A sender writes its message to the socket after letting go of the kernel lock: the write
// wakes the peer's transport thread (here often this process's own), which would otherwise
// find the lock still held and have to sleep again until the sender lets it go.

// Under the lock: the output of the connections that frames were deferred to.
std::vector<PendingWrite> Kernel::take_writes(const std::vector<std::shared_ptr<Conn>>& conns_to_write) {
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
void Kernel::write_out(std::vector<PendingWrite>& writes) {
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

void Kernel::finish_write(PendingWrite& w, std::size_t done, bool failed) {
  Conn& c = *w.conn;
  if (c.writing.exchange(Writing::None) == Writing::Closed) {
    ::close(w.fd);
    return;
  }
  if (failed) {
    lose_peer(c);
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

}  // namespace drovik::macos::mach::detail

namespace drovik::macos::mach::sim {

using namespace detail;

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
