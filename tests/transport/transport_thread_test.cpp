// The framing of every message kind, the checks a received message goes through, and the
// exchange, each against the simulated Mach layer, whose transport thread carries the bytes.

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "macos/mach.h"
#include "macos/sim/mach_hooks.h"
#include "support/mach_namespace.h"
#include "transport/transport.h"
#include "types/wire.h"

namespace drovik::types::wire::transport_thread_test {
namespace {

namespace mach = macos::mach;

// Bound given to the sim::settle calls. The transport thread works in its own time, so the right
// counts can be compared only once the layer has come to rest.
constexpr std::int64_t kSettle = 20000;

// Reads in the machine's own byte order, and memcpy allows any offset. The caller makes sure that
// four bytes exist from there on; nothing here checks it.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A claimed service name and a client's send right to it.
struct Service {
  // A name of its own for each service, since registering a name that still has an owner is
  // refused.
  std::string name = test_support::unique_service_name("transport");
  mach_port_t port = 0;
  mach_port_t client = 0;

  // The order matters: the receive right comes first, then a send right under the same name,
  // because registration needs a send right to publish.
  Service() {
    EXPECT_EQ(mach::mach_port_allocate(mach::task_self, mach::right_receive, &port), mach::kern_success);
    EXPECT_EQ(mach::mach_port_insert_right(mach::task_self, port, port, mach::type_make_send), mach::kern_success);
    EXPECT_EQ(mach::bootstrap_register(mach::bootstrap_port, name.c_str(), port), mach::kern_success);
    // Gives back the send right used for registering. The look-up after it shows that the name
    // still resolves without that right.
    EXPECT_EQ(mach::mach_port_deallocate(mach::task_self, port), mach::kern_success);
    EXPECT_EQ(mach::bootstrap_look_up(mach::bootstrap_port, name.c_str(), &client), mach::kern_success);
  }
  // Taking away the receive right ends the port. The results are not checked, because one test has
  // already destroyed the port by the time this runs.
  ~Service() {
    mach::mach_port_deallocate(mach::task_self, client);
    mach::mach_port_mod_refs(mach::task_self, port, mach::right_receive, -1);
    mach::sim::settle(kSettle);
  }
};

// The new port has a receive right and no send right, so a send right to it exists only once a
// message or a call makes one.
mach_port_t new_port() {
  mach_port_t p = 0;
  EXPECT_EQ(mach::mach_port_allocate(mach::task_self, mach::right_receive, &p), mach::kern_success);
  return p;
}
// A receive right goes by lowering its reference count; mach_port_deallocate is for send and
// send-once rights.
void destroy(mach_port_t p) { mach::mach_port_mod_refs(mach::task_self, p, mach::right_receive, -1); }

// Receives the next message on `port` as raw bytes, within the test's bound.
std::vector<std::uint8_t> receive_raw(mach_port_t port) {
  // The wait carries the bound, and the receive below has a time-out of zero, so it cannot block.
  // The bytes skip the checks of receive_message, and the buffer keeps its full size whatever the
  // message's length.
  EXPECT_TRUE(mach::wait_port(port, 20000));
  std::vector<std::uint8_t> buffer(kReceiveSize);
  EXPECT_EQ(mach::mach_msg(reinterpret_cast<mach::mach_msg_header_t*>(buffer.data()), mach::rcv_msg | mach::rcv_timeout,
                           0, kReceiveSize, port, 0, 0),
            mach::kern_success);
  return buffer;
}

// Goes through the checks of receive_message. A message that does not arrive in time is recorded
// as a failure at the wait.
TransportResult<Received> receive_bounded(mach_port_t port) {
  EXPECT_TRUE(mach::wait_port(port, 20000));
  return receive_message(port);
}

TEST(Framing, EveryMessageKindAsSentAndAsReceived) {
  Service service;
  const std::vector<std::uint8_t> body = {0x81, 0xa1, 0x78, 0xc0};
  const mach_port_t reply_port = new_port();
  const mach_port_t event_port = new_port();
  struct Case {
    const char* what;
    SendOptions options;
    std::uint32_t bits, size, count;
  };
  // The sizes add up from 24 header bytes, 4 for the descriptor count and 16 for the payload
  // descriptor, which is 44; a carried port adds 12 and makes 56. Without a reply port the part of
  // the bits that describes it is zero.
  const Case cases[] = {
      {"request with a reply port", {.reply_port = reply_port, .carried = 0, .timeout_ms = std::nullopt}, 0x80001513,
       44, 1},
      {"subscribe with a carried port", {.reply_port = 0, .carried = event_port, .timeout_ms = 0}, 0x80000013, 56, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copying the send right leaves the client's own right in place, so the same client port
    // serves both cases.
    ASSERT_TRUE(send_message(service.client, mach::type_copy_send, body, c.options));
    // Taken before send_response below, whose message becomes the last one sent.
    const auto sent = mach::sim::last_sent_image();
    ASSERT_EQ(sent.size(), c.size);
    EXPECT_EQ(u32(sent, 0), c.bits);
    EXPECT_EQ(u32(sent, 4), c.size);
    EXPECT_EQ(u32(sent, 8), service.client);
    EXPECT_EQ(u32(sent, 12), c.options.reply_port);
    EXPECT_EQ(u32(sent, 16), 0u);
    EXPECT_EQ(u32(sent, 20), 0u);
    EXPECT_EQ(u32(sent, 24), c.count);
    // Bytes 28 to 35 hold the payload's address, which differs from run to run and is left out.
    // The four bytes here follow it, with the copy option second and the descriptor type last, and
    // then comes the size.
    EXPECT_EQ((std::array{sent[36], sent[37], sent[38], sent[39]}), (std::array<std::uint8_t, 4>{0, 1, 0, 1}));
    EXPECT_EQ(u32(sent, 40), body.size());
    if (c.count == 2) {
      // The second descriptor starts where the first one ends, at 28 + 16 = 44, with the port name
      // first.
      EXPECT_EQ(u32(sent, 44), event_port);
      EXPECT_EQ(u32(sent, 48), 0u);
      EXPECT_EQ((std::array{sent[52], sent[53], sent[54], sent[55]}), (std::array<std::uint8_t, 4>{0, 0, 20, 0}));
    }

    // The same layout has to come out at the other end; the address and the port names may differ
    // there, so they are not compared.
    auto raw = receive_raw(service.port);
    EXPECT_EQ(u32(raw, 4), c.size);
    EXPECT_EQ(u32(raw, 24), c.count);
    EXPECT_EQ(raw[39], mach::ool_descriptor);
    EXPECT_EQ(u32(raw, 40), body.size());
    std::array<std::uint8_t, kReceiveSize> buffer{};
    // The copy names the same rights as the raw bytes, so only one of the two is parsed and each
    // right is given up once.
    std::memcpy(buffer.data(), raw.data(), kReceiveSize);
    auto received = parse_received(buffer);
    ASSERT_TRUE(received) << received.error().text();
    EXPECT_EQ(received->body, body);
    EXPECT_EQ(received->carried.has_value(), c.count == 2);
    EXPECT_EQ(received->reply.has_value(), c.options.reply_port != 0);
    if (received->reply) {
      // The answer on that right.
      ASSERT_TRUE(send_response(*received->reply, Response(Response::Error{"x"})));
      const auto answer = mach::sim::last_sent_image();
      EXPECT_EQ(u32(answer, 0), 0x80000012u);
      EXPECT_EQ(u32(answer, 4), 44u);
      EXPECT_EQ(u32(answer, 12), 0u);
      // The encoded error is 9 bytes: one for the map, one plus five for the key Error, one plus
      // one for the text x.
      EXPECT_EQ(u32(answer, 40), 9u);
      auto got = receive_bounded(reply_port);
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->body, (std::vector<std::uint8_t>{0x81, 0xa5, 'E', 'r', 'r', 'o', 'r', 0xa1, 'x'}));
      // The answer was sent with no local port, so there is nothing to answer in turn.
      EXPECT_FALSE(got->reply);
    }
    // A carried right belongs to the receiver, which has to give it back; the reply right was used
    // up by the answer.
    if (received->carried) mach::mach_port_deallocate(mach::task_self, *received->carried);
  }
  destroy(reply_port);
  destroy(event_port);
}

// A message as a peer might build it, descriptors and all.
struct Raw {
  // The same bits as the request with a reply port in the framing test, so a case changes only the
  // part it is about.
  std::uint32_t bits = 0x80001513;
  std::int32_t id = 0;
  std::vector<std::uint8_t> descriptors;
  // Kept in step by add_ool and add_port, which append one descriptor per call.
  std::uint32_t count = 0;
  std::optional<std::uint32_t> count_override;
};

// The descriptor holds the address of the caller's bytes and no copy, so they have to outlive
// send_raw. Empty input gives a null address and size zero. Another type value keeps the 16-byte
// layout and changes only the kind.
void add_ool(Raw& m, const std::vector<std::uint8_t>& bytes, std::uint8_t type = mach::ool_descriptor) {
  mach::mach_msg_ool_descriptor_t d{};
  d.address = bytes.empty() ? 0 : reinterpret_cast<std::uintptr_t>(bytes.data());
  d.copy = 1;
  d.type = type;
  d.size = static_cast<std::uint32_t>(bytes.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(&d);
  m.descriptors.insert(m.descriptors.end(), p, p + sizeof d);
  ++m.count;
}
// Appends 12 bytes. The disposition decides which right the receiver gets from the named port, for
// example a send or a send-once right.
void add_port(Raw& m, mach_port_t name, std::uint8_t disposition) {
  mach::mach_msg_port_descriptor_t d{};
  d.name = name;
  d.disposition = disposition;
  d.type = mach::port_descriptor;
  const auto* p = reinterpret_cast<const std::uint8_t*>(&d);
  m.descriptors.insert(m.descriptors.end(), p, p + sizeof d);
  ++m.count;
}

// Builds the image by hand so that frames send_message would not make can be sent. One payload and
// one port give 28 + 16 + 12 = 56 bytes. A failed ASSERT here only leaves this helper; the calling
// test goes on.
void send_raw(mach_port_t dest, mach_port_t reply, const Raw& m) {
  std::vector<std::uint8_t> image(28 + m.descriptors.size());
  mach::mach_msg_header_t h{};
  h.msgh_bits = m.bits;
  h.msgh_size = static_cast<std::uint32_t>(image.size());
  h.msgh_remote_port = dest;
  h.msgh_local_port = reply;
  h.msgh_id = m.id;
  std::memcpy(image.data(), &h, sizeof h);
  const std::uint32_t count = m.count_override.value_or(m.count);
  std::memcpy(image.data() + 24, &count, 4);
  if (!m.descriptors.empty()) std::memcpy(image.data() + 28, m.descriptors.data(), m.descriptors.size());
  ASSERT_EQ(mach::mach_msg(reinterpret_cast<mach::mach_msg_header_t*>(image.data()), mach::send_msg, h.msgh_size, 0, 0,
                           0, 0),
            mach::kern_success);
}

// Sends one hand-built frame per case, then compares the layer's counts with those from before it.
// A refused frame must give back its reply right, its carried right and its memory just as an
// accepted one does.
TEST(ReceiveChecks, EveryFaultyFrameIsRefusedAndGivesBackWhatItBrought) {
  Service service;
  const std::vector<std::uint8_t> body = {0xa9, 'S', 'u', 'b', 's', 'c', 'r', 'i', 'b', 'e'};
  const std::vector<std::uint8_t> other = {1, 2, 3};
  struct Case {
    const char* what;
    std::function<void(Raw&, mach_port_t carried)> build;
    std::optional<std::string> error;  // none: accepted
    // These two fields are read for accepted frames only: whether the carried right reaches the
    // caller, and the length of the body.
    bool carried_kept = false;
    std::size_t body_size = 0;
  };
  const Case cases[] = {
      {"not complex", [](Raw& m, mach_port_t) { m.bits = 0x00001513; }, "malformed message: not a complex message"},
      {"first descriptor a port", [&](Raw& m, mach_port_t p) { add_port(m, p, mach::type_make_send); },
       "malformed message: the payload descriptor is not out of line"},
      {"first descriptor of another kind", [&](Raw& m, mach_port_t) { add_ool(m, body, 3); },
       "malformed message: unsupported descriptor kind"},
      {"three descriptors",
       [&](Raw& m, mach_port_t p) {
         // The first two descriptors would pass by themselves, so the third is what gets the frame
         // refused.
         add_ool(m, body);
         add_port(m, p, mach::type_make_send);
         add_ool(m, other);
       },
       "malformed message: unexpected descriptor count"},
      {"second descriptor out of line",
       [&](Raw& m, mach_port_t) {
         add_ool(m, body);
         add_ool(m, other);
       },
       "malformed message: the carried descriptor is not a port"},
      {"second descriptor of another kind",
       [&](Raw& m, mach_port_t) {
         add_ool(m, body);
         add_ool(m, other, 3);
       },
       "malformed message: unsupported descriptor kind"},
      {"no-senders id",
       [&](Raw& m, mach_port_t) {
         // The payload is well formed, so the id alone turns this message into the end of the
         // exchange; the next case does the same with its own id.
         m.id = 70;
         add_ool(m, body);
       },
       "the peer has exited"},
      {"send-once id",
       [&](Raw& m, mach_port_t) {
         m.id = 71;
         add_ool(m, body);
       },
       "the peer has exited"},
      {"carried send-once right",
       [&](Raw& m, mach_port_t p) {
         // The frame is accepted but the send-once right is not handed on. The count check at the
         // end shows that it was released and not lost. The body is 10 bytes, one for the length
         // and nine letters.
         add_ool(m, body);
         add_port(m, p, mach::type_make_send_once);
       },
       std::nullopt, false, 10},
      {"carried send right",
       [&](Raw& m, mach_port_t p) {
         add_ool(m, body);
         add_port(m, p, mach::type_make_send);
       },
       std::nullopt, true, 10},
      {"zero size", [&](Raw& m, mach_port_t) { add_ool(m, {}); }, std::nullopt, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The snapshot is taken only at rest; work still under way from the case before would shift
    // the counts.
    ASSERT_TRUE(mach::sim::settle(kSettle));
    const auto before = mach::sim::counts();
    const mach_port_t reply = new_port();
    // Made for all cases, also those that carry nothing, so that setup and clean-up stay the same.
    const mach_port_t carried = new_port();
    Raw m;
    c.build(m, carried);
    send_raw(service.client, reply, m);
    auto got = receive_bounded(service.port);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), *c.error);
      // The sender's exchange ends: its reply right was released.
      auto ended = receive_bounded(reply);
      ASSERT_FALSE(ended);
      // A send-once right that is dropped unused makes the kernel notify its port, and
      // receive_message reports that notification as this error.
      EXPECT_EQ(ended.error().text(), "the peer has exited");
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->body.size(), c.body_size);
      EXPECT_EQ(got->carried.has_value(), c.carried_kept);
      ASSERT_TRUE(got->reply);
      // Both rights of an accepted message now belong to the test, and each one left over would
      // show in the counts.
      mach::mach_port_deallocate(mach::task_self, *got->reply);
      if (got->carried) mach::mach_port_deallocate(mach::task_self, *got->carried);
    }
    destroy(reply);
    destroy(carried);
    ASSERT_TRUE(mach::sim::settle(kSettle));
    EXPECT_EQ(mach::sim::counts(), before);
  }
}

// The server and the client run on threads of their own, because transact blocks until the reply
// right is used or released. Both endings must also leave the counts as they were.
TEST(Transact, AnswerOrReleasedReplyRightEndsTheExchange) {
  Service service;
  struct Case {
    const char* what;
    bool answer;
  };
  for (const Case c : {Case{"answered", true}, Case{"released unanswered", false}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(mach::sim::settle(kSettle));
    const auto before = mach::sim::counts();
    auto server = std::async(std::launch::async, [&] {
      auto got = receive_bounded(service.port);
      ASSERT_TRUE(got);
      ASSERT_TRUE(got->reply);
      auto request = MessagePack::decode<Request>(got->body);
      ASSERT_TRUE(request);
      if (c.answer) {
        ASSERT_TRUE(send_response(*got->reply, Response(Response::Error{"no world"})));
      } else {
        // Releasing the right without an answer is what wakes the client; the exchange was given
        // no limit of its own.
        mach::mach_port_deallocate(mach::task_self, *got->reply);
      }
    });
    auto response = std::async(std::launch::async, [&] { return transact(service.client, Request(Request::WindowSet{})); });
    // Turns an exchange that never ends into a failure at this line before get() would block on
    // it.
    ASSERT_EQ(response.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The server's part has to be over too, or its last release could still be missing from the
    // counts below.
    server.get();
    auto r = response.get();
    if (c.answer) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, Response(Response::Error{"no world"}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "the peer has exited");
    }
    ASSERT_TRUE(mach::sim::settle(kSettle));
    EXPECT_EQ(mach::sim::counts(), before);
  }
}

TEST(TransportErrors, KernelResultsMapToTheirTexts) {
  // Several codes share one text on purpose of the mapping: 1101 and 1103 both mean a taken name,
  // and two codes mean that waiting was declined. A code without a text of its own is shown in
  // eight hex digits, so 5 becomes 0x00000005.
  const std::pair<kern_return_t, const char*> cases[] = {
      {1102, "no process is registered under that service name"},
      {1101, "another process already owns that service name"},
      {1103, "another process already owns that service name"},
      {0x10000003, "the peer has exited"},
      {0x10000004, "nothing is ready and waiting was declined"},
      {0x10004003, "nothing is ready and waiting was declined"},
      {0x10004004, "mach error 0x10004004"},
      {5, "mach error 0x00000005"},
      {0x1000000e, "malformed message: payload too large"},
  };
  for (auto [code, text] : cases) EXPECT_EQ(TransportError::from_kern(code).text(), text) << code;
}

TEST(Transport, TheLayerRefusesWhatItMust) {
  Service service;
  // A second owner of the name.
  mach_port_t second = new_port();
  // Registering needs a send right, so without this step the call below would not reach the
  // question of who owns the name.
  ASSERT_EQ(mach::mach_port_insert_right(mach::task_self, second, second, mach::type_make_send), mach::kern_success);
  EXPECT_EQ(mach::bootstrap_register(mach::bootstrap_port, service.name.c_str(), second), mach::bootstrap_service_active);
  mach::mach_port_deallocate(mach::task_self, second);
  destroy(second);
  // Nobody under a name.
  mach_port_t none = 0;
  EXPECT_EQ(mach::bootstrap_look_up(mach::bootstrap_port, "com.drovik.test.nobody", &none),
            mach::bootstrap_unknown_service);
  // A full queue refuses a zero time-out send at once.
  const std::vector<std::uint8_t> body = {0xc0};
  const SendOptions now{.reply_port = 0, .carried = 0, .timeout_ms = 0};
  std::optional<TransportError> refused;
  // Nobody receives meanwhile, so the queue fills up and a send is refused. The upper limit makes
  // a queue that never fills fail the test instead of looping forever.
  for (int i = 0; i < 100000 && !refused; ++i)
    if (auto sent = send_message(service.client, mach::type_copy_send, body, now); !sent) refused = sent.error();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind(), TransportError::Kind::WouldWait);
  // A receive into a buffer too small destroys the message.
  std::array<std::uint8_t, 40> small{};
  EXPECT_TRUE(mach::wait_port(service.port, 20000));
  EXPECT_EQ(mach::mach_msg(reinterpret_cast<mach::mach_msg_header_t*>(small.data()), mach::rcv_msg | mach::rcv_timeout,
                           0, small.size(), service.port, 0, 0),
            mach::rcv_too_large);
  // Injected faults surface as their results.
  mach::sim::inject_fault(mach::sim::Call::Send, mach::send_invalid_dest);
  auto sent = send_message(service.client, mach::type_copy_send, body, now);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "the peer has exited");
  // Takes the fault away again so that later sends and tests do not meet it.
  mach::sim::clear_faults();
}

TEST(Transport, TheServiceGoingAwayEndsAWaitingExchangeAndLaterSends) {
  Service service;
  auto response = std::async(std::launch::async, [&] { return transact(service.client, Request(Request::WindowSet{})); });
  // Waits until the request is queued, so the port goes while the client is waiting for an answer
  // and not before it has sent.
  ASSERT_TRUE(mach::wait_port(service.port, 20000));
  // The queued request goes with the port, and its reply right with it, which ends the client's
  // wait.
  destroy(service.port);
  ASSERT_EQ(response.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = response.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the peer has exited");
  // The client's side has to learn of the port's end first; the send after it must then fail with
  // the exit and not with a full queue.
  ASSERT_TRUE(mach::sim::settle(kSettle));
  auto sent = send_message(service.client, mach::type_copy_send, std::vector<std::uint8_t>{0xc0},
                           SendOptions{.reply_port = 0, .carried = 0, .timeout_ms = 0});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "the peer has exited");
}

TEST(Transport, NoSendersArrivesWhenTheLastSendRightGoes) {
  Service service;
  const mach_port_t events = new_port();
  // This message holds the only send right to the events port, since new_port makes none.
  ASSERT_TRUE(send_message(service.client, mach::type_copy_send, std::vector<std::uint8_t>{0xc0},
                           SendOptions{.reply_port = 0, .carried = events, .timeout_ms = 0}));
  mach_port_t previous = 0;
  // Asked for while the queued message still holds that send right, so the notice waits for its
  // release. It is sent to the events port itself, where the events would arrive too.
  ASSERT_EQ(mach::mach_port_request_notification(mach::task_self, events, mach::notify_no_senders_kind, 1, events,
                                                 mach::type_make_send_once, &previous),
            mach::kern_success);
  auto got = receive_bounded(service.port);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->carried);
  // The last send right goes here, and the notice arrives as an error because receive_message
  // reads its id as the peer's exit.
  mach::mach_port_deallocate(mach::task_self, *got->carried);
  auto note = receive_bounded(events);
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error().text(), "the peer has exited");
  destroy(events);
}

// A reply right that came as a plain send right is answered too, without waiting for room, and
// an exchange given a limit ends with WouldWait when no answer comes within it.
TEST(Transact, APlainSendReplyRightIsAnsweredAndALimitEndsAWaitForNone) {
  Service service;
  ASSERT_TRUE(mach::sim::settle(kSettle));
  const auto before = mach::sim::counts();
  {
    const mach_port_t reply = new_port();
    Raw m;
    // The reply port gives a plain send right here, where the default bits of Raw make a send-once
    // right.
    m.bits = mach::msgh_bits_complex | mach::msgh_bits(mach::type_copy_send, mach::type_make_send);
    const std::vector<std::uint8_t> body = {0xc0};
    add_ool(m, body);
    send_raw(service.client, reply, m);
    auto got = receive_bounded(service.port);
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_TRUE(got->reply);
    EXPECT_FALSE(got->reply_send_once);
    // The flag tells send_response which kind of right it holds. Nothing releases the right
    // afterwards, so the counts at the end also cover its being used up.
    ASSERT_TRUE(send_response(*got->reply, Response(Response::Error{"x"}), got->reply_send_once));
    auto answer = receive_bounded(reply);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(MessagePack::decode<Response>(answer->body), Response(Response::Error{"x"}));
    destroy(reply);
  }
  {
    const auto started = std::chrono::steady_clock::now();
    auto r = transact(service.client, Request(Request::WindowSet{}), 200);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), TransportError::Kind::WouldWait);
    // Checks that transact used its whole limit; no upper bound is set, as a busy machine may take
    // longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    // The request was delivered although the client gave up, so its reply right is now here and
    // has to be released before the counts are compared.
    auto got = receive_bounded(service.port);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->reply);
    mach::mach_port_deallocate(mach::task_self, *got->reply);
  }
  ASSERT_TRUE(mach::sim::settle(kSettle));
  EXPECT_EQ(mach::sim::counts(), before);
}

// A namespace folder that is refused says which folder and what is wrong with it.
TEST(Transport, ARefusedNamespaceFolderIsNamedWithItsFault) {
  test_support::use_private_mach_namespace();
  // Copied into a string, because the setenv calls below may invalidate the pointer getenv gave.
  const std::string kept = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path root = std::filesystem::path(kept) / "refused";
  const std::filesystem::path folder = root / "drovik-mach";
  const struct {
    const char* what;
    std::function<void()> prepare;
    std::string fault;
  } cases[] = {
      {"a symbolic link", [&] { std::filesystem::create_directory_symlink(kept, folder); }, "it is a symbolic link"},
      {"a plain file", [&] { std::ofstream(folder) << "x"; }, "it is not a folder"},
      {"open to everyone",
       [&] {
         // The mode is set in a separate step, because the umask may take bits away when a folder
         // is created.
         std::filesystem::create_directory(folder);
         std::filesystem::permissions(folder, std::filesystem::perms::all);
       },
       "its mode is 0777"},
      {"no runtime folder", [&] { std::filesystem::remove_all(root); }, "it cannot be created: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty root, and prepare then puts the faulty folder in place or, in
    // the last case, removes the root itself.
    std::filesystem::remove_all(root);
    std::filesystem::create_directory(root);
    c.prepare();
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    mach_port_t right = 0;
    const kern_return_t kr = mach::bootstrap_look_up(mach::bootstrap_port, "com.drovik.test.refused", &right);
    ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
    // Checked after the environment is back, so a failure here does not leave the refused folder
    // to later tests.
    ASSERT_EQ(kr, mach::bootstrap_not_privileged);
    // The variable points to the kept folder again by now, yet the text must name the refused one,
    // so the detail has to come from the look-up itself.
    const std::string text = TransportError::from_bootstrap(kr).text();
    EXPECT_NE(text.find("the IPC folder " + folder.string() + " is refused"), std::string::npos) << text;
    EXPECT_NE(text.find(c.fault), std::string::npos) << text;
  }
  std::filesystem::remove_all(root);
}

// A look-up only looks: where no owner ever made the namespace folder it finds no name (as a
// client without a daemon must), and it leaves the folder to the owner to make.
TEST(Transport, ALookUpWithoutANamespaceFolderFindsNoNameAndMakesNone) {
  test_support::use_private_mach_namespace();
  const std::string kept = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path root = std::filesystem::path(kept) / "unmade";
  std::filesystem::remove_all(root);
  std::filesystem::create_directory(root);
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  mach_port_t right = 0;
  const kern_return_t looked = mach::bootstrap_look_up(mach::bootstrap_port, "com.drovik.test.unmade", &right);
  // Noted before the registration below, which makes the folder and would hide whether the look-up
  // had done so.
  const bool made_by_look_up = std::filesystem::exists(root / "drovik-mach");
  mach_port_t port = new_port();
  ASSERT_EQ(mach::mach_port_insert_right(mach::task_self, port, port, mach::type_make_send), mach::kern_success);
  const kern_return_t registered = mach::bootstrap_register(mach::bootstrap_port, "com.drovik.test.unmade", port);
  const kern_return_t found = mach::bootstrap_look_up(mach::bootstrap_port, "com.drovik.test.unmade", &right);
  ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  // The results are compared only now, with the environment restored. The same name is unknown
  // before the registration and found after it.
  EXPECT_EQ(looked, mach::bootstrap_unknown_service);
  EXPECT_FALSE(made_by_look_up);
  EXPECT_EQ(registered, mach::kern_success);
  EXPECT_EQ(found, mach::kern_success);
  // The folder the owner made is open to its owner alone, mode 0700.
  EXPECT_EQ(std::filesystem::status(root / "drovik-mach").permissions(), std::filesystem::perms::owner_all);
  // The second look-up gave this right; the next two lines give up the test's own send right and
  // then the port.
  mach::mach_port_deallocate(mach::task_self, right);
  mach::mach_port_deallocate(mach::task_self, port);
  mach::mach_port_mod_refs(mach::task_self, port, mach::right_receive, -1);
  // Lets the layer finish with the port before its namespace folder is removed.
  mach::sim::settle(kSettle);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace drovik::types::wire::transport_thread_test
