// Stacking, tabs and management on the command-test world's strip
//   [ w1 | Stack[ w2, Tabs(w3, w4), w5 ] | Tabs(w6, w7) | w8 ],
// and the end of a resize intent.

#include "commands/stacking.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/fixture.h"
#include "config/config.h"
#include "config/document.h"

namespace drovik::commands::testing::stacking_test {
namespace {

using events::InputEvent;
using types::commands::ResizeDirection;

struct StackWorld : CommandWorld {
  explicit StackWorld(config::MainOptions options = {}) {
    config::InnerConfig inner;
    inner.options = std::move(options);
    w.insert_resource(config::Config(std::move(inner)));
  }
  void focus(int n) { focus(win(n)); }
  // Clears the marker from the fixture's windows before setting the new one. A window made by
  // outside() is not added to that list, so its marker would stay if the focus moved on to another
  // window.
  void focus(world::Entity e) {
    for (const world::Entity other : windows) w.remove<ecs::FocusedMarker>(other);
    w.insert(e, ecs::FocusedMarker{});
  }
  void run(Operation operation) {
    send(window(std::move(operation)));
    frame();
  }
  // Returns a copy, so a test can keep the columns from before a command and compare them with the
  // strip afterwards.
  std::vector<layout::Column> columns() const { return {row().columns.begin(), row().columns.end()}; }
  // The texts of the flash messages on screen.
  std::vector<std::string> flashes() {
    std::vector<std::string> texts;
    for (const auto& [message] : w.query<world::Ref<ecs::FlashMessage>>()) texts.push_back(message->text);
    return texts;
  }
  // A window in no strip, with the given reason.
  world::Entity outside(manager::WindowId id, ecs::Unmanaged reason) {
    std::shared_ptr<test_support::FakeWindowState> state;
    const world::Entity e = w.spawn(test_support::FakeWindow::make(id, {{100, 100}, {500, 500}}, &state),
                                    ecs::Position{{100, 100}}, ecs::Bounds{{400, 400}},
                                    ecs::LayoutPosition{{0, 0}}, ecs::WidthRatio{0.2}, reason);
    w.set_parent(e, application);
    extra_states.push_back(std::move(state));
    return e;
  }
  // Holds the shared state of each window made by outside() for as long as the world lives, since
  // the local pointer there ends with the call.
  std::vector<std::shared_ptr<test_support::FakeWindowState>> extra_states;
};

layout::Column single(world::Entity e) { return layout::Column(layout::Single{e}); }

TEST(Stacking, StackAndUnstack) {
  {
    // The first column has nothing on its left.
    StackWorld world;
    // Planted to show that stacking ends full width and asks for a reshuffle even when there is no
    // column to stack onto.
    world.w.insert(world.win(1), ecs::FullWidthMarker{0.2});
    const auto before = world.columns();
    world.run(Operation::Stack{true});
    EXPECT_EQ(world.columns(), before);
    EXPECT_FALSE(world.w.has<ecs::FullWidthMarker>(world.win(1)));
    EXPECT_TRUE(world.w.has<ecs::ReshuffleAroundMarker>(world.win(1)));
  }
  {
    StackWorld world;
    world.focus(8);
    world.run(Operation::Stack{true});
    // w8 joins the column on its left. That column was the plain tab group of w6 and w7, so it has
    // to turn into a stack to hold another row, and four columns become three.
    ASSERT_EQ(world.columns().size(), 3u);
    EXPECT_TRUE(world.columns()[2].contains(world.win(8)));
    EXPECT_TRUE(std::holds_alternative<layout::Stack>(world.columns()[2]));
  }
  {
    // Not in a stack: nothing to take out, but the strip is still settled around it.
    StackWorld world;
    const auto before = world.columns();
    world.run(Operation::Stack{false});
    EXPECT_EQ(world.columns(), before);
    EXPECT_TRUE(world.w.has<ecs::ReshuffleAroundMarker>(world.win(1)));
  }
  {
    // A tab row leaves whole.
    StackWorld world;
    world.focus(4);
    world.run(Operation::Stack{false});
    // The focus is on w4, the second tab, yet w3 comes along. The row gets a column directly right
    // of the stack it left, which makes five columns with the tabs at index 2.
    ASSERT_EQ(world.columns().size(), 5u);
    EXPECT_EQ(world.columns()[2], layout::Column(layout::Tabs{{world.win(3), world.win(4)}}));
  }
}

// A floating window has no column, so each of these commands must end without changing the strip,
// queuing a reshuffle or showing a message.
TEST(Stacking, FloatingWindowsAreLeftAlone) {
  for (const Operation& operation : {Operation(Operation::Stack{true}), Operation(Operation::Stack{false}),
                                     Operation(Operation::ToggleTabbedDisplay{})}) {
    SCOPED_TRACE(operation.name());
    StackWorld world;
    const world::Entity floating = world.outside(9, ecs::Unmanaged::Floating);
    world.focus(floating);
    const auto before = world.columns();
    world.run(operation);
    EXPECT_EQ(world.columns(), before);
    EXPECT_FALSE(world.w.has<ecs::ReshuffleAroundMarker>(floating));
    EXPECT_TRUE(world.flashes().empty());
  }
}

TEST(Stacking, TabsOnAndOff) {
  StackWorld world;
  world.focus(2);
  world.run(Operation::ToggleTabbedDisplay{});
  // The set names every window of the stack, including both tabs of the inner tab row, and not
  // just the focused one.
  EXPECT_EQ(world.row().tabbed_stacks,
            (std::unordered_set<world::Entity>{world.win(2), world.win(3), world.win(4), world.win(5)}));
  EXPECT_EQ(world.flashes(), std::vector<std::string>{"Tabs on"});
  EXPECT_TRUE(world.w.has<ecs::ReshuffleAroundMarker>(world.win(2)));

  // Only one member is left in the set: the toggle still takes them all out.
  world.w.get_mut<layout::LayoutStrip>(world.strip)->get_mut().tabbed_stacks = {world.win(5)};
  // The focused w2 is not in the set at this point, only w5 is. So the direction of the toggle
  // depends on whether any member of the stack is in the set, not on the focused window.
  world.run(Operation::ToggleTabbedDisplay{});
  EXPECT_TRUE(world.row().tabbed_stacks.empty());
  // The first message is still on screen when the second appears, so both are found.
  EXPECT_EQ(world.flashes(), (std::vector<std::string>{"Tabs on", "Tabs off"}));
}

TEST(Stacking, TabsNeedAStack) {
  // w1 is alone in its column and w6 is in a tab group that is not part of a stack. Neither can be
  // switched, and no message claims that anything changed.
  for (const int focused : {1, 6}) {
    SCOPED_TRACE(focused);
    StackWorld world;
    world.focus(focused);
    world.run(Operation::ToggleTabbedDisplay{});
    EXPECT_TRUE(world.row().tabbed_stacks.empty());
    EXPECT_TRUE(world.flashes().empty());
  }
}

TEST(Stacking, ManageMovesBetweenStripAndFloatingLayer) {
  {
    StackWorld world;
    const auto before = world.columns();
    world.run(Operation::Manage{});
    ASSERT_TRUE(world.w.has<ecs::Unmanaged>(world.win(1)));
    EXPECT_EQ(*world.w.get<ecs::Unmanaged>(world.win(1)), ecs::Unmanaged::Floating);
    // The lifecycle, not the command, takes it out of the strip.
    EXPECT_EQ(world.columns(), before);
  }
  // The three reasons are handled alike: the marker goes, and the window is appended as a new last
  // column, the fifth here.
  for (const ecs::Unmanaged reason : {ecs::Unmanaged::Floating, ecs::Unmanaged::Hidden, ecs::Unmanaged::Minimized}) {
    SCOPED_TRACE(util::debug_string(reason));
    StackWorld world;
    const world::Entity outside = world.outside(9, reason);
    world.focus(outside);
    world.run(Operation::Manage{});
    EXPECT_FALSE(world.w.has<ecs::Unmanaged>(outside));
    ASSERT_EQ(world.columns().size(), 5u);
    EXPECT_EQ(world.columns().back(), single(outside));
    EXPECT_TRUE(world.w.has<ecs::ReshuffleAroundMarker>(outside));
  }
  {
    // A strip that holds the window already keeps it where it is.
    StackWorld world;
    // w8 is marked as hidden but still has its column. Appending it without looking would put the
    // same window in the strip twice.
    world.w.insert(world.win(8), ecs::Unmanaged::Hidden);
    world.focus(8);
    const auto before = world.columns();
    world.run(Operation::Manage{});
    EXPECT_FALSE(world.w.has<ecs::Unmanaged>(world.win(8)));
    EXPECT_EQ(world.columns(), before);
  }
}

// What happens in one frame of the resize-intent table.
struct Step {
  // All parts of a step take effect in one frame: the commands are sent first, then the inputs are
  // written, then the focus moves, and only then does the frame run.
  std::vector<Command> commands;
  std::vector<events::Event> inputs;
  std::optional<int> focus;
};

TEST(ResizeIntent, EndsWhenAnythingButAResizeHappens) {
  using events::Event;
  const platform::Modifiers chord = platform::Modifiers::LALT | platform::Modifiers::LCMD;
  auto moved = [](platform::Modifiers held) { return Event(Event::MouseMoved{{10, 10}, held}); };
  auto resize = [] { return CommandWorld::window(Operation::Resize{ResizeDirection::Grow}); };
  // The first argument picks the window the edit names. 1 is the focused window, whose own width
  // change belongs to the resize, while 2 names another window and ends the intent.
  auto set_width = [](std::int32_t window) {
    return Command(Command::Layout{{types::LayoutOp(types::LayoutOp::SetWidth{window, 0.5})}});
  };
  struct Case {
    const char* name;
    // The modifiers that start a resize with the mouse. Nullopt must match no move, not even one
    // with no keys held.
    std::optional<platform::Modifiers> configured;
    std::vector<Step> steps;
    bool ends;
  };
  // The pointer cases show that the held keys must equal the chord exactly. LALT with LCMD ends
  // the intent, but RALT in place of LALT does not, and neither does the chord with LSHIFT added.
  const std::vector<Case> cases = {
      {"three resizes", chord, {{{resize()}, {}, {}}, {{resize()}, {}, {}}, {{resize()}, {}, {}}}, false},
      {"resize, set width, full width, vertical",
       chord,
       {{{CommandWorld::window(Operation::SetWidth{0.5}), CommandWorld::window(Operation::FullWidth{}),
          CommandWorld::window(Operation::ResizeVertical{ResizeDirection::Shrink})},
         {},
         {}}},
       false},
      {"a swap", chord, {{{CommandWorld::window(Operation::Swap{types::commands::Direction::East})}, {}, {}}}, true},
      {"a quit", chord, {{{Command(Command::Quit{})}, {}, {}}}, true},
      {"print-state and a script binding", chord,
       {{{Command(Command::PrintState{}), Command(Command::Lua{3})}, {}, {}}}, false},
      {"a layout edit of the focused window's width", chord, {{{set_width(1)}, {}, {}}}, false},
      {"an empty layout edit", chord, {{{Command(Command::Layout{})}, {}, {}}}, false},
      {"a layout edit of another window", chord, {{{set_width(2)}, {}, {}}}, true},
      {"a swipe", chord, {{{}, {Event(Event::Swipe{0.1, 3, 1.0})}, {}}}, true},
      {"a vertical swipe", chord, {{{}, {Event(Event::VerticalSwipe{0.1, 3})}, {}}}, true},
      {"a scroll", chord, {{{}, {Event(Event::Scroll{2.0})}, {}}}, true},
      {"a scroll tick", chord, {{{}, {Event(Event::VerticalScrollTick{1.0})}, {}}}, true},
      {"a drag", chord, {{{}, {Event(Event::MouseDragged{{1, 1}, {}})}, {}}}, true},
      {"clicks and touches", chord,
       {{{},
         {Event(Event::MouseDown{{1, 1}, chord}), Event(Event::MouseUp{{1, 1}, chord}), Event(Event::TouchpadDown{}),
          Event(Event::TouchpadUp{})},
         {}}},
       false},
      {"a focus change", chord, {{{}, {}, 2}}, true},
      {"a move with the chord", chord, {{{}, {moved(chord)}, {}}}, true},
      {"a move with the right-hand keys of a left-hand chord", chord,
       {{{}, {moved(platform::Modifiers::RALT | platform::Modifiers::LCMD)}, {}}}, false},
      {"a move with more than the chord", chord, {{{}, {moved(chord | platform::Modifiers::LSHIFT)}, {}}}, false},
      {"a plain move", chord, {{{}, {moved({})}, {}}}, false},
      {"no chord configured", std::nullopt, {{{}, {moved({}), moved(chord)}, {}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::MainOptions options;
    options.mouse_resize_modifier = c.configured;
    StackWorld world(options);
    // The traces of an intent are spread over three windows: both components on w1, only the
    // anchor on w2 and only the wait on w3. This shows that the clean-up looks for either
    // component and reaches windows that are not focused.
    world.w.insert(world.win(1), ecs::ResizeAnchor{100}, ecs::AwaitResize{});
    world.w.insert(world.win(2), ecs::ResizeAnchor{500});
    world.w.insert(world.win(3), ecs::AwaitResize{});
    for (const Step& step : c.steps) {
      world.send(step.commands);
      for (const events::Event& input : step.inputs) world.w.write_message(InputEvent{input});
      if (step.focus) world.focus(*step.focus);
      // Each step gets its own frame, so the case with three resizes checks that the intent
      // survives from one frame to the next.
      world.frame();
    }
    for (int n : {1, 2, 3}) {
      // When the intent ends, neither component may remain on a window. When it goes on, one of
      // the two is enough, so w1 passes even if only one of its pair is left.
      EXPECT_EQ(world.w.has<ecs::ResizeAnchor>(world.win(n)) || world.w.has<ecs::AwaitResize>(world.win(n)), !c.ends)
          << "w" << n;
    }
  }
}

}  // namespace
}  // namespace drovik::commands::testing::stacking_test
