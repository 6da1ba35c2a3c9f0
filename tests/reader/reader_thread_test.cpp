// The IPC reader one turn at a time: what each message becomes in the world, what its client
// hears back, what the log says, and that every right a message brought is given back. Then the
// claim of the service name, launched or not, against the name service's faults.

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "events/sender.h"
#include "log/filter.h"
#include "log/setup.h"
#include "macos/mach.h"
#include "macos/sim/mach_hooks.h"
#include "reader/reader.h"
#include "support/bounded_wait.h"
#include "support/mach_namespace.h"
#include "transport/transport.h"
#include "types/argv/argv.h"
#include "types/state_event.h"
#include "util/channel.h"
#include "util/debug.h"

namespace drovik::macos::mach::sim {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// Counts. With it a failed comparison of counts shows how many rights and regions there were
// instead of raw bytes.
inline void PrintTo(const Counts& c, std::ostream* os) { *os << c.rights << " rights, " << c.regions << " regions"; }
}  // namespace drovik::macos::mach::sim

namespace drovik::reader::reader_thread_test {
namespace {

namespace mach = macos::mach;
namespace wire = types::wire;
namespace ss = types::script_state;

// One generous bound for the waits in these tests. A wait ends as soon as its condition holds, so
// the full time is spent only when something is about to fail.
constexpr std::int64_t kBound = 20000;

// Makes a port with a receive right and no send right; senders get theirs made from it when a
// message goes out. The caller owns the port and gives it back with destroy(). On failure the test
// is marked failed and the null port is returned.
mach_port_t new_port() {
  mach_port_t p = mach::port_null;
  EXPECT_EQ(mach::mach_port_allocate(mach::task_self, mach::right_receive, &p), mach::kern_success);
  return p;
}
// Taking away the one receive reference destroys the port: queued messages are discarded with the
// rights they carry, and send rights held elsewhere become dead names.
void destroy(mach_port_t p) { mach::mach_port_mod_refs(mach::task_self, p, mach::right_receive, -1); }

// The next message on a port of the client's, within the test's bound.
wire::TransportResult<wire::Received> receive(mach_port_t port) {
  // A timeout gets a text of its own, so a test expecting "the peer has exited" fails if nothing
  // came at all. The wait comes first so that a missing message cannot hang the test.
  if (!mach::wait_port(port, kBound)) return std::unexpected(wire::TransportError::system("nothing arrived in time"));
  return wire::receive_message(port);
}

// A failed encoding marks the test failed and yields an empty body instead of reading a missing
// value.
std::vector<std::uint8_t> encode(const auto& value) {
  auto body = wire::MessagePack::encode(value);
  EXPECT_TRUE(body);
  return body ? *body : std::vector<std::uint8_t>{};
}

// The claimed service name and a client's send right to it.
struct Service {
  std::string name = test_support::unique_service_name("reader");
  mach_port_t port = mach::port_null;
  mach_port_t client = mach::port_null;

  // Claims the name without starting a reader, so the test decides when a message is taken off the
  // port. EXPECT is used because ASSERT returns from the function, which a constructor does not
  // allow.
  Service() {
    auto claimed = CommandReader::claim(name);
    EXPECT_TRUE(claimed) << claimed.error().text();
    if (claimed) port = *claimed;
    EXPECT_EQ(mach::bootstrap_look_up(mach::bootstrap_port, name.c_str(), &client), mach::kern_success);
  }
  // Gives back both rights and then lets the simulation settle, so that cleanup still under way
  // does not disturb the counts of a later test.
  ~Service() {
    mach::mach_port_deallocate(mach::task_self, client);
    destroy(port);
    mach::sim::settle(kBound);
  }
};

// How a client puts its message on the service port: with its reply port and the port it
// carries (none where the case has them off).
using Post = std::function<void(mach_port_t service, mach_port_t reply, mach_port_t carried)>;

// The request is encoded once, when the row is built, and the bytes are kept in the closure. The
// service right is copied, not moved, so the client's send right survives and serves the following
// rows.
Post request(wire::Request r) {
  return [body = encode(r)](mach_port_t service, mach_port_t reply, mach_port_t carried) {
    ASSERT_TRUE(wire::send_message(service, mach::type_copy_send, body,
                                   wire::SendOptions{.reply_port = reply, .carried = carried, .timeout_ms = 0}));
  };
}

// Sends a body as given, without encoding it, so that a row can post bytes that are no request.
// The table uses the single byte 0xc1, which MessagePack never assigns.
Post bytes(std::vector<std::uint8_t> body) {
  return [body = std::move(body)](mach_port_t service, mach_port_t reply, mach_port_t carried) {
    ASSERT_TRUE(wire::send_message(service, mach::type_copy_send, body,
                                   wire::SendOptions{.reply_port = reply, .carried = carried, .timeout_ms = 0}));
  };
}

// A request whose reply right is made as a plain send right instead of a send-once right.
Post with_plain_send_reply(wire::Request r) {
  // The message is put together by hand because the reply right's kind is fixed in the header
  // bits. The carried port is ignored.
  return [body = encode(r)](mach_port_t service, mach_port_t reply, mach_port_t) {
    // The order of the members is the layout Mach expects of a complex message: header, descriptor
    // count, then the descriptors. The zeroed start leaves the fields not set below at 0.
    struct {
      mach::mach_msg_header_t header;
      mach::mach_msg_body_t body;
      mach::mach_msg_ool_descriptor_t payload;
    } m{};
    // The complex bit tells the receiver that descriptors follow, here the one out-of-line
    // payload. make_send in the local position is what sets this message apart from an ordinary
    // request, whose reply right can be used once.
    m.header.msgh_bits = mach::msgh_bits_complex | mach::msgh_bits(mach::type_copy_send, mach::type_make_send);
    m.header.msgh_size = sizeof m;
    m.header.msgh_remote_port = service;
    m.header.msgh_local_port = reply;
    m.body.msgh_descriptor_count = 1;
    m.payload.address = reinterpret_cast<std::uintptr_t>(body.data());
    m.payload.size = static_cast<std::uint32_t>(body.size());
    // A virtual copy leaves the bytes with the sender, so the closure still owns its body after
    // the send.
    m.payload.copy = mach::virtual_copy;
    m.payload.type = mach::ool_descriptor;
    ASSERT_EQ(mach::mach_msg(&m.header, mach::send_msg, sizeof m, 0, mach::port_null, 0, mach::port_null),
              mach::kern_success);
  };
}

// A request written inline, as a peer that ignores the framing might: too large for the buffer.
Post inline_frame() {
  // The complex bit is not set, so the 200 bytes travel inside the message itself. The reader's
  // receive must fail, yet the reply right that came with the frame has to be released: the table
  // expects both the log line and PeerGone for it.
  return [](mach_port_t service, mach_port_t reply, mach_port_t) {
    std::vector<std::uint8_t> image(sizeof(mach::mach_msg_header_t) + 200, 0xc0);
    // The header is filled in as a proper object and then copied over the start of the byte
    // buffer, which avoids writing header fields through a byte pointer.
    mach::mach_msg_header_t h{};
    h.msgh_bits = mach::msgh_bits(mach::type_copy_send, mach::type_make_send_once);
    h.msgh_size = static_cast<std::uint32_t>(image.size());
    h.msgh_remote_port = service;
    h.msgh_local_port = reply;
    std::memcpy(image.data(), &h, sizeof h);
    ASSERT_EQ(mach::mach_msg(reinterpret_cast<mach::mach_msg_header_t*>(image.data()), mach::send_msg, h.msgh_size,
                             0, mach::port_null, 0, mach::port_null),
              mach::kern_success);
  };
}

// What reached the world, by variant and the data that came from the message.
std::string describe(const events::Event& e) {
  // Commands, queries and script state requests are shown with their data, so a row also checks
  // that the content survived the trip. Other events give only their name, such as
  // "StateSubscribe".
  if (const auto* c = e.get_if<events::Event::Command>()) return fmt::format("Command({})", util::debug_string(c->command));
  if (const auto* q = e.get_if<events::Event::StateQuery>()) return fmt::format("StateQuery({})", util::debug_string(q->kind));
  if (const auto* s = e.get_if<events::Event::ScriptState>())
    return fmt::format("ScriptState({})", util::debug_string(s->request));
  return std::string(e.name());
}

// An answer with a text of its own, so that finding it at the client proves it came from the
// test's world. One value will do for every kind of query, as the reply channels take the same
// response type.
const wire::Response kAnswer(wire::Response::Error{"from the world"});
const types::state::StateEvent kPushed(types::state::StateEvent::DisplayChanged{3});

// What the far end of the event channel does in a row. Answers and DropsReply both take the event;
// they differ in whether the reply channel is used before the event is destroyed.
enum class World : std::uint8_t {
  Answers,     // answers on the reply channel, or pushes one event to a subscriber
  DropsReply,  // lets the reply channel go unanswered
  Stopped,     // gone before the message arrives: the event channel is closed
};
// What the client learns on its reply port or on the port it carried.
enum class Hears : std::uint8_t {
  // Also the value left in the row where the client destroys its reply port early, since there is
  // then no port to listen on.
  Nothing,   // the port was not sent
  Answer,    // the world's answer, or the pushed event and then the end of the subscription
  PeerGone,  // the right the daemon held was released
};

// Each row posts one message, runs one turn of the reader and follows the result outwards: the
// event in the world, the client's reply port, the port it carried, the log and finally the count
// of rights. The service port is shared by all rows, so a row must take its message off the port
// and leave nothing behind for the next.
TEST(Reader, EachMessageReachesTheWorldOrTheLogAndEveryRightComesBack) {
  Service service;
  const types::commands::Command east = *types::argv::parse_command(std::vector<std::string>{"window", "focus", "east"});
  const ss::ScriptStateRequest get(ss::ScriptStateRequest::Get{"k"});
  // The defaults describe the plainest case: no ports, a world that answers, no event, no log line
  // and nothing heard. A row may stop after the last field in which it differs.
  struct Case {
    const char* what;
    Post post;
    bool with_reply = false;
    bool with_carried = false;
    World world = World::Answers;
    bool client_leaves_first = false;
    const char* event = "";  // what the world receives; empty: nothing
    const char* log = "";    // the one warning or error line; empty: none
    Hears reply = Hears::Nothing;
    Hears carried = Hears::Nothing;
  };
  // A port that came with a request it does not belong to is still released. The query carrying a
  // port, for example, is answered on its reply right, and the carried port only learns that its
  // sender is gone.
  const Case cases[] = {
      {"a command", request(wire::Request::Command{east}), false, false, World::Answers, false,
       "Command(Window(Focus(East)))"},
      {"a command with a reply right", request(wire::Request::Command{east}), true, false, World::Answers, false,
       "Command(Window(Focus(East)))", "", Hears::PeerGone},
      {"a query", request(wire::Request::Query{types::state::StateQueryKind::Active}), true, false, World::Answers,
       false, "StateQuery(Active)", "", Hears::Answer},
      {"a query whose reply right is a plain send right",
       with_plain_send_reply(wire::Request::Query{types::state::StateQueryKind::Active}), true, false, World::Answers,
       false, "StateQuery(Active)", "", Hears::Answer},
      {"a query without a reply right", request(wire::Request::Query{types::state::StateQueryKind::State}), false,
       false, World::Answers, false, "", "state query arrived without a reply channel"},
      {"a query carrying a port", request(wire::Request::Query{types::state::StateQueryKind::State}), true, true,
       World::Answers, false, "StateQuery(State)", "", Hears::Answer, Hears::PeerGone},
      {"a window set query", request(wire::Request::WindowSet{}), true, false, World::Answers, false, "WindowSetQuery",
       "", Hears::Answer},
      {"a window set query without a reply right", request(wire::Request::WindowSet{}), false, false, World::Answers,
       false, "", "window set query arrived without a reply channel"},
      {"window set edits", request(wire::Request::WindowSetApply{}), false, false, World::Answers, false,
       "Command(Layout([]))"},
      {"a script state request", request(wire::Request::ScriptState{get}), true, false, World::Answers, false,
       "ScriptState(Get { key: \"k\" })", "", Hears::Answer},
      {"a script state request without a reply right", request(wire::Request::ScriptState{get}), false, false,
       World::Answers, false, "", "script state request arrived without a reply channel"},
      {"a subscribe", request(wire::Request::Subscribe{}), false, true, World::Answers, false, "StateSubscribe", "",
       Hears::Nothing, Hears::Answer},
      {"a subscribe with a reply right", request(wire::Request::Subscribe{}), true, true, World::Answers, false,
       "StateSubscribe", "", Hears::PeerGone, Hears::Answer},
      {"a subscribe without a port", request(wire::Request::Subscribe{}), true, false, World::Answers, false, "",
       "subscribe request carried no event channel", Hears::PeerGone},
      {"an undecodable payload", bytes({0xc1}), true, true, World::Answers, false, "",
       "reading request: the message did not decode as the expected type", Hears::PeerGone, Hears::PeerGone},
      {"a frame over the receive size", inline_frame(), true, false, World::Answers, false, "",
       "reading request: mach error 0x10004004", Hears::PeerGone},
      {"the world drops the reply channel", request(wire::Request::Query{types::state::StateQueryKind::State}), true,
       false, World::DropsReply, false, "StateQuery(State)",
       "waiting for state query response: receiving from an empty and closed channel", Hears::PeerGone},
      {"the client leaves before the answer", request(wire::Request::Query{types::state::StateQueryKind::State}),
       true, false, World::Answers, true, "StateQuery(State)", "answering state query: the peer has exited"},
      {"a command after the world stopped", request(wire::Request::Command{east}), true, false, World::Stopped, false,
       "", "sending event: sending on a closed channel", Hears::PeerGone},
      {"a query after the world stopped", request(wire::Request::Query{types::state::StateQueryKind::State}), true,
       false, World::Stopped, false, "", "sending state query: sending on a closed channel", Hears::PeerGone},
      {"a subscribe after the world stopped", request(wire::Request::Subscribe{}), false, true, World::Stopped, false,
       "", "sending event: sending on a closed channel", Hears::Nothing, Hears::PeerGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleanup from the row before must be finished before counting; otherwise a late release would
    // make the two counts differ.
    ASSERT_TRUE(mach::sim::settle(kBound));
    const auto before = mach::sim::counts();
    // Captures warnings and errors only, so an empty text means that nothing went wrong in the
    // reader's eyes.
    log::Capture capture(*log::Filter::parse("warn"));
    auto [tx, rx] = util::channel<events::Event>();
    // A fresh reader is built on the shared port for each row. It is not started; the test calls
    // turn() on its own thread.
    CommandReader reader(events::EventSender{std::move(tx), std::make_shared<platform::EventLoopWaker>()},
                         service.port);
    // Held in an optional so that the receiving end can be destroyed before the message is posted.
    // That closes the channel, which is what a stopped world looks like to the reader.
    std::optional<events::EventReceiver> world(std::move(rx));
    if (c.world == World::Stopped) world.reset();

    const mach_port_t reply = c.with_reply ? new_port() : mach::port_null;
    const mach_port_t carried = c.with_carried ? new_port() : mach::port_null;
    if (carried != mach::port_null) {
      // The subscriber's way of learning that the daemon let go of its port.
      mach_port_t previous = mach::port_null;
      // Asks for a message on the carried port itself once its last send right is gone. No send
      // right exists yet; the sync value of 1 makes the request wait until one has been made and
      // released, instead of firing at once.
      ASSERT_EQ(mach::mach_port_request_notification(mach::task_self, carried, mach::notify_no_senders_kind, 1,
                                                     carried, mach::type_make_send_once, &previous),
                mach::kern_success);
    }
    // An ASSERT that fails inside the closure returns only from the closure. The wait on the next
    // line is what ends the test when nothing was sent.
    c.post(service.client, reply, carried);
    ASSERT_TRUE(mach::wait_port(service.port, kBound)) << "the message never arrived";
    // One turn handles one message on this thread, so its event is already in the channel when the
    // call returns. The turn cannot wait for the world's answer, because that answer is given
    // further down on the same thread.
    reader.turn();

    std::optional<events::Event> event;
    if (world) {
      if (auto e = world->try_recv()) event = std::move(*e);
      EXPECT_FALSE(world->try_recv()) << "one message, one event at most";
    }
    // No event is compared as the empty string, which is how a row says that nothing may reach the
    // world.
    EXPECT_EQ(event ? describe(*event) : "", c.event);
    if (c.client_leaves_first) {
      // The port dies before the answer is given, and settling makes sure of it, so the reader's
      // attempt to answer is certain to fail.
      destroy(reply);
      ASSERT_TRUE(mach::sim::settle(kBound));
    }
    // A world that drops the reply skips this block and goes straight to the destruction of the
    // event.
    if (event && c.world == World::Answers) {
      if (auto* q = event->get_if<events::Event::StateQuery>()) {
        EXPECT_TRUE(q->respond_to.try_send(kAnswer));
      } else if (auto* w = event->get_if<events::Event::WindowSetQuery>()) {
        EXPECT_TRUE(w->respond_to.try_send(kAnswer));
      } else if (auto* r = event->get_if<events::Event::ScriptState>()) {
        EXPECT_TRUE(r->respond_to.try_send(kAnswer));
      } else if (auto* s = event->get_if<events::Event::StateSubscribe>()) {
        EXPECT_EQ(s->subscriber->push(encode(kPushed), 0).outcome, events::Subscriber::Outcome::Sent);
      }
    }
    // Destroying the event closes an unused reply channel and lets go of the subscriber. Both must
    // happen before the client listens below: otherwise a dropped query would not be noticed and a
    // subscription would not end.
    event.reset();

    // A reply right released without an answer still produces a message on this port, which
    // receive() reports as the peer having exited. PeerGone is therefore something the client
    // hears, not a timeout.
    if (reply != mach::port_null && !c.client_leaves_first) {
      auto heard = receive(reply);
      if (c.reply == Hears::Answer) {
        ASSERT_TRUE(heard) << heard.error().text();
        EXPECT_EQ(wire::MessagePack::decode<wire::Response>(heard->body), kAnswer);
      } else {
        ASSERT_FALSE(heard) << "an answer where none belongs";
        EXPECT_EQ(heard.error().text(), "the peer has exited");
      }
    }
    // A subscriber hears two things in order: the pushed event, then the end. Where the port was
    // refused or not wanted, the end comes first, so the second receive is shared by both cases.
    if (carried != mach::port_null) {
      if (c.carried == Hears::Answer) {
        auto pushed = receive(carried);
        ASSERT_TRUE(pushed) << pushed.error().text();
        EXPECT_EQ(pushed->body, encode(kPushed));
      }
      auto ended = receive(carried);
      ASSERT_FALSE(ended);
      EXPECT_EQ(ended.error().text(), "the peer has exited");
    }

    if (*c.log != '\0') {
      // The line may be written after turn() has returned, since a failed answer is noticed only
      // once the world has acted. The wait is for a newline, so the text read next holds a
      // complete line.
      EXPECT_TRUE(test_support::wait_until([&] { return capture.text().find('\n') != std::string::npos; },
                                           [&] { return "no log line"; }));
    }
    const std::string text = capture.text();
    if (*c.log == '\0') {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_NE(text.find(c.log), std::string::npos) << text;
      // The count of newlines shows that the failure was reported once and that no other warning
      // came with it.
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }

    // In the row where the client left first the port has already been destroyed, and giving it
    // back twice would be an error.
    if (reply != mach::port_null && !c.client_leaves_first) destroy(reply);
    if (carried != mach::port_null) destroy(carried);
    ASSERT_TRUE(mach::sim::settle(kBound));
    // The reader is still alive here and the count was taken before it was built, so neither the
    // message nor the reader itself may have added a right or a region.
    EXPECT_EQ(mach::sim::counts(), before);
  }
}

// A claim first tries to check in and registers the name only when there is nothing to check in.
// The rows steer it down each path with injected faults, and both kinds of outcome must end with
// the rights counted at the start.
TEST(Claim, TheNameIsCheckedInOrRegisteredAndEveryRefusalLeavesNothingBehind) {
  struct Case {
    const char* what;
    std::function<void(const std::string& name)> arrange;
    const char* error;  // empty: claimed
    bool nul_in_name = false;
  };
  const Case cases[] = {
      {"registered by the daemon itself", [](const std::string&) {}, ""},
      // Launched by the service manager the right is handed over: registering is never tried.
      {"checked in as a launched job",
       [](const std::string& name) {
         mach::sim::prepare_check_in(name);
         // Works as a trap: a claim that went on to register would run into this fault and fail
         // the row.
         mach::sim::inject_fault(mach::sim::Call::BootstrapRegister, mach::bootstrap_not_privileged);
       },
       ""},
      {"check-in refused",
       [](const std::string&) {
         // A refusal is not the same as having nothing to check in. If the claim fell back to
         // registering, that would succeed here, and the row would miss its error.
         mach::sim::inject_fault(mach::sim::Call::BootstrapCheckIn, mach::bootstrap_not_privileged);
       },
       // The name service's own words for it; a refused folder names itself (the transport's tests).
       "Permission denied"},
      {"registration refused",
       [](const std::string&) {
         mach::sim::inject_fault(mach::sim::Call::BootstrapRegister, mach::bootstrap_name_in_use);
       },
       "another process already owns that service name"},
      {"a name with a NUL", [](const std::string&) {}, "the service name contains an interior NUL", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = test_support::unique_service_name("claim");
    // The NUL goes in after the fourth character. The string keeps its full length, while a C
    // function would stop at the NUL and see a shorter, valid name, so the claim has to look for
    // it before calling one.
    if (c.nul_in_name) name.insert(name.begin() + 4, '\0');
    ASSERT_TRUE(mach::sim::settle(kBound));
    const auto before = mach::sim::counts();
    // Runs after the count, so whatever it prepares must be gone as well by the time the counts
    // are compared.
    c.arrange(name);
    auto claimed = CommandReader::claim(name);
    // The trap in the launched row is never sprung and would otherwise still be set when the name
    // is claimed a second time below, giving the wrong error.
    mach::sim::clear_faults();
    if (*c.error != '\0') {
      ASSERT_FALSE(claimed);
      EXPECT_EQ(claimed.error().text(), c.error);
      // Compared at once, without settling: a refused claim has to give back its port before it
      // returns.
      EXPECT_EQ(mach::sim::counts(), before);
      continue;
    }
    ASSERT_TRUE(claimed) << claimed.error().text();
    // The claimed right serves the name, and a second claim of it is refused.
    mach_port_t client = mach::port_null;
    ASSERT_EQ(mach::bootstrap_look_up(mach::bootstrap_port, name.c_str(), &client), mach::kern_success);
    // A small request without ports goes through the looked-up right. Its arrival on the claimed
    // port shows that the name leads there and not merely that some port was returned.
    request(wire::Request::WindowSet{})(client, mach::port_null, mach::port_null);
    auto got = receive(*claimed);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(wire::MessagePack::decode<wire::Request>(got->body), wire::Request(wire::Request::WindowSet{}));
    // The first claim is still held, and no fault is set any more, so this refusal comes from the
    // name service itself.
    auto second = CommandReader::claim(name);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "another process already owns that service name");
    // The client's send right and the claimed receive right are the two things the test holds;
    // with both returned the count must be back where it began.
    mach::mach_port_deallocate(mach::task_self, client);
    destroy(*claimed);
    ASSERT_TRUE(mach::sim::settle(kBound));
    EXPECT_EQ(mach::sim::counts(), before);
  }
}

// A failed start says why; only a name taken by another process is blamed on another instance.
TEST(Claim, AFailedStartSaysWhyInTheLogAndInItsError) {
  // Each row has two texts because the log and the returned error differ. With the name taken, the
  // log suggests another running instance, while the error keeps the name service's reason; for
  // another failure both carry the same Mach error.
  const struct {
    const char* what;
    mach::kern_return_t fault;
    const char* log;
    const char* error;
  } cases[] = {
      {"the name is taken", mach::bootstrap_name_in_use,
       "can not register a Mach port - maybe another Drovik instance is already running?",
       "Generic error: another process already owns that service name"},
      {"another failure", mach::kern_failure, "can not register a Mach port: mach error 0x00000005",
       "Generic error: mach error 0x00000005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = test_support::unique_service_name("start");
    // A fresh name was never prepared for check-in, so the claim goes on to register and meets the
    // fault there.
    mach::sim::inject_fault(mach::sim::Call::BootstrapRegister, c.fault);
    log::Capture capture(*log::Filter::parse("warn"));
    auto [tx, rx] = util::channel<events::Event>();
    auto started =
        CommandReader::start(events::EventSender{std::move(tx), std::make_shared<platform::EventLoopWaker>()}, name);
    // Cleared before the first ASSERT, so that leaving the test early does not pass the fault on
    // to another test.
    mach::sim::clear_faults();
    ASSERT_FALSE(started);
    EXPECT_EQ(fmt::format("{}", started.error()), c.error);
    const std::string text = capture.text();
    EXPECT_NE(text.find(c.log), std::string::npos) << text;
    // A start that fails must log its reason once, not again at each level it passes through.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

}  // namespace
}  // namespace drovik::reader::reader_thread_test
