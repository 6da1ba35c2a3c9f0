// Mach messaging over Unix domain sockets: the calls of macos/mach.h. A port right of another
// process is a connection plus the peer's port id (mach_connections.cpp); one transport thread
// per process reads and writes every connection without blocking, so a stalled peer never holds
// up another, and queues arriving messages on their ports. It starts with the first thing that
// needs it: a registered name, output that could not be written at once, or a second receiver
// waiting at the same time as another. A process that only looks up a name, sends and waits for
// its answer (a command from the command line) never starts it: it reads its connection itself
// before each send, so it knows a gone peer as the transport thread would, and while it waits
// for a message.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "macos/sim/mach_kernel.h"

namespace drovik::macos::mach::detail {

// Uses up one of the fault's remaining calls. With `times` at 2, two calls get the code, the
// second removes the entry, and the third runs normally. The code is copied out before the erase
// that would destroy it.
std::optional<kern_return_t> Kernel::fault(sim::Call call) {
  auto it = faults.find(call);
  if (it == faults.end() || it->second.times <= 0) return std::nullopt;
  if (--it->second.times == 0) {
    const kern_return_t code = it->second.code;
    faults.erase(it);
    return code;
  }
  return it->second.code;
}

// ---- Sending and receiving

kern_return_t Kernel::send(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                           mach_msg_timeout_t timeout, std::unique_lock<std::mutex>& lock,
                           std::vector<std::shared_ptr<Conn>>& writes) {
  if (auto f = fault(sim::Call::Send)) return *f;
  mach_msg_header_t header{};
  std::memcpy(&header, msg, sizeof header);
  const std::size_t size = header.msgh_size;
  // The size in the header decides how much is sent; `send_size` is only the upper bound for it.
  // It must cover the header and be a multiple of four.
  if (size < sizeof header || size % 4 != 0 || size > send_size) return send_msg_too_small;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(msg);
  const mach_msg_type_name_t remote_disp = msgh_bits_remote(header.msgh_bits);
  const mach_msg_type_name_t local_disp = msgh_bits_local(header.msgh_bits);

  // Fixed once, before the loop, so that passes repeated after a wait share one timeout and do not
  // each start a new one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  // Each pass starts again from the name, because a wait lets go of the lock and the entry may
  // have changed or gone by the time it returns.
  for (;;) {
    Entry* dest = find(header.msgh_remote_port);
    if (dest != nullptr && dest->conn) {
      catch_up(dest->conn);
      // Looked up again so that no entry pointer from before `catch_up` is used after it.
      dest = find(header.msgh_remote_port);
    }
    if (dest == nullptr || dest->dead) return send_invalid_dest;
    if (dest->conn && (dest->conn->closed || dest->conn->gone || dest->conn->dead_remote.contains(dest->remote_id)))
      return send_invalid_dest;
    const bool dest_so = remote_disp == type_move_send_once;
    // A send-once move needs a send-once right. Any other disposition needs a send right, or the
    // receive right, under that name.
    if (dest_so ? !dest->send_once : (dest->send == 0 && !dest->receive)) return send_invalid_dest;
    if (dest->port && dest->port->dead) return send_invalid_dest;

    Message m;
    m.send_once_dest = dest_so;
    Transit to{dest_so, dest->port, dest->conn, dest->remote_id};
    if (!room(m, to)) {
      // With the timeout option and a timeout of zero the call never waits; without the option it
      // waits as long as it takes.
      if ((option & send_timeout) != 0 && timeout == 0) return send_timed_out;
      // Room across a connection comes with the peer's report that it took a message.
      if (to.conn) start_io();
      // Also true when the destination dies or its connection closes, so the sender wakes and the
      // next pass refuses the message instead of waiting on.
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
      // A reply port given without a disposition is refused as well as an unknown name.
      if (reply_entry == nullptr || local_disp == 0) return send_invalid_reply;
    }
    std::vector<std::pair<std::size_t, std::uint8_t>> layout;
    std::size_t carried_bytes = 0;
    if (header.msgh_bits & msgh_bits_complex) {
      if (size < sizeof header + 4) return send_msg_too_small;
      const std::uint32_t count = get32(bytes + sizeof header);
      std::size_t at = sizeof header + 4;
      for (std::uint32_t i = 0; i < count; ++i) {
        // Twelve bytes is the smaller descriptor size and enough to reach the type at byte 11; the
        // full size is checked once the type is known.
        if (at + 12 > size) return send_msg_too_small;
        const std::uint8_t type = bytes[at + 11];
        // Descriptors are packed by their own sizes. With a port descriptor first and an
        // out-of-line one second, they start 4 and 16 bytes after the header, and the body follows
        // at 32.
        const std::size_t dsize = type == port_descriptor ? 12 : 16;
        if (at + dsize > size) return send_msg_too_small;
        if (type == port_descriptor) {
          mach_msg_port_descriptor_t d{};
          std::memcpy(&d, bytes + at, sizeof d);
          // Name 0 carries no right and is allowed.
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

    // The last check of a right before anything is taken; a send refused up to here leaves the
    // caller's rights as they were.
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
        // The bytes are copied now, so the caller may reuse or free its memory as soon as the call
        // returns.
        if (od.size != 0) {
          const auto* src = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(od.address));
          d.bytes.assign(src, src + od.size);
        }
      }
      m.descs.push_back(std::move(d));
    }
    // Names are consumed in a second pass, after every right has been taken, so that each lookup
    // in the first pass still meets the entry that was checked.
    for (auto [at, type] : layout) {
      if (type != port_descriptor) continue;
      mach_msg_port_descriptor_t pd{};
      std::memcpy(&pd, bytes + at, sizeof pd);
      if (pd.name != 0) consume(pd.name, pd.disposition);
    }
    if (reply_entry != nullptr) consume(header.msgh_local_port, local_disp);

    // Copied before the message is moved away, for `last_sent_image`. It holds the caller's bytes
    // unchanged, with the sender's own port names.
    last_sent = m.image;
    // Deliver; frames for a connection are written by the caller once the lock is let go.
    deferred_writes = &writes;
    // Looked up again because consuming the carried rights may have removed the destination's
    // name.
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
    // Sending spends a send-once right, so its name goes. The entry is copied first, since the
    // erase destroys what `d` points to and the connection is still needed. A moved send right
    // gives up one reference; other dispositions leave the sender's right in place.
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

kern_return_t Kernel::receive(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t rcv_size,
                              mach_port_t rcv_name, mach_msg_timeout_t timeout, std::unique_lock<std::mutex>& lock) {
  if (auto f = fault(sim::Call::Receive)) return *f;
  // Gives the port only while the name holds a live receive right. It is asked again after each
  // wait, when the name may have changed.
  auto port_of = [&]() -> std::shared_ptr<Port> {
    Entry* e = find(rcv_name);
    if (e == nullptr || !e->receive || !e->port || e->port->dead) return nullptr;
    return e->port;
  };
  std::shared_ptr<Port> port = port_of();
  if (!port) return rcv_invalid_name;
  if (port->queue.empty()) {
    // A zero timeout with the timeout option only looks at the queue.
    if ((option & rcv_timeout) != 0 && timeout == 0) return rcv_timed_out;
    // Also true when the port goes away, so the waiter wakes and reports `rcv_port_died`.
    auto pred = [&] {
      auto p = port_of();
      return !p || !p->queue.empty();
    };
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if ((option & rcv_timeout) != 0) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    if (!wait_for(port, lock, deadline, pred)) return rcv_timed_out;
    port = port_of();
    if (!port) return rcv_port_died;
  }
  // Read before the message is removed: only a queue at its limit can have kept a sender or a
  // connection waiting, so only then is anyone woken.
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
  // The buffer must hold the image and the trailer. The message has already left the queue, so one
  // that does not fit is destroyed and cannot be received with a larger buffer later.
  if (m.image.size() + kTrailerSize > rcv_size) {
    destroy(std::move(m));
    return rcv_too_large;
  }
  auto* out = reinterpret_cast<std::uint8_t*>(msg);
  // The image still has the sender's port names and addresses, which mean nothing to the receiver.
  // The steps below replace them in the caller's buffer.
  std::memcpy(out, m.image.data(), m.image.size());
  mach_msg_header_t header{};
  std::memcpy(&header, out, sizeof header);
  const bool complex = (header.msgh_bits & msgh_bits_complex) != 0;
  mach_msg_type_name_t reply_type = 0;
  header.msgh_remote_port = 0;
  if (m.reply) {
    // The receiver is told which kind of right it now holds, not whether the sender moved, copied
    // or made it.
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
      // Cleared first, so that a descriptor without a right shows name 0 and not the sender's
      // name.
      pd.name = 0;
      if (d.right) {
        pd.disposition = static_cast<std::uint8_t>(d.right->send_once ? type_port_send_once : type_port_send);
        pd.name = insert(std::move(*d.right));
      }
      std::memcpy(out + d.offset, &pd, sizeof pd);
    } else {
      mach_msg_ool_descriptor_t od{};
      std::memcpy(&od, out + d.offset, sizeof od);
      // The sender's address is cleared even when there are no bytes, so an empty region arrives
      // with address 0.
      od.address = 0;
      if (d.type == ool_descriptor && !d.bytes.empty()) {
        auto region = std::make_unique<std::uint8_t[]>(d.bytes.size());
        std::memcpy(region.get(), d.bytes.data(), d.bytes.size());
        od.address = reinterpret_cast<std::uintptr_t>(region.get());
        // `regions` owns the memory until the receiver passes this address to
        // `mach_vm_deallocate`. Moving the pointer into the map does not move the bytes, so the
        // address stays right.
        regions.emplace(od.address, std::move(region));
      }
      std::memcpy(out + d.offset, &od, sizeof od);
    }
  }
  mach_msg_trailer_t trailer{};
  std::memcpy(out + m.image.size(), &trailer, sizeof trailer);
  return kern_success;
}

}  // namespace drovik::macos::mach::detail

namespace drovik::macos::mach {

using namespace detail;

// Sends, receives or does both in that order. A failed send skips the receive, and with neither
// option set the call succeeds without doing anything.
kern_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                       mach_msg_size_t rcv_size, mach_port_t rcv_name, mach_msg_timeout_t timeout,
                       mach_port_t /*notify*/) {
  if (msg == nullptr) return kern_invalid_argument;
  std::unique_lock lock(k().mutex);
  if ((option & send_msg) != 0) {
    std::vector<std::shared_ptr<Conn>> to_write;
    const kern_return_t kr = k().send(msg, option, send_size, timeout, lock, to_write);
    // It points at `to_write`, a local of this block, so it must be cleared before the block ends.
    k().deferred_writes = nullptr;
    if (!to_write.empty()) {
      auto writes = k().take_writes(to_write);
      // Socket output happens with the lock let go, so other threads can use the kernel meanwhile.
      // Frames are written even if the send failed, and the lock is taken again only when a
      // receive follows.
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

// True means that waiting is over, not that a message is there: a name that is gone or can no
// longer receive also gives true. A negative timeout waits without limit.
bool wait_port(mach_port_t name, std::int64_t timeout_ms) {
  std::unique_lock lock(k().mutex);
  auto pred = [&] {
    Entry* e = k().find(name);
    return e == nullptr || !e->receive || !e->port || e->port->dead || !e->port->queue.empty();
  };
  // Past this line the name is known to have a live port, so the lookup below needs no null check.
  if (pred()) return true;
  // Held, so that the port outlives the wait even if its name goes.
  const std::shared_ptr<Port> port = k().find(name)->port;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout_ms >= 0) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  return k().wait_for(port, lock, deadline, pred);
}

kern_return_t mach_port_allocate(mach_port_t task, mach_port_right_t right, mach_port_t* name) {
  if (task != task_self || name == nullptr) return kern_invalid_argument;
  // Receive rights are the only kind made here; send rights come from `mach_port_insert_right` or
  // arrive in messages.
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
  // Supports one form only: making a send right from a receive right under the same name. The
  // name's own count and the port's counts must go up together.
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
      // A name holds at most one receive right, so -1 is the only change it can take.
      if (delta != -1) return kern_invalid_value;
      // Held here so that the port outlives the erase of its name. The name itself stays if it
      // still has send rights.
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
      // Checked before anything is dropped: with two references, a delta of -3 is refused and both
      // remain.
      if (static_cast<std::uint32_t>(-delta) > e->send) return kern_invalid_value;
      for (std::int32_t i = 0; i < -delta; ++i) {
        // Dropping the last reference may remove the name, so the entry is looked up for each one.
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
      // Dead names keep no count: any negative delta removes the name at once, and zero or more
      // changes nothing.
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
// The caller must hold the kernel's mutex. A send-once right is given up whole, its entry copied
// before the erase; otherwise one send reference goes. A name with only a receive right is
// refused, as that right goes through `mach_port_mod_refs`.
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
  // The null port is accepted and nothing happens.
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
  // The notification goes to a port whose receive right this process holds, through a send-once
  // right made from it below.
  if (n == nullptr || notify_type != type_make_send_once || !n->receive) return kern_invalid_value;
  std::shared_ptr<Port> port = e->port;
  // Set to null even when there was an earlier request: its right is released here and not handed
  // back.
  if (previous != nullptr) *previous = port_null;
  if (port->no_senders) {
    // Moved out and reset before the release, so the port no longer refers to the old right while
    // that runs.
    Transit old = std::move(*port->no_senders);
    port->no_senders.reset();
    k().release(std::move(old));
  }
  port->no_senders = k().make_local(n->port, true);
  port->no_senders_sync = sync;
  // The port may have no senders already, so the condition is checked now and not only when a
  // right next goes.
  k().check_no_senders(*port);
  return kern_success;
}

kern_return_t mach_vm_deallocate(mach_port_t task, std::uint64_t address, std::uint64_t /*size*/) {
  if (task != task_self) return kern_invalid_argument;
  std::lock_guard lock(k().mutex);
  // Only the exact address that `receive` handed out is found. The whole region is freed whatever
  // size is given, and a second call for it is refused.
  auto it = k().regions.find(address);
  if (it == k().regions.end()) return kern_invalid_argument;
  k().regions.erase(it);
  return kern_success;
}

}  // namespace drovik::macos::mach

namespace drovik::macos::mach::sim {

using namespace detail;

// Both counts are read under one lock, so they belong to the same moment.
Counts counts() {
  std::lock_guard lock(k().mutex);
  return Counts{k().names.size(), k().regions.size()};
}

void inject_fault(Call call, kern_return_t code, int times) {
  std::lock_guard lock(k().mutex);
  // Replaces a fault already set for the call, with whatever it had left. A count of zero or less
  // never fires.
  k().faults[call] = Fault{code, times};
}

void clear_faults() {
  std::lock_guard lock(k().mutex);
  k().faults.clear();
}

std::vector<std::uint8_t> last_sent_image() {
  std::lock_guard lock(k().mutex);
  // Returns a copy. A send refused by its checks leaves the image of the one before.
  return k().last_sent;
}

}  // namespace drovik::macos::mach::sim
