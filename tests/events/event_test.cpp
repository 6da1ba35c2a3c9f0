// The Event enumeration: the order of its variants (other modules rely on the indices), its
// diagnostic form, and what a clone shares.

#include "events/event.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/channel.h"
#include "util/debug.h"

namespace drovik::events::event_test {
namespace {

// Expands the index pack into one name per alternative of Event::Value, in variant index order.
// Each alternative therefore needs a static name that std::string can be built from.
template <std::size_t... I>
std::vector<std::string> names_in_order(std::index_sequence<I...>) {
  return {std::string(std::variant_alternative_t<I, Event::Value>::name)...};
}

TEST(Event, VariantsKeepTheirOrder) {
  // A position in this list is the variant's index: Exit is 0, ProcessesLoaded is 1, InitialConfig
  // is 2. Inserting an alternative in the middle shifts the index of those after it, so a new name
  // belongs at the matching position here.
  const std::vector<std::string> expected = {
      "Exit", "ProcessesLoaded", "InitialConfig", "ConfigRefresh", "ApplicationLaunched", "ApplicationTerminated",
      "ApplicationFrontSwitched", "ApplicationActivated", "ApplicationDeactivated", "ApplicationVisible",
      "ApplicationHidden", "WindowCreated", "WindowSpawned", "WindowDestroyed", "WindowFocused", "WindowMoved",
      "WindowResized", "WindowMinimized", "WindowDeminimized", "WindowTitleChanged", "MouseDown", "MouseUp",
      "MouseDragged", "MouseMoved", "Swipe", "VerticalSwipe", "VerticalScrollTick", "Scroll", "TouchpadDown",
      "TouchpadUp", "SpaceCreated", "SpaceDestroyed", "SpaceChanged", "DisplayAdded", "DisplayRemoved",
      "DisplayMoved", "DisplayResized", "DisplayConfigured", "DisplayChanged", "MissionControlShowAllWindows",
      "MissionControlShowFrontWindows", "MissionControlShowDesktop", "MissionControlExit", "DockDidChangePref",
      "DockDidRestart", "MenuOpened", "MenuClosed", "MenuBarHiddenChanged", "SystemWoke", "ThemeChanged", "Command",
      "StateQuery", "WindowSetQuery", "StateSubscribe", "ScriptState"};
  // The sequence length comes from the variant itself, so an alternative appended without updating
  // the list gives a longer vector and fails too.
  EXPECT_EQ(names_in_order(std::make_index_sequence<std::variant_size_v<Event::Value>>{}), expected);
}

TEST(Event, PrintsItsVariantThenItsFieldsInOrder) {
  // Only the sender is used, to fill the WindowSetQuery case; its debug form stays opaque as
  // Sender { .. }.
  auto [reply, replies] = util::bounded_channel<types::wire::Response>(1);
  struct Case {
    Event event;
    std::string text;
  };
  // The values are picked for formatting edges: a variant without fields prints its bare name, a
  // whole-valued point coordinate keeps its decimal (20 becomes 20.0), and an absent optional
  // prints None while a present one is wrapped in Some. Window id -3 has to keep its sign, and the
  // space id is 2^64 - 1, which would print as -1 if it passed through a signed 64-bit integer.
  const Case cases[] = {
      {Event::Exit{}, "Exit"},
      {Event::TouchpadUp{}, "TouchpadUp"},
      {Event::InitialConfig{}, "InitialConfig(Config { .. })"},
      {Event::WindowDestroyed{7, DestroySource::Accessibility}, "WindowDestroyed { window_id: 7, source: Accessibility }"},
      {Event::WindowDestroyed{-3, DestroySource::SpaceNotification},
       "WindowDestroyed { window_id: -3, source: SpaceNotification }"},
      {Event::ApplicationTerminated{{0, 4242}}, "ApplicationTerminated { psn: ProcessSerialNumber { high: 0, low: 4242 } }"},
      {Event::MouseMoved{{10.5, 20}, platform::Modifiers::LALT | platform::Modifiers::RCMD},
       "MouseMoved { point: Point { x: 10.5, y: 20.0 }, modifiers: Modifiers(LALT | RCMD) }"},
      {Event::Swipe{-0.25, 3, 1.0, 0.008}, "Swipe { delta: -0.25, fingers: 3, distance_cm: 1.0, elapsed: 0.008 }"},
      {Event::WindowSpawned{12, 400, "Mail", "com.example.mail", "Inbox \"1\"", "AXWindow", std::nullopt,
                            {0, 25, 800, 600}, false, true},
       "WindowSpawned { window_id: 12, pid: 400, app_name: \"Mail\", bundle_id: \"com.example.mail\", "
       "title: \"Inbox \\\"1\\\"\", role: Some(\"AXWindow\"), subrole: None, "
       "frame: Frame { x: 0, y: 25, width: 800, height: 600 }, floating: false, managed: true }"},
      {Event::SystemWoke{"WorkspaceObserver: wake"}, "SystemWoke { msg: \"WorkspaceObserver: wake\" }"},
      {Event::SpaceCreated{18446744073709551615u}, "SpaceCreated { space_id: 18446744073709551615 }"},
      {Event::WindowSetQuery{reply}, "WindowSetQuery { respond_to: Sender { .. } }"},
  };
  for (const Case& c : cases) EXPECT_EQ(fmt::format("{}", util::debug(c.event)), c.text);
  // InputEvent puts the inner event's own debug form in parentheses, so a fieldless event still
  // shows as a bare name inside.
  EXPECT_EQ(fmt::format("{}", util::debug(InputEvent{Event::TouchpadDown{}})), "InputEvent(TouchpadDown)");
}

TEST(Event, AClonedRequestAnswersIntoTheSameReplyChannel) {
  auto [reply, replies] = util::bounded_channel<types::wire::Response>(1);
  // Held in an optional so that the original can be destroyed midway through the test while the
  // clone lives on.
  std::optional<Event> original(Event::StateQuery{types::state::StateQueryKind::Active, reply});
  // Overwriting reply drops the test's own sender for the first channel; kept, it would hold that
  // channel open whatever the clone did.
  reply = util::bounded_channel<types::wire::Response>(1).first;  // only the events hold the sender now
  const Event clone = *original;
  // Must come after the copy is taken: from here the clone's sender is the only one left for
  // replies.
  original.reset();
  // The clone keeps the channel open and answers into it.
  EXPECT_EQ(replies.try_recv().error(), util::RecvError::Empty);
  // The channel has room for one message and is still empty, so try_send succeeds without a reader
  // waiting.
  ASSERT_TRUE(clone.get_if<Event::StateQuery>()->respond_to.try_send(types::wire::Response::Error{"no state"}));
  const auto answer = replies.try_recv();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, types::wire::Response(types::wire::Response::Error{"no state"}));
}

}  // namespace
}  // namespace drovik::events::event_test
