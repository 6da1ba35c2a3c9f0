// The window resolver's thread, alone and feeding a world that runs frames.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop.h"
#include "ecs/frame_fixture.h"
#include "log/filter.h"
#include "log/setup.h"
#include "macos/skylight.h"
#include "manager/app/application_os.h"
#include "manager/app/resolver.h"
#include "manager/process/process_os.h"
#include "manager/windows/window_os.h"
#include "util/debug.h"

namespace drovik::manager::app::resolver_thread_test {
namespace {

using namespace std::chrono_literals;
using events::Event;
namespace sim = macos::sim;

// Generous: the bound only keeps a broken test from hanging.
constexpr auto kPatience = 20s;

// Queues forty resolvable notifications and one that cannot be resolved, then lets go of the
// senders and drains the events until the channel reports that it is closed. The closing itself is
// the proof that the thread has ended.
TEST(WindowResolver, ResolvesInArrivalOrderAndEndsWithItsLastSender) {
  test_support::Desktop d;
  const auto window = static_cast<WindowId>(d.open({}));
  auto [event_tx, event_rx] = util::channel<Event>();
  auto [queue_tx, queue_rx] = util::channel<PendingNotification>();
  log::Capture capture(*log::Filter::parse("drovik::manager::app=debug,off"));
  // The resolver takes over the receiving end, and its event sender is built from a copy of
  // event_tx, so the test still holds a sender of its own.
  WindowResolver::create(std::move(queue_rx), events::EventSender{event_tx, nullptr});

  const WindowNotification kinds[] = {WindowNotification::Focused, WindowNotification::Moved,
                                      WindowNotification::Resized, WindowNotification::MenuOpened,
                                      WindowNotification::MenuClosed};
  std::vector<std::string> expected;
  // The kind repeats every 5 rounds and the form of the element every 2, so the pairs repeat every
  // 10 and each of the ten pairs comes up four times. Focused, for instance, goes with the
  // window's own element in round 0 and with an inner one in round 5.
  for (int round = 0; round < 40; ++round) {
    const WindowNotification kind = kinds[round % 5];
    // An element inside the window names it as well as the window's own element does.
    const util::AXUIWrapper element = round % 2 == 0 ? d.element(static_cast<macos::cg::WindowId>(window))
                                                     : *util::AXUIWrapper::from_ptr(d.scope->inner_element(window));
    ASSERT_TRUE(queue_tx.send(PendingNotification{element, kind}));
    // Focused, Moved and Resized gain the prefix "Window" in the event's name, while the menu
    // kinds keep the name that name_of gives. Doubled braces print as single ones.
    expected.push_back(fmt::format("{} {{ window_id: {} }}", kind == WindowNotification::Focused ? "WindowFocused"
                                                             : kind == WindowNotification::Moved ? "WindowMoved"
                                                             : kind == WindowNotification::Resized
                                                                 ? "WindowResized"
                                                                 : name_of(kind),
                                   window));
  }
  // The application's own element names no window: a debug line, no event.
  ASSERT_TRUE(queue_tx.send(PendingNotification{d.application(), WindowNotification::Moved}));
  {
    // Dropping every sender ends the thread, which drops its clone of the event sender.
    [[maybe_unused]] auto gone = std::move(queue_tx);
    // The test's own event sender has to go as well: while it lives the channel cannot close, and
    // the loop below would run into its deadline.
    [[maybe_unused]] auto ours = std::move(event_tx);
  }
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    // Three outcomes: an event is stored and the next one tried at once, Closed ends the loop, and
    // an error other than Closed means that nothing has arrived yet, so the loop waits a
    // millisecond.
    auto e = event_rx.try_recv();
    if (e) {
      seen.push_back(util::debug_string(*e));
      continue;
    }
    if (e.error() == util::RecvError::Closed) break;
    // Checked only when no event was waiting, so a slow but steady stream is not cut off.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the resolver did not end";
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(seen, expected);
  // Read after the channel has closed, when the thread has dealt with its last notification and
  // can add no more lines.
  const std::string text = capture.text();
  EXPECT_NE(text.find("naming window for Moved: Invalid input: "), std::string::npos) << text;
  EXPECT_NE(text.find("Unable to get window id from element"), std::string::npos) << text;
  // One newline for forty-one notifications: the forty that resolve leave no line at this level,
  // and the failed one leaves a single line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// The window notifications of an application reach a running world's Event messages, each of the
// two streams (sent at once, and resolved on the thread) in order.
TEST(WindowResolver, AnObservedApplicationsWindowReachesTheWorld) {
  ecs::testing::Frames frames;
  sim::Desktop& desktop = frames.desktop.desktop();
  sim::DisplaySpec display;
  display.bounds = {{0, 0}, {1440, 900}};
  desktop.add_display(display);
  sim::ApplicationSpec wanted;
  wanted.name = "Editor";
  const sim::Pid pid = desktop.launch_application(wanted);
  const macos::carbon::ProcessSerialNumber psn = desktop.psn(pid);
  auto [queue_tx, queue_rx] = util::channel<PendingNotification>();
  // The thread reports through the same sender as the application below, so resolved and direct
  // events meet in one world.
  WindowResolver::create(std::move(queue_rx), *frames.sender);
  auto process = process::Process::create({psn.high, psn.low}, nullptr);
  std::unique_ptr<ApplicationOS> app =
      ApplicationOS::create(*process, *frames.sender, queue_tx, macos::skylight::main_connection_id()).value();
  // Observation has to start before the window is opened further down, or its creation would go
  // unnoticed.
  ASSERT_EQ(app->observe(), true);

  std::vector<std::string> seen;
  // Runs frames until the world has seen `wanted` more window events.
  const auto frames_until = [&](std::size_t wanted) {
    // Counts from what has been seen so far, so a call waits for new events and not for a total.
    // Events beyond the wanted number are kept too, and the comparisons at the end would show
    // them.
    const std::size_t target = seen.size() + wanted;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (seen.size() < target) {
      // A fatal assertion in a lambda leaves the lambda, not the test: after a timeout the failure
      // is recorded and the remaining steps still run.
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << util::debug_string(seen);
      frames.frame(1ms);
      for (const Event& e : frames.events()) {
        // The world's other events are left out, because they would upset the count.
        if (e.name().starts_with("Window") || e.name().starts_with("Menu")) seen.push_back(util::debug_string(e));
      }
      // Gives the resolver's thread time to deliver between two frames.
      std::this_thread::sleep_for(1ms);
    }
  };

  const macos::cg::WindowId id = desktop.open_window(pid, {});
  frames_until(2);  // created, and focused
  const auto w = std::to_string(id);
  {
    auto listed = app->window_list({});
    ASSERT_EQ(listed.size(), 1u);
    // The window is observed in its own right, and before the steps act on it, so that their
    // notifications have somewhere to go.
    ASSERT_EQ(app->observe_window(listed[0]), true);
  }
  // Each step is paired with the number of events to wait for. Restoring brings two,
  // WindowDeminimized and WindowFocused. With the two from opening that makes ten in total, five
  // for each of the streams compared below.
  const std::vector<std::pair<std::function<void()>, std::size_t>> steps = {
      {[&] { desktop.move_window(id, {40, 50}); }, 1},
      {[&] { desktop.resize_window(id, {640, 480}); }, 1},
      {[&] { desktop.focus_element(id); }, 1},
      {[&] { desktop.retitle_window(id, "Notes"); }, 1},
      {[&] { desktop.minimize_window(id); }, 1},
      {[&] { desktop.restore_window(id); }, 2},
      {[&] { desktop.close_window(id); }, 1},
  };
  for (const auto& [act, events] : steps) {
    act();
    // Waiting after each step keeps the next one from starting before the events of this one have
    // arrived.
    frames_until(events);
  }
  // The direct stream and the resolved stream, each in the order of the notifications.
  std::vector<std::string> direct;
  // The streams are compared apart because their order relative to each other depends on thread
  // timing: after a restore, either of the two events may arrive first.
  std::vector<std::string> resolved;
  for (const std::string& s : seen) {
    const bool from_thread = s.starts_with("WindowFocused") || s.starts_with("WindowMoved") ||
                             s.starts_with("WindowResized") || s.starts_with("Menu");
    (from_thread ? resolved : direct).push_back(s);
  }
  EXPECT_EQ(direct, (std::vector<std::string>{
                        "WindowCreated { element: AXUIWrapper { .. } }", "WindowTitleChanged { window_id: " + w + " }",
                        "WindowMinimized { window_id: " + w + " }", "WindowDeminimized { window_id: " + w + " }",
                        "WindowDestroyed { window_id: " + w + ", source: Accessibility }"}));
  // WindowFocused appears three times: from opening the window, from focusing it, and from
  // restoring it.
  EXPECT_EQ(resolved, (std::vector<std::string>{
                          "WindowFocused { window_id: " + w + " }", "WindowMoved { window_id: " + w + " }",
                          "WindowResized { window_id: " + w + " }", "WindowFocused { window_id: " + w + " }",
                          "WindowFocused { window_id: " + w + " }"}));
  // Drops the application while the process, the queue and the world it was created with are still
  // alive.
  app.reset();
}

}  // namespace
}  // namespace drovik::manager::app::resolver_thread_test
