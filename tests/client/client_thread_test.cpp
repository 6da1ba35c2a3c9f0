// Each client command against the real IPC reader, whose events a stand-in world takes from the
// event channel and answers (or does not).

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/client.h"
#include "events/sender.h"
#include "log/filter.h"
#include "log/setup.h"
#include "macos/mach.h"
#include "macos/sim/mach_hooks.h"
#include "reader/reader.h"
#include "support/mach_namespace.h"
#include "types/state_event.h"
#include "util/channel.h"

namespace drovik::client::client_thread_test {
namespace {

namespace wire = types::wire;
namespace ss = types::script_state;
using types::state::StateQueryKind;

// A daemon's reader on a fresh name, and a world that hands each event to `serve`.
class Daemon {
 public:
  // Publishes a fresh service name, starts the reader on it and runs `serve` on a separate thread
  // for each event until Exit arrives or the channel yields nothing. Whatever `serve` captures by
  // reference must outlive the daemon, so tests declare such locals before it.
  explicit Daemon(std::function<void(events::Event&)> serve) {
    const std::string name = test_support::unique_service_name("client");
    ::setenv("DROVIK_MACH_SERVICE", name.c_str(), 1);
    auto [tx, rx] = util::channel<events::Event>();
    events::EventSender sender{std::move(tx), std::make_shared<platform::EventLoopWaker>()};
    EXPECT_TRUE(reader::CommandReader::start(sender, name));
    world_ = std::thread([rx = std::move(rx), serve = std::move(serve)]() mutable {
      for (;;) {
        auto event = rx.recv();
        if (!event || event->is<events::Event::Exit>()) return;
        serve(*event);
      }
    });
    // The reader was given the sender as an lvalue, so this one is still usable and is kept for
    // the destructor to send Exit.
    stop_ = std::move(sender);
  }
  // Exit has to go out before the join: the thread sits in recv and would otherwise keep the join
  // waiting.
  ~Daemon() {
    if (stop_) (void)stop_->send(events::Event::Exit{});
    world_.join();
  }

 private:
  std::thread world_;
  std::optional<events::EventSender> stop_;
};

// Runs a client call on its own thread and returns its result, allowing it twenty seconds.
template <class F>
auto bounded(F f) {
  auto result = std::async(std::launch::async, std::move(f));
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the client did not end";
    // A future from std::async blocks in its destructor until the task ends, so returning after
    // the timeout would hang the test run; aborting is the way out.
    std::abort();
  }
  return result.get();
}

// The daemon scripts its answers: a state query gets the prepared state, a Get gets 1, and any
// other script request gets a conflict holding 5, whatever was asked to be written.
TEST(Client, AnswersArePrintedAsSortedCompactLines) {
  types::state::ActiveState active;
  active.display_id = 1;
  active.focused_window_title = "Mail";
  Daemon daemon([&](events::Event& e) {
    if (auto* q = e.get_if<events::Event::StateQuery>()) {
      (void)q->respond_to.try_send(wire::Response(wire::Response::Query{types::state::QueryPayload::Active{active}}));
    } else if (auto* s = e.get_if<events::Event::ScriptState>()) {
      if (std::holds_alternative<ss::ScriptStateRequest::Get>(s->request.value)) {
        (void)s->respond_to.try_send(wire::Response(wire::Response::ScriptState{
            ss::ScriptStateResponse(ss::ScriptStateResponse::Value{ss::ScriptValue::from(nlohmann::json(1))})}));
      } else {
        (void)s->respond_to.try_send(wire::Response(wire::Response::ScriptState{ss::ScriptStateResponse(
            ss::ScriptStateResponse::Write{ss::WriteOutcome::Conflict{ss::ScriptValue::from(nlohmann::json(5))}})}));
      }
    }
  });
  auto line = bounded([] { return query(StateQueryKind::Active); });
  ASSERT_TRUE(line) << line.error().text();
  // Keys come out in alphabetical order without spaces, and fields left unset above are printed as
  // null rather than omitted.
  EXPECT_EQ(*line,
            R"({"display_id":1,"focused_app_name":null,"focused_bundle_id":null,"focused_window_id":null,)"
            R"("focused_window_title":"Mail","native_workspace_id":null,"virtual_workspace_number":null})");
  auto value = bounded([] { return script_state(ss::ScriptStateRequest(ss::ScriptStateRequest::Get{"k"})); });
  ASSERT_TRUE(value) << value.error().text();
  EXPECT_EQ(*value, R"({"value":1})");
  auto conflict = bounded([] {
    return script_state(ss::ScriptStateRequest(ss::ScriptStateRequest::Write{
        ss::ScriptStateWrite{"k", std::nullopt, ss::Expected::Exactly{std::nullopt}}}));
  });
  ASSERT_TRUE(conflict) << conflict.error().text();
  // The outcome prints the found value in its tagged form, as the store protocol writes it.
  EXPECT_EQ(*conflict, R"({"current":{"Int":5},"outcome":"conflict"})");
}

TEST(Client, RequestsWithoutAnAnswerEndTheClientsWait) {
  std::promise<types::commands::Command> command;
  Daemon daemon([&](events::Event& e) {
    // A promise takes one value only and a second set_value would throw on the daemon's thread, so
    // this test sends a single command.
    if (auto* c = e.get_if<events::Event::Command>()) command.set_value(c->command);
    // A query's reply channel is dropped unanswered.
  });
  log::Capture capture(*log::Filter::parse("warn"));
  auto sent = bounded([] { return send_command({"window", "focus", "east"}); });
  ASSERT_TRUE(sent) << sent.error().text();
  auto got = command.get_future();
  // The command is handled on the daemon's thread, so the send returning does not mean it has
  // arrived; the future also works if the value was set before get_future was called.
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(util::debug_string(got.get()), "Window(Focus(East))");
  auto line = bounded([] { return query(StateQueryKind::State); });
  // The handler ignores the query, so its event is destroyed at the end of that loop pass along
  // with the reply channel. The client sees this as an exited peer, while the log names the closed
  // channel.
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().text(), "the peer has exited");
  EXPECT_NE(capture.text().find("waiting for state query response: receiving from an empty and closed channel"),
            std::string::npos)
      << capture.text();
}

// The daemon hands the subscriber out through a promise, the test pushes one event through it and
// then lets it go, which must make the blocked subscribe call return.
TEST(Client, SubscriptionPrintsFlatLinesAndEndsWhenTheHandleGoes) {
  std::promise<std::shared_ptr<events::Subscriber>> handle;
  Daemon daemon([&](events::Event& e) {
    if (auto* s = e.get_if<events::Event::StateSubscribe>()) handle.set_value(s->subscriber);
  });
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* out = ::fdopen(fds[1], "w");
  // subscribe does not return while the subscription lives, so it runs on another thread while
  // this one drives the daemon's side.
  auto ended = std::async(std::launch::async, [&] { return subscribe(out); });
  auto got = handle.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  {
    // Taking the value out of the future moves the pointer here, and the daemon's event is dropped
    // after its handler, so the end of this block releases the handle and ends the subscription.
    auto subscriber = got.get();
    auto body = wire::MessagePack::encode(types::state::StateEvent(types::state::StateEvent::DisplayChanged{3}));
    ASSERT_TRUE(body);
    EXPECT_EQ(subscriber->push(*body, 0).outcome, events::Subscriber::Outcome::Sent);
  }
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  // Closing the stream flushes what is buffered and closes the pipe's write end, so the read below
  // gets the text or end of file instead of blocking.
  std::fclose(out);
  std::string text(256, '\0');
  // One read suffices because the expected line is far shorter than 256 bytes; the string is then
  // cut to the number of bytes received.
  text.resize(static_cast<std::size_t>(::read(fds[0], text.data(), text.size())));
  ::close(fds[0]);
  // The event's name and its field share one flat object, so DisplayChanged{3} becomes display_id
  // 3 beside event display_changed, ended by a newline.
  EXPECT_EQ(text, "{\"display_id\":3,\"event\":\"display_changed\"}\n");
}

// No daemon is started here, and the variable is pointed at a fresh name so that one left by an
// earlier test is not looked up.
TEST(Client, BadArgumentsAndAMissingDaemonFailBeforeAnyExchange) {
  ::setenv("DROVIK_MACH_SERVICE", test_support::unique_service_name("nobody").c_str(), 1);
  struct Case {
    const char* what;
    std::function<Result<void>()> run;
    // The exact formatted error, or empty where only the kind and the start of the text are
    // checked.
    std::string error;
  };
  const Case cases[] = {
      {"send-cmd without words", [] { return send_command({}); }, "Generic error: unhandled command '[]'"},
      {"no daemon", [] { return send_command({"window", "focus", "east"}); }, "Generic error: drovik is not running"},
      {"no daemon for a query", []() -> Result<void> {
         // The cases share a Result<void> signature, so a call that yields a value passes on just
         // its error.
         auto r = query(StateQueryKind::State);
         if (!r) return fail(r.error());
         return {};
       },
       "Generic error: drovik is not running"},
      {"a look-up refused for another reason",
       [] {
         // The fault makes the look-up fail with a code other than the one for an unknown name, so
         // the message carries the mach code instead of saying that drovik is not running. It is
         // cleared before returning so that later cases are unaffected.
         macos::mach::sim::inject_fault(macos::mach::sim::Call::BootstrapLookUp, macos::mach::kern_failure);
         auto r = send_command({"window", "focus", "east"});
         macos::mach::sim::clear_faults();
         return r;
       },
       "Generic error: mach error 0x00000005"},
      {"a value that is not JSON", []() -> Result<void> {
         auto r = json_argument("-");
         if (!r) return fail(r.error());
         return {};
       }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = c.run();
    ASSERT_FALSE(result);
    if (!c.error.empty()) {
      EXPECT_EQ(fmt::format("{}", result.error()), c.error);
    } else {
      EXPECT_EQ(result.error().kind(), Error::Kind::InvalidInput);
      // What follows the prefix is left unchecked and printed on failure.
      EXPECT_TRUE(result.error().text().starts_with("\"-\" is not JSON: ")) << result.error().text();
    }
  }
}

}  // namespace
}  // namespace drovik::client::client_thread_test
