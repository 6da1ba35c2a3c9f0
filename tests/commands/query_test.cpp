// State queries and the state event stream on the command fixture's world: what each query
// answers, and which events subscribers receive frame by frame, in which order, and what a gone
// or stalled subscriber does to the others.
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/query/query.h"
#include "config/config.h"
#include "events/subscriber.h"
#include "fixture.h"
#include "log/filter.h"
#include "log/setup.h"
#include "macos/mach.h"
#include "reader/reader.h"
#include "transport/transport.h"
#include "types/wire.h"
#include "util/channel.h"

namespace drovik::commands::query::query_test {
namespace {

using ::testing::_;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Return;
using testing::CommandWorld;
using types::state::QueryPayload;
using types::state::StateEvent;
using types::state::StateQueryKind;
using types::wire::Response;

// A subscriber that decodes what it is sent; each push answers the next scripted outcome (then
// Sent), and a push answered otherwise delivers nothing.
class RecordingSubscriber final : public events::Subscriber {
 public:
  // The timeout is noted before the outcome is chosen, so timeouts counts the attempts and
  // received just the deliveries. Tests compare the two to tell a skipped subscriber from a failed
  // push.
  Push push(std::span<const std::uint8_t> body, std::uint32_t timeout_ms) override {
    timeouts.push_back(timeout_ms);
    Outcome outcome = Outcome::Sent;
    if (!script.empty()) {
      outcome = script.front();
      script.pop_front();
    }
    // The text comes back in the broadcast's warning, where the stalled-subscriber test looks for
    // it.
    if (outcome != Outcome::Sent) return {outcome, "the queue is full"};
    auto event = types::wire::MessagePack::decode<StateEvent>(body);
    received.push_back(event ? describe(*event) : "undecodable");
    return {Outcome::Sent, {}};
  }

  // The event's name and what identifies it.
  static std::string describe(const StateEvent& event) {
    // Static, so that the port test can describe the messages it decodes itself. A focus event
    // without a window reads as -1. The last return takes every alternative not tested before it,
    // so a new kind of event needs its own branch to be told apart.
    return std::visit(
        [](const auto& e) -> std::string {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, StateEvent::WindowFocused>)
            return fmt::format("window_focused {}", e.window_id.value_or(-1));
          if constexpr (std::is_same_v<E, StateEvent::WindowTitleChanged>)
            return fmt::format("window_title_changed {} '{}'", e.window_id, e.title);
          if constexpr (std::is_same_v<E, StateEvent::DisplayChanged>)
            return e.display_id ? fmt::format("display_changed {}", *e.display_id) : "display_changed none";
          if constexpr (std::is_same_v<E, StateEvent::WindowsChanged>) return "windows_changed";
          if constexpr (std::is_same_v<E, StateEvent::OnScreenChanged>) return "on_screen_changed";
          return "virtual_workspace_changed";
        },
        event.value);
  }

  // Outcomes for the coming pushes, first to last; once it is empty, pushes succeed.
  std::deque<Outcome> script;
  std::vector<std::string> received;
  std::vector<std::uint32_t> timeouts;
};

// Events and changes made through these helpers take effect in the next frame(), so a test queues
// them, runs a frame and then looks at the channels or subscribers.
struct QueryWorld : CommandWorld {
  QueryWorld() { w.insert_resource(config::Config()); }

  // The subscriber is registered when the next frame handles the event, not on return. The test
  // keeps a shared pointer to read what was received and to script outcomes.
  std::shared_ptr<RecordingSubscriber> subscribe() {
    auto subscriber = std::make_shared<RecordingSubscriber>();
    arrive(events::Event(events::Event::StateSubscribe{subscriber}));
    return subscriber;
  }
  void arrive(events::Event event) {
    w.get_resource_mut<testing::Arriving>()->get_mut().events.push_back(std::move(event));
  }
  // One slot is enough for the one answer, and the caller reads it with try_recv after a frame.
  // Dropping the returned receiver plays a requester that has gone.
  util::Receiver<Response> query(StateQueryKind kind) {
    auto [sender, receiver] = util::bounded_channel<Response>(1);
    arrive(events::Event(events::Event::StateQuery{kind, std::move(sender)}));
    return std::move(receiver);
  }
  void move_focus(world::Entity to) {
    // The marker has to be unique: with two marked windows none counts as focused. The loop covers
    // the fixture's own windows, not ones a test spawns later.
    for (const world::Entity e : windows) w.remove<ecs::FocusedMarker>(e);
    w.insert(to, ecs::FocusedMarker{});
  }
  // The application renames window n; the window drops the title it read before.
  void retitle(int n, std::string title) {
    // Windows are numbered from 1 and the states from 0. This works for the fixture's eight
    // windows; at() throws for other numbers.
    window_states.at(static_cast<std::size_t>(n - 1))->title = std::move(title);
    (*w.get<manager::windows::Window>(win(n)))->invalidate_title();
  }
  // Counts registered subscribers, including a gone one that has not been removed yet.
  std::size_t subscriber_count() { return w.get_resource<StateSubscribers>()->subscribers.size(); }
};

// ---- Queries

TEST(StateQuery, EachKindAnswersItsPartOfOneDocument) {
  QueryWorld qw;
  // The whole state is asked for along with each of its parts in one frame. Nothing changes in
  // between, so the parts must equal the matching pieces of the whole.
  auto state = qw.query(StateQueryKind::State);
  auto rows = qw.query(StateQueryKind::VirtualWorkspaces);
  auto active = qw.query(StateQueryKind::Active);
  auto on_screen = qw.query(StateQueryKind::OnScreen);
  auto [set_sender, set_receiver] = util::bounded_channel<Response>(1);
  qw.arrive(events::Event(events::Event::WindowSetQuery{std::move(set_sender)}));
  qw.frame();

  // try_recv does not wait, so the answer must be in the channel by the end of the frame.
  auto document = state.try_recv();
  ASSERT_TRUE(document);
  const auto* whole = std::get_if<Response::Query>(&document->value);
  ASSERT_NE(whole, nullptr);
  const auto* s = std::get_if<QueryPayload::State>(&whole->payload.value);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->state.virtual_workspaces.size(), 1u);
  EXPECT_EQ(s->state.virtual_workspaces[0].windows.size(), 8u);
  EXPECT_EQ(s->state.active.focused_window_id, 1);

  // on_screen() yields pointers into the document, so the windows are copied to build the expected
  // payload.
  std::vector<types::state::WindowState> visible;
  for (const auto* window : s->state.on_screen()) visible.push_back(*window);
  // The windows are 400 wide and side by side. Window 5 spans 1600 to 2000 and counts although it
  // runs past 1920; window 6 starts at 2000 and does not.
  EXPECT_EQ(visible.size(), 5u) << "windows 1 to 5 lie on the 1920-pixel display";
  EXPECT_EQ(rows.try_recv(), Response(Response::Query{QueryPayload::VirtualWorkspaces{s->state.virtual_workspaces}}));
  EXPECT_EQ(active.try_recv(), Response(Response::Query{QueryPayload::Active{s->state.active}}));
  EXPECT_EQ(on_screen.try_recv(), Response(Response::Query{QueryPayload::OnScreen{visible}}));

  auto set = set_receiver.try_recv();
  ASSERT_TRUE(set);
  const auto* window_set = std::get_if<Response::WindowSet>(&set->value);
  ASSERT_NE(window_set, nullptr);
  ASSERT_EQ(window_set->set.displays.size(), 1u);
  // Four columns for eight windows, as the stack and the tab group are one column each.
  EXPECT_EQ(window_set->set.displays[0].workspaces[0].columns.size(), 4u);
  EXPECT_EQ(window_set->set.focused, 1);
}

TEST(StateQuery, TwoQueriesInOneFrameTakeTwoDocuments) {
  QueryWorld qw;
  // A floating window makes each document ask the window server, so the number of calls tells the
  // number of documents taken.
  qw.w.insert(qw.win(8), ecs::Unmanaged::Floating);
  // Each document asks the window server once for the shown row's floating windows.
  EXPECT_CALL(*qw.window_manager, windows_in_workspace(testing::kSpace))
      .Times(2)
      .WillRepeatedly(Return(Result<std::vector<manager::WindowId>>(std::vector<manager::WindowId>{})));
  auto first = qw.query(StateQueryKind::State);
  auto second = qw.query(StateQueryKind::State);
  qw.frame();
  auto a = first.try_recv();
  auto b = second.try_recv();
  ASSERT_TRUE(a && b);
  // This compares the kind of the two answers, not their contents.
  EXPECT_EQ(a->value.index(), b->value.index());
}

TEST(StateQuery, AGoneRequesterIsPassedOverSilently) {
  QueryWorld qw;
  log::Capture capture(*log::Filter::parse("trace"));
  { auto dropped = qw.query(StateQueryKind::State); }
  // Queued behind the dropped query, to show that the failed answer does not stop the ones after
  // it.
  auto answered = qw.query(StateQueryKind::Active);
  qw.frame();
  EXPECT_TRUE(answered.try_recv());
  EXPECT_THAT(capture.text(), Not(HasSubstr("drovik::commands")));
}

TEST(StateQuery, NoVisibleWindowAnswersAnEmptyOnScreenList) {
  QueryWorld qw;
  // Without a display no window is on screen. The requester still gets an answer, with an empty
  // list in it.
  qw.w.despawn(qw.display);
  auto on_screen = qw.query(StateQueryKind::OnScreen);
  qw.frame();
  EXPECT_EQ(on_screen.try_recv(), Response(Response::Query{QueryPayload::OnScreen{}}));
}

// ---- The broadcast

struct Frame {
  // Queued before change is applied; both come before the frame runs, so the broadcast sees the
  // new state together with its events.
  std::vector<events::Event> events;
  std::function<void(QueryWorld&)> change = nullptr;
  // Everything the subscriber receives in this frame, in exactly this order.
  std::vector<std::string> expected;
};

struct BroadcastCase {
  const char* name;
  // Run one after the other on the same world and subscriber, so a frame builds on what the
  // earlier ones sent and changed.
  std::vector<Frame> frames;
};

events::Event window_event(auto e) { return events::Event(std::move(e)); }
events::Event focused(std::int32_t id) { return window_event(events::Event::WindowFocused{id}); }
events::Event retitled(std::int32_t id) { return window_event(events::Event::WindowTitleChanged{id}); }
events::Event window_command(types::commands::Operation op) {
  return events::Event(events::Event::Command{CommandWorld::window(std::move(op))});
}

// Takes window 5, on screen, out of the active row into row 2 of the space, off screen.
void move_window_5_to_row_2(QueryWorld& qw) {
  // Taken out of the old row first, so that the window is in one row at a time.
  qw.w.get_mut<ecs::layout::LayoutStrip>(qw.strip)->get_mut().remove(qw.win(5));
  // The index counts from zero, so 1 is the second row.
  ecs::layout::LayoutStrip row{.id = testing::kSpace, .virtual_index = 1};
  row.columns.push_back(ecs::layout::Column(ecs::layout::Single{qw.win(5)}));
  qw.w.set_parent(qw.w.spawn(std::move(row)), qw.display);
  // At x = -5000 a 400-wide window ends at -4600, left of the display, so the on-screen list
  // changes as well as the rows.
  qw.w.insert(qw.win(5), ecs::Position{{-5000, 25}});
}

TEST(StateBroadcast, FramesAgainstTheEventsReceived) {
  using types::commands::Direction;
  using types::commands::MoveFocus;
  using types::commands::Operation;
  // Events say what to look at, and the broadcast sends what differs from what it last sent. In
  // the first case the focus loss sends nothing and leaves 2 as the last reported window, so the
  // return to 2 is no news. Displays are merged by id: 2, 2 and 3 give two events. Titles are
  // sorted: 9 arrives before 4 but goes out after it. Retitling a window on screen also changes
  // the on-screen list, whose event comes first.
  const std::vector<BroadcastCase> cases = {
      {"focus moves A, B, A; the same window again and a focus loss send nothing",
       {{{focused(2)}, [](QueryWorld& qw) { qw.move_focus(qw.win(2)); }, {"window_focused 2"}},
        {{focused(6)}, [](QueryWorld& qw) { qw.move_focus(qw.win(6)); }, {"window_focused 6"}},
        {{focused(2)}, [](QueryWorld& qw) { qw.move_focus(qw.win(2)); }, {"window_focused 2"}},
        {{focused(2)}, nullptr, {}},
        {{}, [](QueryWorld& qw) { qw.w.remove<ecs::FocusedMarker>(qw.win(2)); }, {}},
        {{focused(2)}, [](QueryWorld& qw) { qw.move_focus(qw.win(2)); }, {}}}},
      {"two changes of one display make one event, without a document",
       {{{window_event(events::Event::DisplayAdded{2}), window_event(events::Event::DisplayResized{2}),
          window_event(events::Event::DisplayMoved{3})},
         nullptr,
         {"display_changed 2", "display_changed 3"}}}},
      {"a display change while no display is active",
       {{{window_event(events::Event::DisplayChanged{})},
         [](QueryWorld& qw) { qw.w.remove<ecs::ActiveDisplayMarker>(qw.display); },
         {"display_changed none"}}}},
      {"a gone window's title is empty, and sent once",
       {{{retitled(42)}, nullptr, {"window_title_changed 42 ''"}}, {{retitled(42)}, nullptr, {}}}},
      {"titles go out by ascending window id",
       {{{retitled(9), retitled(4)},
         [](QueryWorld& qw) { qw.retitle(4, "four"); },
         {"on_screen_changed", "window_title_changed 4 'four'", "window_title_changed 9 ''"}}}},
      {"moving a window to another row changes the rows before the screen",
       {{{window_command(Operation::VirtualMove{Direction::South, MoveFocus::Stay})},
         move_window_5_to_row_2,
         {"windows_changed", "on_screen_changed"}}}},
      {"a closed window's title is forgotten, so a new window with its id is reported again",
       {{{retitled(5)}, [](QueryWorld& qw) { qw.retitle(5, "five"); },
         {"on_screen_changed", "window_title_changed 5 'five'"}},
        {{window_event(events::Event::WindowDestroyed{5, events::DestroySource::Accessibility})},
         [](QueryWorld& qw) {
           // The strip must let go of the entity before it is despawned, or the row would still
           // list a window that no longer exists.
           qw.w.get_mut<ecs::layout::LayoutStrip>(qw.strip)->get_mut().remove(qw.win(5));
           qw.w.despawn(qw.win(5));
         },
         {"windows_changed", "on_screen_changed"}},
        {{retitled(5)},
         [](QueryWorld& qw) {
           // A new entity under the old window id and with the old title. It joins no row, so the
           // title is its one piece of news, and it is sent because the closed window's title was
           // forgotten.
           std::shared_ptr<test_support::FakeWindowState> state;
           const world::Entity e = qw.w.spawn(test_support::FakeWindow::make(5, {{0, 0}, {10, 10}}, &state));
           state->title = "five";
           qw.w.set_parent(e, qw.application);
         },
         {"window_title_changed 5 'five'"}}}},
      {"events that change nothing subscribers see",
       {{{window_command(Operation::FocusOrVirtual{Direction::East}), window_command(Operation::Center{}),
          window_event(events::Event::MenuOpened{1})},
         nullptr,
         {}}}},
  };
  for (const BroadcastCase& c : cases) {
    QueryWorld qw;
    auto subscriber = qw.subscribe();
    // The world is new, so its first frame reports the row, the screen and the focus that the
    // fixture has just set up. They are cleared to leave the case's own events.
    qw.frame();
    subscriber->received.clear();
    int n = 0;
    for (const Frame& f : c.frames) {
      for (const auto& e : f.events) qw.arrive(e);
      if (f.change) f.change(qw);
      qw.frame();
      EXPECT_EQ(subscriber->received, f.expected) << c.name << ", frame " << n++;
      subscriber->received.clear();
    }
  }
}

// No replay: the markers placed before anyone subscribed are no news to the first subscriber,
// which hears of the first change after it.
TEST(StateBroadcast, TheFirstSubscriberHearsOnlyOfChangesAfterItSubscribed) {
  QueryWorld qw;
  // These frames use up the news of the fixture's markers, which a subscriber present from the
  // first frame would receive.
  qw.frame();  // markers in place long before anyone subscribes
  qw.frame();
  auto subscriber = qw.subscribe();
  qw.frame();
  qw.frame();
  EXPECT_EQ(subscriber->received, std::vector<std::string>{});
  qw.arrive(focused(2));
  qw.move_focus(qw.win(2));
  qw.frame();
  EXPECT_EQ(subscriber->received, std::vector<std::string>{"window_focused 2"});
  // Each push is made with a timeout of zero, so a slow subscriber cannot hold up the frame.
  EXPECT_THAT(subscriber->timeouts, ::testing::Each(0u));
}

TEST(StateBroadcast, AFrameWithoutRelevantEventsTakesNoDocument) {
  QueryWorld qw;
  // With a floating window a document has to ask the window server, which makes the call below a
  // count of documents.
  qw.w.insert(qw.win(8), ecs::Unmanaged::Floating);
  auto subscriber = qw.subscribe();
  // The subscription's first frame takes one document.
  EXPECT_CALL(*qw.window_manager, windows_in_workspace(_)).Times(1);
  qw.frame();
  qw.arrive(window_event(events::Event::MenuOpened{1}));
  qw.frame();
  qw.frame();
  // The row, the screen and the focus from the first frame. The menu event and the idle frame add
  // nothing.
  EXPECT_EQ(subscriber->received.size(), 3u);
}

TEST(StateBroadcast, AGoneSubscriberIsDroppedAndTheOthersStillHearEverything) {
  QueryWorld qw;
  auto gone = qw.subscribe();
  auto stays = qw.subscribe();
  qw.frame();
  ASSERT_EQ(qw.subscriber_count(), 2u);
  // Clears what the first frame sent, so that the counts below start with the two title events.
  gone->received.clear();
  stays->received.clear();
  gone->timeouts.clear();
  // One scripted outcome: if a second push were tried it would succeed and be counted.
  gone->script = {events::Subscriber::Outcome::PeerGone};

  qw.arrive(retitled(40));
  qw.arrive(retitled(41));
  qw.frame();
  EXPECT_EQ(gone->timeouts.size(), 1u) << "the rest of the frame is skipped for it";
  EXPECT_EQ(stays->received, (std::vector<std::string>{"window_title_changed 40 ''", "window_title_changed 41 ''"}));
  EXPECT_EQ(qw.subscriber_count(), 2u) << "kept until the next frame with something to send";

  // A frame with nothing to send does not remove the gone subscriber.
  qw.frame();
  EXPECT_EQ(qw.subscriber_count(), 2u);
  qw.arrive(retitled(42));
  qw.frame();
  EXPECT_EQ(qw.subscriber_count(), 1u);
  // Still the one attempt from before: it was removed before this frame's event went out.
  EXPECT_EQ(gone->timeouts.size(), 1u);
  EXPECT_EQ(stays->received.back(), "window_title_changed 42 ''");
}

// Unlike a gone subscriber, a stalled one is still tried with the rest of the frame's events,
// hence one failure for each of the two.
TEST(StateBroadcast, AStalledSubscriberLosesTheFramesEventsWithOneWarningEach) {
  QueryWorld qw;
  auto stalled = qw.subscribe();
  qw.frame();
  stalled->received.clear();
  stalled->script = {events::Subscriber::Outcome::Failed, events::Subscriber::Outcome::Failed};
  // Lets through the warnings of the query module and turns everything else off.
  log::Capture capture(*log::Filter::parse("drovik::commands::query=warn,off"));
  qw.arrive(retitled(40));
  qw.arrive(retitled(41));
  qw.frame();
  EXPECT_TRUE(stalled->received.empty());
  const std::string text = capture.text();
  std::size_t warnings = 0;
  for (std::size_t at = text.find("pushing broadcast event: the queue is full"); at != std::string::npos;
       at = text.find("pushing broadcast event: the queue is full", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u) << text;
  // It stays subscribed and hears the next frame's events.
  qw.arrive(retitled(43));
  qw.frame();
  // Titles 40 and 41 are lost: they are not sent again once pushes succeed.
  EXPECT_EQ(stalled->received, std::vector<std::string>{"window_title_changed 43 ''"});
}

// The daemon's own subscriber port on a port of this process, whose queue takes five messages:
// what the macOS layer reports for a full queue and a destroyed port must reach the broadcast as
// a stalled and a gone subscriber.
TEST(StateBroadcast, ThroughAPortAFullQueueWarnsOnceAndADestroyedPortIsDropped) {
  namespace mach = macos::mach;
  QueryWorld qw;
  mach::mach_port_t port = mach::port_null;
  ASSERT_EQ(mach::mach_port_allocate(mach::task_self, mach::right_receive, &port), mach::kern_success);
  // The port starts with a receive right alone. The send right made from it lets the subscriber
  // send to a port that this test reads.
  ASSERT_EQ(mach::mach_port_insert_right(mach::task_self, port, port, mach::type_make_send), mach::kern_success);
  qw.arrive(events::Event(events::Event::StateSubscribe{std::make_shared<reader::SubscriberPort>(port)}));
  qw.frame();  // three events: the row, the screen and the focus
  log::Capture capture(*log::Filter::parse("drovik::commands::query=warn,off"));
  // Three messages from the first frame are still unread, so 40 and 41 fill the queue at five and
  // 42 is refused.
  for (std::int32_t id : {40, 41, 42}) qw.arrive(retitled(id));
  qw.frame();

  std::vector<std::string> received;
  // With a timeout of zero this polls, and the loop ends when the queue is empty.
  while (mach::wait_port(port, 0)) {
    auto message = types::wire::receive_message(port);
    ASSERT_TRUE(message);
    auto event = types::wire::MessagePack::decode<StateEvent>(message->body);
    received.push_back(event ? RecordingSubscriber::describe(*event) : "undecodable");
  }
  EXPECT_EQ(received, (std::vector<std::string>{"virtual_workspace_changed", "on_screen_changed", "window_focused 1",
                                                "window_title_changed 40 ''", "window_title_changed 41 ''"}));
  // Kept for the end of the test, where the log must still be the same.
  const std::string warnings = capture.text();
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
  EXPECT_THAT(warnings, HasSubstr("pushing broadcast event: "));

  // Giving up the receive right destroys the port, and the subscriber's send right is then dead.
  mach::mach_port_mod_refs(mach::task_self, port, mach::right_receive, -1);
  qw.arrive(retitled(43));
  qw.frame();
  // Removal takes two frames with something to send: the first finds the port dead, and the second
  // drops the subscriber.
  qw.arrive(retitled(44));
  qw.frame();
  EXPECT_EQ(qw.subscriber_count(), 0u);
  EXPECT_EQ(capture.text(), warnings) << "a gone subscriber is no failure";
}

TEST(StateBroadcast, WithoutSubscribersTheBroadcastTakesNoDocument) {
  QueryWorld qw;
  // The floating window and the two events would lead to this call if a document were taken, so
  // zero calls means none was.
  EXPECT_CALL(*qw.window_manager, windows_in_workspace(_)).Times(0);
  qw.w.insert(qw.win(8), ecs::Unmanaged::Floating);
  qw.arrive(focused(1));
  qw.arrive(window_event(events::Event::SpaceChanged{}));
  qw.frame();
  // The cache is left untouched too: focused(1) names the window that has the focus, yet no focus
  // is remembered.
  EXPECT_EQ(qw.w.get_resource<StateBroadcastCache>()->focus, std::nullopt);
}

}  // namespace
}  // namespace drovik::commands::query::query_test
