#pragma once
// Mach messaging and the bootstrap name service: ports, rights, messages with out-of-line memory
// and port descriptors, notifications (no-senders 70, send-once 71), and a wait for a port to
// have a message, standing for the kernel's one-shot Mach-port event.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drovik::macos::mach {

using kern_return_t = std::int32_t;
using mach_port_t = std::uint32_t;
using mach_msg_bits_t = std::uint32_t;
using mach_msg_size_t = std::uint32_t;
using mach_msg_id_t = std::int32_t;
using mach_msg_option_t = std::int32_t;
using mach_msg_timeout_t = std::uint32_t;
using mach_port_right_t = std::uint32_t;
using mach_msg_type_name_t = std::uint32_t;

inline constexpr mach_port_t port_null = 0;
// The calling task; the only task this layer knows.
inline constexpr mach_port_t task_self = 0x103;
// The task's bootstrap port.
inline constexpr mach_port_t bootstrap_port = 0x107;

// Kernel and bootstrap results.
inline constexpr kern_return_t kern_success = 0;
inline constexpr kern_return_t kern_invalid_argument = 4;
inline constexpr kern_return_t kern_failure = 5;
inline constexpr kern_return_t kern_resource_shortage = 6;
inline constexpr kern_return_t kern_invalid_name = 15;
inline constexpr kern_return_t kern_invalid_right = 17;
inline constexpr kern_return_t kern_invalid_value = 18;
inline constexpr kern_return_t kern_uref_overflow = 19;
inline constexpr kern_return_t kern_operation_timed_out = 49;
inline constexpr kern_return_t bootstrap_not_privileged = 1100;
inline constexpr kern_return_t bootstrap_name_in_use = 1101;
inline constexpr kern_return_t bootstrap_unknown_service = 1102;
inline constexpr kern_return_t bootstrap_service_active = 1103;
inline constexpr kern_return_t send_invalid_data = 0x10000002;
inline constexpr kern_return_t send_invalid_dest = 0x10000003;
inline constexpr kern_return_t send_timed_out = 0x10000004;
inline constexpr kern_return_t send_invalid_reply = 0x10000009;
inline constexpr kern_return_t send_invalid_right = 0x1000000a;
inline constexpr kern_return_t send_msg_too_small = 0x10000008;
inline constexpr kern_return_t send_invalid_type = 0x1000000f;
inline constexpr kern_return_t send_no_buffer = 0x1000000d;
inline constexpr kern_return_t send_too_large = 0x1000000e;
inline constexpr kern_return_t rcv_invalid_name = 0x10004002;
inline constexpr kern_return_t rcv_timed_out = 0x10004003;
inline constexpr kern_return_t rcv_too_large = 0x10004004;
inline constexpr kern_return_t rcv_port_died = 0x10004009;

// Message options.
inline constexpr mach_msg_option_t send_msg = 0x1;
inline constexpr mach_msg_option_t rcv_msg = 0x2;
inline constexpr mach_msg_option_t send_timeout = 0x10;
inline constexpr mach_msg_option_t rcv_timeout = 0x100;

// Port rights (mach_port_allocate, mach_port_mod_refs).
inline constexpr mach_port_right_t right_send = 0;
inline constexpr mach_port_right_t right_receive = 1;
inline constexpr mach_port_right_t right_send_once = 2;
inline constexpr mach_port_right_t right_dead_name = 4;

// Dispositions given on send, and the right types a receiver sees.
inline constexpr mach_msg_type_name_t type_move_receive = 16;
inline constexpr mach_msg_type_name_t type_move_send = 17;
inline constexpr mach_msg_type_name_t type_move_send_once = 18;
inline constexpr mach_msg_type_name_t type_copy_send = 19;
inline constexpr mach_msg_type_name_t type_make_send = 20;
inline constexpr mach_msg_type_name_t type_make_send_once = 21;
inline constexpr mach_msg_type_name_t type_port_send = 17;
inline constexpr mach_msg_type_name_t type_port_send_once = 18;

inline constexpr mach_msg_bits_t msgh_bits_complex = 0x80000000u;
constexpr mach_msg_bits_t msgh_bits(mach_msg_type_name_t remote, mach_msg_type_name_t local) {
  return remote | (local << 8);
}
constexpr mach_msg_type_name_t msgh_bits_remote(mach_msg_bits_t bits) { return bits & 0x1f; }
constexpr mach_msg_type_name_t msgh_bits_local(mach_msg_bits_t bits) { return (bits >> 8) & 0x1f; }

// Descriptor types.
inline constexpr std::uint8_t port_descriptor = 0;
inline constexpr std::uint8_t ool_descriptor = 1;
inline constexpr std::uint8_t ool_ports_descriptor = 2;
inline constexpr std::uint8_t ool_volatile_descriptor = 3;

// Copy options of out-of-line memory.
inline constexpr std::uint8_t physical_copy = 0;
inline constexpr std::uint8_t virtual_copy = 1;

// Notification ids and kinds.
inline constexpr mach_msg_id_t notify_no_senders = 70;
inline constexpr mach_msg_id_t notify_send_once = 71;
inline constexpr mach_msg_id_t notify_no_senders_kind = notify_no_senders;

#pragma pack(push, 4)
struct mach_msg_header_t {
  mach_msg_bits_t msgh_bits = 0;
  mach_msg_size_t msgh_size = 0;
  mach_port_t msgh_remote_port = 0;
  mach_port_t msgh_local_port = 0;
  mach_port_t msgh_voucher_port = 0;
  mach_msg_id_t msgh_id = 0;
};
struct mach_msg_body_t {
  std::uint32_t msgh_descriptor_count = 0;
};
struct mach_msg_ool_descriptor_t {
  std::uint64_t address = 0;
  std::uint8_t deallocate = 0;
  std::uint8_t copy = 0;
  std::uint8_t pad1 = 0;
  std::uint8_t type = 0;
  std::uint32_t size = 0;
};
struct mach_msg_port_descriptor_t {
  mach_port_t name = 0;
  std::uint32_t pad1 = 0;
  std::uint16_t pad2 = 0;
  std::uint8_t disposition = 0;
  std::uint8_t type = 0;
};
// The trailer the kernel appends to every received message (counted against the receive size).
struct mach_msg_trailer_t {
  std::uint32_t msgh_trailer_type = 0;
  std::uint32_t msgh_trailer_size = 8;
};
#pragma pack(pop)

static_assert(sizeof(mach_msg_header_t) == 24);
static_assert(sizeof(mach_msg_body_t) == 4);
static_assert(sizeof(mach_msg_ool_descriptor_t) == 16);
static_assert(sizeof(mach_msg_port_descriptor_t) == 12);
static_assert(sizeof(mach_msg_header_t) + sizeof(mach_msg_body_t) + sizeof(mach_msg_ool_descriptor_t) == 44);
static_assert(sizeof(mach_msg_header_t) + sizeof(mach_msg_body_t) + sizeof(mach_msg_ool_descriptor_t) +
                  sizeof(mach_msg_port_descriptor_t) ==
              56);

// mach_msg: sends `msg` (send_msg), receives into `msg` (rcv_msg, at most `rcv_size` bytes with
// the trailer), or both. `timeout` counts in milliseconds and applies only with the matching
// time-out option; without it the call waits as long as it takes.
kern_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                       mach_msg_size_t rcv_size, mach_port_t rcv_name, mach_msg_timeout_t timeout,
                       mach_port_t notify);

// Waits until `name` (a receive right) has a message queued or is gone: the one-shot port event.
// `timeout_ms` < 0 waits without limit. True when a message is there (or the right is gone).
bool wait_port(mach_port_t name, std::int64_t timeout_ms);

kern_return_t mach_port_allocate(mach_port_t task, mach_port_right_t right, mach_port_t* name);
kern_return_t mach_port_insert_right(mach_port_t task, mach_port_t name, mach_port_t poly,
                                     mach_msg_type_name_t poly_type);
kern_return_t mach_port_mod_refs(mach_port_t task, mach_port_t name, mach_port_right_t right, std::int32_t delta);
kern_return_t mach_port_deallocate(mach_port_t task, mach_port_t name);
// Asks for the no-senders notification of `name`, delivered through a send-once right made from
// `notify` once no send right remains and at least `sync` were made.
kern_return_t mach_port_request_notification(mach_port_t task, mach_port_t name, mach_msg_id_t variant,
                                             std::uint32_t sync, mach_port_t notify,
                                             mach_msg_type_name_t notify_type, mach_port_t* previous);
// Returns an out-of-line region that a receive handed over.
kern_return_t mach_vm_deallocate(mach_port_t task, std::uint64_t address, std::uint64_t size);

kern_return_t bootstrap_check_in(mach_port_t bp, const char* service_name, mach_port_t* service_port);
// What a bootstrap result means; for a refused namespace (1100), which folder and what is wrong
// with it, as this process last found it.
std::string bootstrap_strerror(kern_return_t code);
kern_return_t bootstrap_register(mach_port_t bp, const char* service_name, mach_port_t service_port);
// A look-up whose name's owner takes no connection (its listen queue is full) fails with
// kern_operation_timed_out after sim::kLookUpLimitMs instead of waiting for it.
kern_return_t bootstrap_look_up(mach_port_t bp, const char* service_name, mach_port_t* service_port);

}  // namespace drovik::macos::mach

namespace drovik::macos::mach::sim {

// How long a look-up waits for the name's owner to take its connection: as long as a client
// waits for an answer. Tests shorten it.
inline constexpr std::int64_t kLookUpLimitMs = 10'000;

}  // namespace drovik::macos::mach::sim
