// EventSender: the event goes on the channel, and the waker posts at most one wake-up event per
// pump cycle.

#include "events/sender.h"

#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log/setup.h"
#include "macos/appkit.h"
#include "macos/sim/calls.h"
#include "macos/sim/desktop.h"
#include "platform/waker.h"
#include "util/channel.h"
#include "util/debug.h"

namespace drovik::events::sender_test {
namespace {

using macos::sim::Call;

class Sending : public ::testing::Test {
 protected:
  Sending() {
    desktop->use_manual_clock(std::chrono::seconds(1000), std::chrono::seconds(1'700'000'000));
    auto [tx, rx] = util::channel<Event>();
    sender = std::make_unique<EventSender>(EventSender{std::move(tx), waker});
    receiver = std::make_unique<EventReceiver>(std::move(rx));
  }

  std::size_t posted() { return desktop->call_log(Call::PostEvent).size(); }
  void arm() { waker->set_app(macos::appkit::Application::shared()); }

  macos::sim::DesktopScope desktop;
  std::shared_ptr<platform::EventLoopWaker> waker = std::make_shared<platform::EventLoopWaker>();
  std::unique_ptr<EventSender> sender;
  std::unique_ptr<EventReceiver> receiver;
};

TEST_F(Sending, BeforeTheWakerIsArmedEventsOnlyQueue) {
  ASSERT_TRUE(sender->send(Event::WindowFocused{1}));
  EXPECT_EQ(posted(), 0u);
  EXPECT_FALSE(waker->pending.load());
  EXPECT_EQ(fmt::format("{}", util::debug(*sender)),
            "EventSender { tx: Sender { .. }, waker: EventLoopWaker { pending: false, app: None } }");
  arm();
  EXPECT_EQ(fmt::format("{}", util::debug(*waker)), "EventLoopWaker { pending: false, app: Some(NSApplication) }");
  // The slot is set once.
  EXPECT_FALSE(waker->set_app(macos::appkit::Application::shared()));
  EXPECT_TRUE(receiver->try_recv()->is<Event::WindowFocused>());
}

TEST_F(Sending, OneWakeUpIsOutstandingUntilThePumpClearsTheFlag) {
  arm();
  ASSERT_TRUE(sender->send(Event::WindowFocused{1}));
  ASSERT_TRUE(sender->send(Event::WindowFocused{2}));
  EXPECT_EQ(posted(), 1u);
  const auto wake_up = desktop->call_log(Call::PostEvent).front();
  EXPECT_EQ(wake_up.detail, fmt::format("subtype={} at_start=false", platform::kWakeUpSubtype));
  waker->pending.store(false);
  ASSERT_TRUE(sender->send(Event::WindowFocused{3}));
  EXPECT_EQ(posted(), 2u);
}

TEST_F(Sending, ASendToAGoneWorldFailsAndPostsNothing) {
  arm();
  receiver.reset();
  const Result<void> sent = sender->send(Event::WindowFocused{1});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().display(), "Generic error: sending on a closed channel");
  EXPECT_EQ(posted(), 0u);
  EXPECT_FALSE(waker->pending.load());
}

TEST_F(Sending, AWakeUpThatCannotBeMadeIsTriedAgainByTheNextSend) {
  arm();
  desktop->inject_fault(Call::OtherEventWithType, macos::sim::Fault::null().once());
  log::Capture capture(*log::Filter::parse("drovik::platform=error"));
  ASSERT_TRUE(sender->send(Event::WindowFocused{1}));
  EXPECT_EQ(posted(), 0u);
  EXPECT_FALSE(waker->pending.load());
  EXPECT_NE(capture.text().find("ERROR drovik::platform: "), std::string::npos);
  EXPECT_NE(capture.text().find("unable to create wake-up event"), std::string::npos);
  ASSERT_TRUE(sender->send(Event::WindowFocused{2}));
  EXPECT_EQ(posted(), 1u);
  // Both events were queued all the same.
  EXPECT_TRUE(receiver->try_recv());
  EXPECT_TRUE(receiver->try_recv());
}

// While the pump paces the frames to the display refresh, a send that can wait for the next
// refresh posts nothing; the pump, ending the pacing, learns that one was held back.
TEST_F(Sending, WhilePacingOnlyEventsThatMustNotWaitPostAWakeUp) {
  arm();
  struct Case {
    Event event;
    bool posts;
  };
  const Case cases[] = {
      {Event::WindowMoved{1}, false}, {Event::MouseMoved{}, false}, {Event::Swipe{}, false},
      {Event::Exit{}, true},          {Event::Command{}, true},     {Event::MouseDown{}, true},
      {Event::MouseUp{}, true},       {Event::TouchpadDown{}, true},
  };
  for (const Case& c : cases) {
    const std::string name(c.event.name());
    EXPECT_EQ(c.event.must_not_wait(), c.posts) << name;
    desktop->clear_call_log();
    waker->pending.store(false);
    waker->start_pacing();
    ASSERT_TRUE(sender->send(c.event));
    EXPECT_EQ(posted(), c.posts ? 1u : 0u) << name;
    EXPECT_EQ(waker->stop_pacing(), !c.posts) << name;
    EXPECT_TRUE(receiver->try_recv()) << name;
  }
  // Pacing over, every send wakes the pump again; nothing is held back any more.
  desktop->clear_call_log();
  waker->pending.store(false);
  ASSERT_TRUE(sender->send(Event::WindowMoved{2}));
  EXPECT_EQ(posted(), 1u);
  EXPECT_FALSE(waker->stop_pacing());
  // Starting again forgets what was held back: the pump takes it with the frame it paces.
  waker->start_pacing();
  ASSERT_TRUE(sender->send(Event::WindowMoved{3}));
  waker->start_pacing();
  EXPECT_FALSE(waker->stop_pacing());
}

}  // namespace
}  // namespace drovik::events::sender_test
