// The dispatch rule, driven by counting handlers built on the same helper as the real ones: one
// command per handler per frame in arrival order, the rest waiting (up to a bound), and each
// handler blind to the others' commands; window commands read during start-up wait for its end.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatch.h"
#include "commands/fixture.h"
#include "ecs/resources.h"
#include "log/setup.h"

namespace drovik::commands::testing::dispatch_test {
namespace {

// Present while the gated handler can run.
struct Gate {};

struct Counts {
  // Per frame, what each handler did.
  std::vector<int> centered;
  std::vector<int> center_consumed;
  std::vector<int> swapped;
  std::vector<int> gated;
  void new_frame() {
    centered.push_back(0);
    center_consumed.push_back(0);
    swapped.push_back(0);
    gated.push_back(0);
  }
};

void count_center(world::MessageReader<Event> events, HandlerInbox inbox, world::ResMut<Counts> counts,
                  world::Query<world::Entity, world::With<ecs::FocusedMarker>> focused) {
  if (!next_command(events, inbox, is_operation<Operation::Center>)) return;
  ++counts.get_mut().center_consumed.back();
  if (focused.single()) ++counts.get_mut().centered.back();
}
void count_swap(world::MessageReader<Event> events, HandlerInbox inbox, world::ResMut<Counts> counts) {
  if (next_command(events, inbox, is_operation<Operation::Swap>)) ++counts.get_mut().swapped.back();
}
void count_gated(world::MessageReader<Event> events, HandlerInbox inbox, world::ResMut<Counts> counts,
                 world::Res<Gate>) {
  if (next_command(events, inbox, is_command<Command::PrintState>)) ++counts.get_mut().gated.back();
}

class Dispatch : public ::testing::Test {
 protected:
  Dispatch() : world(CommandWorld::Options{.register_commands = false}) {
    world.w.insert_resource(Counts{});
    world.w.insert_resource(Gate{});
    world.app.add_systems(world::Schedule::PreUpdate,
                          world::systems(world::SystemConfigs(count_center), world::SystemConfigs(count_swap),
                                         world::SystemConfigs(count_gated))
                              .in_set(ecs::PreUpdateSet::Dispatch));
  }
  void frame() {
    world.w.get_resource_mut<Counts>()->get_mut().new_frame();
    world.frame();
  }
  const Counts& counts() { return *world.w.get_resource<Counts>(); }

  CommandWorld world;
};

Command center() { return CommandWorld::window(Operation::Center{}); }
Command swap() { return CommandWorld::window(Operation::Swap{types::commands::Direction::East}); }

TEST_F(Dispatch, OneCommandPerHandlerPerFrameInArrivalOrder) {
  struct Case {
    std::string name;
    std::vector<Command> sent;
    std::vector<int> centered;
    std::vector<int> swapped;
  };
  const std::vector<Case> cases = {
      {"two centers", {center(), center()}, {1, 1, 0}, {0, 0, 0}},
      {"three centers, none dropped", {center(), center(), center()}, {1, 1, 1, 0}, {0, 0, 0, 0}},
      {"center and swap", {center(), swap()}, {1, 0}, {1, 0}},
      {"interleaved", {swap(), center(), swap(), center()}, {1, 1, 0}, {1, 1, 0}},
      {"nothing addressed to them", {Command(Command::Quit{}), Command(Command::MenuBar{true})}, {0}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandWorld fresh(CommandWorld::Options{.register_commands = false});
    fresh.w.insert_resource(Counts{});
    fresh.app.add_systems(world::Schedule::PreUpdate, world::systems(world::SystemConfigs(count_center),
                                                                     world::SystemConfigs(count_swap))
                                                          .in_set(ecs::PreUpdateSet::Dispatch));
    fresh.send(c.sent);
    for (std::size_t f = 0; f < c.centered.size(); ++f) {
      fresh.w.get_resource_mut<Counts>()->get_mut().new_frame();
      fresh.frame();
    }
    EXPECT_EQ(fresh.w.get_resource<Counts>()->centered, c.centered);
    EXPECT_EQ(fresh.w.get_resource<Counts>()->swapped, c.swapped);
  }
}

TEST_F(Dispatch, BurstBeyondTheBoundDropsTheRestWithAWarning) {
  log::Capture capture(*log::Filter::parse("drovik::commands=warn"));
  world.send(std::vector<Command>(70, center()));
  frame();
  EXPECT_EQ(counts().centered.back(), 1);
  const std::string text = capture.text();
  std::size_t warnings = 0;
  for (auto at = text.find("dropping command"); at != std::string::npos; at = text.find("dropping command", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 5u) << text;
  EXPECT_NE(text.find("dropping command Window(Center): 64 commands are waiting"), std::string::npos) << text;
  for (int i = 0; i < 64; ++i) frame();
  frame();
  std::vector<int> expected(66, 1);
  expected.back() = 0;
  EXPECT_EQ(counts().centered, expected);
}

TEST_F(Dispatch, CommandWithNothingToActOnIsConsumed) {
  world.w.remove<ecs::FocusedMarker>(world.win(1));
  world.send(center());
  frame();
  EXPECT_EQ(counts().center_consumed.back(), 1);
  EXPECT_EQ(counts().centered.back(), 0);
  world.w.insert(world.win(2), ecs::FocusedMarker{});
  frame();
  EXPECT_EQ(counts().center_consumed.back(), 0) << "the first command was not kept";
  world.send(center());
  frame();
  EXPECT_EQ(counts().centered.back(), 1);
}

TEST_F(Dispatch, HandlerThatCannotRunKeepsItsCommandForItsNextRun) {
  world.w.remove_resource<Gate>();
  world.send(Command(Command::PrintState{}));
  frame();
  EXPECT_EQ(counts().gated.back(), 0);
  world.w.insert_resource(Gate{});
  frame();
  EXPECT_EQ(counts().gated.back(), 1);
  frame();
  EXPECT_EQ(counts().gated.back(), 0);
}

// The focus moves a handler carried out, frame by frame: the direction's name, or "none" where
// it found no focused window to move from.
struct Moves {
  std::vector<std::vector<std::string>> frames;
};
void record_moves(world::MessageReader<Event> events, HandlerInbox inbox, world::ResMut<Moves> moves,
                  world::Query<world::Entity, world::With<ecs::FocusedMarker>> focused) {
  const auto command = next_command(events, inbox, is_operation<Operation::Focus>);
  if (!command) return;
  static constexpr const char* kNames[] = {"north", "south", "west", "east", "first", "last", "nth"};
  const auto& focus = std::get<Operation::Focus>(operation_of(*command).value);
  moves.get_mut().frames.back().push_back(focused.single() ? kNames[focus.direction.kind()] : "none");
}

// Start-up: windows are still being found and nothing is focused yet. A window command read
// then waits, with every later one, until start-up ends, and is carried out then in its order;
// a program command (here printing the state) does not wait.
TEST(DispatchDuringStartUp, WindowCommandsWaitForItsEndAndKeepTheirOrder) {
  using types::commands::Direction;
  CommandWorld world(CommandWorld::Options{.register_commands = false});
  world.w.insert_resource(Counts{});
  world.w.insert_resource(Gate{});
  world.w.insert_resource(Moves{});
  world.app.add_systems(world::Schedule::PreUpdate,
                        world::systems(world::SystemConfigs(record_moves), world::SystemConfigs(count_gated))
                            .only_on_input()
                            .in_set(ecs::PreUpdateSet::Dispatch));
  world.w.insert_resource(ecs::Initializing{});
  world.w.remove<ecs::FocusedMarker>(world.win(1));
  const auto focus = [](Direction direction) { return CommandWorld::window(Operation::Focus{direction}); };
  const auto frame = [&] {
    world.w.get_resource_mut<Moves>()->get_mut().frames.emplace_back();
    world.w.get_resource_mut<Counts>()->get_mut().new_frame();
    world.frame();
  };

  world.send({focus(Direction::Last), Command(Command::PrintState{}), focus(Direction::First)});
  frame();
  EXPECT_EQ(world.w.get_resource<Counts>()->gated.back(), 1) << "a program command is carried out at once";
  world.send(focus(Direction::East));
  frame();
  frame();
  // The end of start-up focuses a window and removes Initializing; a command sent in that frame
  // goes behind the ones that waited.
  world.w.insert(world.win(1), ecs::FocusedMarker{});
  world.w.remove_resource<ecs::Initializing>();
  world.send(focus(Direction::West));
  for (int i = 0; i < 5; ++i) frame();

  using Frames = std::vector<std::vector<std::string>>;
  EXPECT_EQ(world.w.get_resource<Moves>()->frames, (Frames{{}, {}, {}, {"last"}, {"first"}, {"east"}, {"west"}, {}}));
}

}  // namespace
}  // namespace drovik::commands::testing::dispatch_test
