// Names, rights and message queues of the simulated Mach kernel: the table of this process's
// names, send and send-once rights and what their release sets off (no-senders and send-once
// notifications), the queues of the ports, and a port's death.

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "macos/sim/mach_kernel.h"

namespace drovik::macos::mach::detail {

std::uint32_t Kernel::new_name(Entry entry) {
  std::uint32_t name = next_name;
  next_name += 4;
  names.emplace(name, std::move(entry));
  return name;
}

Entry* Kernel::find(std::uint32_t name) {
  auto it = names.find(name);
  return it == names.end() ? nullptr : &it->second;
}

Transit Kernel::make_local(const std::shared_ptr<Port>& port, bool send_once) {
  if (!send_once) {
    ++port->srights;
    ++port->mscount;
  }
  return Transit{send_once, port, nullptr, 0};
}

void Kernel::check_no_senders(Port& port) {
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
void Kernel::deliver(Transit to, Message message) {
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

void Kernel::send_once_notification(const std::shared_ptr<Port>& port) {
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

void Kernel::enqueue(const std::shared_ptr<Port>& port, Message message) {
  port->queue.push_back(std::move(message));
  const bool sleeping = advance(*port);
  if (port->polled) signal_poller();
  if (!sleeping) return;
  if (arrivals == nullptr) {
    wake_receivers(*port);
  } else if (std::find(arrivals->begin(), arrivals->end(), port) == arrivals->end()) {
    arrivals->push_back(port);
  }
}

void Kernel::release(Transit t) {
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

void Kernel::destroy(Message message) {
  if (message.reply) release(std::move(*message.reply));
  for (Desc& d : message.descs)
    if (d.right) release(std::move(*d.right));
}

// Turns a right into a name of this process.
std::uint32_t Kernel::insert(Transit t) {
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
bool Kernel::can_take(const Entry& e, mach_msg_type_name_t disposition) {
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
Transit Kernel::take_right(Entry& e, mach_msg_type_name_t disposition) {
  if (disposition == type_move_send_once) return Transit{true, e.port, nullptr, 0};
  return make_local(e.port, disposition == type_make_send_once);
}

// Drops the name's hold that `disposition` moved into a message.
void Kernel::consume(std::uint32_t name, mach_msg_type_name_t disposition) {
  Entry* e = find(name);
  if (e == nullptr) return;
  if (disposition == type_move_send_once) {
    names.erase(name);
  } else if (disposition == type_move_send) {
    drop_send(name, *e);
  }
}

void Kernel::drop_send(std::uint32_t name, Entry& e) {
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

void Kernel::destroy_port(const std::shared_ptr<Port>& port) {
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
  if (port->polled) signal_poller();
  if (advance(*port)) wake_receivers(*port);
}

std::uint32_t Kernel::allocate_receive() {
  auto port = std::make_shared<Port>();
  Entry e;
  e.port = port;
  e.receive = true;
  const std::uint32_t name = new_name(std::move(e));
  port->id = name;
  return name;
}

}  // namespace drovik::macos::mach::detail
