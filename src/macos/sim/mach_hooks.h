#pragma once
// What only the simulation and its tests use of the simulated Mach layer: the bounds of its
// connections, counts of what this process holds, fault injection, launchd's check-in, and a
// peer driven byte by byte. A program uses macos/mach.h alone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "macos/mach.h"

namespace drovik::macos::mach::sim {

// What one connection may make this process hold. A peer's frame longer than kMaxFrameBytes (far
// above any message of the program: its bodies are a few kB) closes the connection, and a send
// that would make one fails with send_too_large. While a connection has more than
// kMaxUnsentBytes of output its peer has not read, or while this process holds kMaxHeldRights
// rights that came across it (unanswered reply rights among them), no more of its input is read.
// A port queues kQueueLimit messages before a sender has to wait, whether the sender is in this
// process or across a connection; send-once messages never wait, and only a peer that holds a
// send-once right to the port may send one.
inline constexpr std::size_t kMaxFrameBytes = 16u << 20;
inline constexpr std::size_t kMaxUnsentBytes = 1u << 20;
inline constexpr std::size_t kMaxHeldRights = 256;
inline constexpr std::size_t kQueueLimit = 5;

// How long a look-up waits for the name's owner to take its connection (kLookUpLimitMs unless a
// test shortened it).
std::int64_t look_up_limit();
void set_look_up_limit(std::int64_t ms);

// Live port rights (names in this process's table) and out-of-line regions not yet returned.
struct Counts {
  std::size_t rights = 0;
  std::size_t regions = 0;
  friend bool operator==(const Counts&, const Counts&) = default;
};
Counts counts();

// The calls that fault injection can fail. Accept stands for the transport's taking of a waiting
// connection on a registered name, whose `code` is the errno it fails with.
enum class Call : std::uint8_t { BootstrapCheckIn, BootstrapRegister, BootstrapLookUp, Send, Receive, Accept };
// The next `times` calls of `call` return `code` without any effect.
void inject_fault(Call call, kern_return_t code, int times = 1);
void clear_faults();

// Makes bootstrap_check_in of `service_name` succeed once, as launchd does for a job it started:
// the right is allocated and registered at that point.
void prepare_check_in(std::string_view service_name);

// The inline part of the last message this process sent, as the sender wrote it.
std::vector<std::uint8_t> last_sent_image();

// Waits (at most `timeout_ms`) until the transport threads have nothing left to read or write,
// so that an effect sent to a peer in this process has arrived. True when settled.
bool settle(std::int64_t timeout_ms);

// A connection to the receive right `port` whose other end is the caller: the bytes it writes are
// parsed as a peer's frames, as the transport thread would parse them, so that tests and fuzzing
// can drive the receive path with anything. What this process sends back is read and dropped.
// Destroying it closes the connection as a peer that went away.
class FakePeer {
 public:
  explicit FakePeer(mach_port_t port);
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  // Adds `bytes` to what the peer wrote and parses every complete frame; false when a frame
  // waits for room (its port's queue is full) or the connection was closed.
  bool write(std::span<const std::uint8_t> bytes);
  // This process closed the connection (a frame it refused to parse).
  bool closed() const;

 private:
  std::shared_ptr<void> conn_;
  int other_end_ = -1;
};

}  // namespace drovik::macos::mach::sim
