// Moving the focus and swapping on the command-test world's strip
//   [ w1 | Stack[ w2, Tabs(w3, w4), w5 ] | Tabs(w6, w7) | w8 ]
// on a 1920x1080 display with a 25-point menu bar, every window 400 wide at x = 400 (n - 1).

#include "commands/focus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/focus_fixture.h"
#include "config/document.h"
#include "ecs/resources.h"
#include "util/debug.h"

namespace drovik::commands::testing::focus_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using types::commands::Direction;
using types::commands::MouseMove;
using types::commands::MoveFocus;

// Where the other display stands, if there is one.
enum class Other { None, Beside, Above, Below };

// Each rectangle shares an edge with the main display, which spans (0, 0) to (1920, 1080) with y
// growing downwards. Above ends at y = 0, Below starts at y = 1080, and the default starts at x =
// 1920.
manager::display::Display other_display_at(Other where) {
  switch (where) {
    case Other::Above:
      return {2, {{0, -900}, {1440, 0}}, 25, std::nullopt, 0};
    case Other::Below:
      return {2, {{0, 1080}, {1440, 1980}}, 25, std::nullopt, 0};
    default:
      return {2, {{1920, 0}, {3840, 1080}}, 25, std::nullopt, 0};
  }
}

// The fixture spawns its second display to the right; inserting the component again replaces that
// rectangle with the wanted one on the same entity.
MoveWorld world_with(Other where) {
  MoveWorld world(CommandWorld::Options{true, where != Other::None});
  if (where != Other::None) world.w.insert(world.other_display, other_display_at(where));
  return world;
}

// Focus leaves for another display through a follow-up mouse command, not through a focus request,
// so the tests look for this kind of event.
bool is_mouse_move(const events::Event& event) {
  const auto command = carried(event);
  return command && std::holds_alternative<Command::Mouse>(command->value);
}

// Compares the whole command, so a move to the next display with another MoveFocus value does not
// count.
bool is_follow_move(const events::Event& event) {
  const auto command = carried(event);
  return command && *command == CommandWorld::window(Operation::ToNextDisplay{MoveFocus::Follow});
}

// Covers three outcomes: a focus request inside the strip, a follow-up event towards another
// display, or nothing. Column indices count from 0, so nth(2) is the tab column and its first tab,
// w6, gets the focus. Only north and south can hand over, and only when the display lies that way;
// west and east at the ends of the strip log false even with a display beside.
TEST(MoveFocus, ThroughTheStripAndOnToAnotherDisplay) {
  struct Case {
    const char* name;
    Other other;
    int from;
    Direction direction;
    std::vector<std::string> order;
    // The debug line about another display, when one is written.
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"east into a stack's top row", Other::None, 1, Direction::East, {"focus w2 raise"}, std::nullopt},
      {"south through a stack onto a tab row", Other::None, 2, Direction::South, {"focus w3 raise"}, std::nullopt},
      {"west from a lower row to the single column", Other::None, 5, Direction::West, {"focus w1 raise"}, std::nullopt},
      {"last", Other::None, 1, Direction::Last, {"focus w8 raise"}, std::nullopt},
      {"nth", Other::None, 1, Direction::nth(2), {"focus w6 raise"}, std::nullopt},
      {"west from the first column, one display", Other::None, 1, Direction::West, {}, std::nullopt},
      {"west from the first column, a display beside",
       Other::Beside,
       1,
       Direction::West,
       {},
       "moving focus to another display: false"},
      {"west from the first column, a display above",
       Other::Above,
       1,
       Direction::West,
       {},
       "moving focus to another display: false"},
      {"north from a stack's top, a display above",
       Other::Above,
       2,
       Direction::North,
       {"event"},
       "moving focus to another display: true"},
      {"north from a stack's top, a display beside",
       Other::Beside,
       2,
       Direction::North,
       {},
       "moving focus to another display: false"},
      {"north from a stack's top, a display below",
       Other::Below,
       2,
       Direction::North,
       {},
       "moving focus to another display: false"},
      {"south from a stack's last row, a display below",
       Other::Below,
       5,
       Direction::South,
       {"event"},
       "moving focus to another display: true"},
      {"east from the last column, a display beside",
       Other::Beside,
       8,
       Direction::East,
       {},
       "moving focus to another display: false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveWorld world = world_with(c.other);
    world.focus(c.from);
    // Created after the set-up and at debug level, because the line about another display is a
    // debug message.
    log::Capture capture(*log::Filter::parse("debug"));
    world.run(Operation::Focus{c.direction});
    EXPECT_EQ(world.order(), c.order);
    // A handover records just "event", so it is told apart from a move inside the strip before the
    // verification is looked at.
    if (c.order == std::vector<std::string>{"event"}) {
      EXPECT_TRUE(is_mouse_move(world.triggered().events.at(0)));
    } else if (!c.order.empty()) {
      // A move inside the strip is verified and slides the strip to the window.
      ASSERT_TRUE(world.verified());
      // The verified window is compared with the recorded request below, so both have to name the
      // same window.
      const world::Entity target = *world.verified();
      EXPECT_TRUE(world.w.has<ecs::ReshuffleAroundMarker>(target));
      EXPECT_EQ("focus " + world.triggered().name(target) + " raise", c.order.front());
    }
    // With one display the line must be absent altogether, which is different from being written
    // with false.
    if (c.line)
      EXPECT_THAT(capture.text(), HasSubstr(*c.line));
    else
      EXPECT_THAT(capture.text(), Not(HasSubstr("moving focus to another display")));
  }
}

// A native full-screen strip on another space, holding window 9.
struct FullscreenWorld : MoveWorld {
  // Window 9 is spawned by hand with its layout components and is not added to the numbered
  // windows, so the record prints it as a bare entity. The strip holding it starts without
  // ActiveWorkspaceMarker, leaving the ordinary strip the active one until enter() is called.
  FullscreenWorld() {
    std::shared_ptr<test_support::FakeWindowState> state;
    full = w.spawn(test_support::FakeWindow::make(9, {{0, 0}, {1920, 1080}}, &state), ecs::Position{{0, 0}},
                   ecs::Bounds{{1920, 1080}}, ecs::LayoutPosition{{0, 0}}, ecs::WidthRatio{1.0});
    w.set_parent(full, application);
    extra_states.push_back(std::move(state));
    // The marker leads back to where the window came from: first the origin strip's entity, then
    // that strip's space, which serves when the entity is no longer a strip.
    fullscreen_strip = w.spawn(layout::LayoutStrip::fullscreen(kSpace + 1, full), ecs::Position{},
                               ecs::NativeFullscreenMarker{strip, kSpace, 3});
    w.set_parent(fullscreen_strip, display);
  }
  // The full-screen strip becomes the one shown, its window focused.
  void enter() {
    // The marker moves from one strip to the other, so there is a single active strip when the
    // next frame runs.
    w.remove<ecs::ActiveWorkspaceMarker>(strip);
    w.insert(fullscreen_strip, ecs::ActiveWorkspaceMarker{});
    focus(full);
  }
  world::Entity full;
  world::Entity fullscreen_strip;
};

// East past the last column, w8, enters the full-screen strip, and west from there comes back to
// w8.
TEST(MoveFocus, IntoAndOutOfANativeFullscreenSpace) {
  {
    FullscreenWorld world;
    world.focus(8);
    world.run(Operation::Focus{Direction::East});
    EXPECT_EQ(world.order(), std::vector<std::string>{"focus " + fmt::format("{}", world.full) + " raise"});
    EXPECT_TRUE(world.w.has<ecs::VerifyFocus>(world.full));
    EXPECT_TRUE(world.w.has<ecs::ReshuffleAroundMarker>(world.full));
  }
  // West leaves for the last column of the strip the window came from, found by its entity or,
  // that gone, by its space.
  for (const bool origin_entity_gone : {false, true}) {
    SCOPED_TRACE(origin_entity_gone);
    FullscreenWorld world;
    world.enter();
    // A newly spawned entity holds no strip, so only the space in the marker can lead back to the
    // ordinary strip.
    if (origin_entity_gone)
      world.w.insert(world.fullscreen_strip, ecs::NativeFullscreenMarker{world.w.spawn(), kSpace, 3});
    log::Capture capture(*log::Filter::parse("debug"));
    world.run(Operation::Focus{Direction::West});
    EXPECT_EQ(world.order(), std::vector<std::string>{"focus w8 raise"});
    EXPECT_TRUE(world.w.has<ecs::VerifyFocus>(world.win(8)));
    // Entering marks the window for a reshuffle, but leaving does not: the strip it returns to
    // keeps its offset.
    EXPECT_FALSE(world.w.has<ecs::ReshuffleAroundMarker>(world.win(8)));
    EXPECT_THAT(capture.text(), HasSubstr(fmt::format("fullscreen: swap raising {}", world.win(8))));
  }
  {
    // Nothing where the window came from: nothing happens, and the strip is not searched further.
    FullscreenWorld world;
    world.enter();
    // Neither part leads anywhere: the new entity has no strip, and the strips of this world lie
    // on kSpace and kSpace + 1.
    world.w.insert(world.fullscreen_strip, ecs::NativeFullscreenMarker{world.w.spawn(), kSpace + 7, 0});
    world.run(Operation::Focus{Direction::West});
    EXPECT_TRUE(world.order().empty());
  }
}

// A command that finds no focused window is used up in its own frame and does not wait for one.
TEST(MoveFocus, WithoutAFocusedWindowTheCommandIsSpent) {
  MoveWorld world;
  world.w.remove<ecs::FocusedMarker>(world.win(1));
  world.run(Operation::Focus{Direction::East});
  // Had the command been kept, this second frame would start from w1 and record "focus w2 raise".
  world.focus(1);
  world.frame();
  EXPECT_TRUE(world.order().empty());
}

// Unless start-up is still finding the windows: then the command waits and moves the focus from
// the window the end of start-up focuses.
TEST(MoveFocus, DuringStartUpTheCommandWaitsForItsEnd) {
  // The command is sent once, held over two frames while Initializing is present, and carried out
  // in the third.
  MoveWorld world;
  world.w.insert_resource(ecs::Initializing{});
  world.w.remove<ecs::FocusedMarker>(world.win(1));
  world.run(Operation::Focus{Direction::Last});
  // A second waiting frame shows that the command is kept for more than one frame.
  world.frame();
  EXPECT_TRUE(world.order().empty());
  world.focus(1);
  // Focus and end of start-up both change between frames, so the next frame sees w1 focused and
  // Initializing gone, and Last leads to w8.
  world.w.remove_resource<ecs::Initializing>();
  world.frame();
  EXPECT_EQ(world.order(), std::vector<std::string>{"focus w8 raise"});
}

// Paging: window 1 stands 200 points beyond the right edge, and so does its strip's offset.
struct PagingWorld : MoveWorld {
  // Window 1 is 400 wide, so at x = 1720 it reaches to 2120, which is 200 past the display's right
  // edge at 1920. With its layout position at 0, the strip's offset has to be 1720 too for the two
  // to agree.
  PagingWorld() {
    w.insert(win(1), ecs::Position{{1720, 25}}, ecs::LayoutPosition{{0, 0}});
    w.insert(strip, ecs::Position{{1720, 25}});
  }
  // A page request counts only while its serial equals the one in the gesture state. Tests that do
  // not set it page with serial 0.
  void set_serial(std::uint64_t serial) {
    w.get_resource_mut<ecs::scroll::PageGestureState>()->get_mut().serial = serial;
  }
  // The offset the strip is heading for, or nullopt when no move of the strip was requested.
  std::optional<ecs::IVec2> strip_target() {
    const auto* target = w.get<ecs::RepositionMarker>(strip);
    return target ? std::optional<ecs::IVec2>(*target) : std::nullopt;
  }
};

TEST(MoveFocus, PageStepsRevealACutOffWindowBeforeMovingOn) {
  PagingWorld world;
  world.set_serial(3);
  world.page(Direction::East, 3);
  world.frame();
  // Moving the strip left by the 200 hidden points gives 1720 - 200 = 1520, which puts the
  // window's right edge exactly at 1920. The y of 25 is kept.
  EXPECT_EQ(world.strip_target(), (ecs::IVec2{1520, 25}));
  EXPECT_TRUE(world.w.has<ecs::ManualStripOffset>(world.strip));
  EXPECT_TRUE(world.order().empty()) << "the focus stays";
  EXPECT_EQ(world.triggered().haptics, 1);
  // A step that only reveals is finished at once: it gives one haptic and leaves nothing to wait
  // for.
  EXPECT_EQ(world.pending(), ecs::scroll::PageFocusState(ecs::scroll::PageIdle{}));

  // The strip is already heading there: the next step moves the focus, and waits for it.
  world.page(Direction::East, 3);
  world.frame();
  EXPECT_EQ(world.order(), std::vector<std::string>{"focus w2 raise"});
  // A step that moves the focus stays pending on the window it asked for, and the haptic count
  // remains at the 1 of the reveal.
  EXPECT_EQ(world.pending(), ecs::scroll::PageFocusState(ecs::scroll::PageAwaiting{world.win(2), std::nullopt}));
  EXPECT_EQ(world.triggered().haptics, 1);
}

TEST(MoveFocus, PageStepsWithoutHapticsAndTowardsTheShownSide) {
  {
    PagingWorld world;
    config::InnerConfig inner;
    // Both levels are optional and have to be filled before the haptics flag can be reached.
    inner.swipe = config::swipe::SwipeOptions{};
    inner.swipe->gesture = config::swipe::GestureOptions{};
    inner.swipe->gesture->haptics = false;
    world.w.insert_resource(config::Config(std::move(inner)));
    world.page(Direction::East, 0);
    world.frame();
    // The strip moves just as it does with haptics on; only the feedback is missing.
    EXPECT_EQ(world.strip_target(), (ecs::IVec2{1520, 25}));
    EXPECT_EQ(world.triggered().haptics, 0);
  }
  {
    // West, the window's left edge on screen: the focus moves at once (none lies west of w1).
    PagingWorld world;
    world.focus(2);
    // At x = 400 the left edge is inside the display, so a step west has nothing to reveal, even
    // though the strip's own offset is still 1720.
    world.w.insert(world.win(2), ecs::Position{{400, 25}});
    world.page(Direction::West, 0);
    world.frame();
    EXPECT_EQ(world.order(), std::vector<std::string>{"focus w1 raise"});
    EXPECT_EQ(world.strip_target(), std::nullopt);
  }
}

TEST(MoveFocus, ACommandGoesBeforeAPageRequestAndStaleRequestsAreDropped) {
  {
    // The command chose w8: the page requested before it, the pages still queued and the coast of
    // a swipe would all carry the focus or the strip away from it, and are dropped.
    MoveWorld world;
    // Sets up the other two things that could undo the command later: a queued page and a strip
    // still scrolling.
    world.w.get_resource_mut<ecs::scroll::PageGestureState>()->get_mut().queue.push_back({Direction::West, 2});
    world.w.insert(world.strip, ecs::Scrolling{});
    world.page(Direction::West, 0);
    // The page request and the command arrive in the same frame, so the outcome depends on which
    // one the handler takes first.
    world.run(Operation::Focus{Direction::Last});
    EXPECT_EQ(world.order(), std::vector<std::string>{"focus w8 raise"});
    // Pending request, queue and scrolling are all checked, because any one left behind could act
    // in a later frame.
    EXPECT_EQ(world.pending(), ecs::scroll::PageFocusState(ecs::scroll::PageIdle{}));
    EXPECT_TRUE(world.w.get_resource<ecs::scroll::PageGestureState>()->queue.empty());
    EXPECT_FALSE(world.w.has<ecs::Scrolling>(world.strip));
    // Two more frames without new input give a page that survived the chance to show itself as a
    // second request.
    world.frame();
    world.frame();
    EXPECT_EQ(world.order(), std::vector<std::string>{"focus w8 raise"}) << "a page moved the focus on";
  }
  {
    MoveWorld world;
    world.w.get_resource_mut<ecs::scroll::PageGestureState>()->get_mut().serial = 5;
    // Serial 4 belongs to an earlier gesture than the current 5.
    world.page(Direction::East, 4);
    world.frame();
    EXPECT_TRUE(world.order().empty());
    // Dropping the stale request leaves the state waiting, so the request with the matching serial
    // is still served afterwards.
    EXPECT_EQ(world.pending(), ecs::scroll::PageFocusState(ecs::scroll::PageRequested{}));
    world.page(Direction::East, 5);
    world.frame();
    EXPECT_EQ(world.order(), std::vector<std::string>{"focus w2 raise"});
  }
  {
    // A request arriving while no page is requested is passed over for good.
    MoveWorld world;
    // With the last argument false the request is written while the state is idle.
    world.page(Direction::East, 0, false);
    world.frame();
    // The state now waits for a page, but the request from the frame before has already been read
    // and is not picked up again.
    world.w.get_resource_mut<ecs::scroll::PageGestureState>()->get_mut().pending = ecs::scroll::PageRequested{};
    world.frame();
    EXPECT_TRUE(world.order().empty());
  }
}

TEST(MoveFocus, AmongFloatingWindows) {
  // The focused floating window's centre is (500, 500); the others' centres lie as named.
  struct Case {
    const char* name;
    Direction direction;
    std::optional<std::string> expected;
  };
  // Offsets from (500, 500): right500 is centred at (1000, 500), right300 at (800, 500), above at
  // (500, 100) and diagonal at (800, 800). The last has equal offsets of 300 both ways and still
  // counts as south. West finds nothing although w1 of the strip has its centre at (200, 325).
  const std::vector<Case> cases = {
      {"east: the nearer of 300 and 500 points", Direction::East, "right300"},
      {"north: straight above", Direction::North, "above"},
      {"south: on the diagonal", Direction::South, "diagonal"},
      {"west: none there", Direction::West, std::nullopt},
      {"first: never among floating windows", Direction::First, std::nullopt},
      {"last: never among floating windows", Direction::Last, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveWorld world;
    const world::Entity focused = world.floating(20, {400, 400}, {200, 200});
    const world::Entity right500 = world.floating(21, {900, 400}, {200, 200});
    const world::Entity right300 = world.floating(22, {700, 450}, {200, 100});
    const world::Entity above = world.floating(23, {400, 0}, {200, 200});
    const world::Entity diagonal = world.floating(24, {750, 750}, {100, 100});
    // Only the four possible targets have a name, so at() throws and fails the test if the focused
    // window or a strip window is chosen.
    const std::map<world::Entity, std::string> names = {
        {right500, "right500"}, {right300, "right300"}, {above, "above"}, {diagonal, "diagonal"}};
    // Replaces the window list of kSpace with the floating ids, the focused window's own id 20
    // included, so it has to be passed over.
    ON_CALL(*world.window_manager, windows_in_workspace(kSpace))
        .WillByDefault(::testing::Return(std::vector<manager::WindowId>{20, 21, 22, 23, 24}));
    world.focus(focused);
    world.run(Operation::Focus{c.direction});
    if (!c.expected) {
      EXPECT_TRUE(world.order().empty());
      continue;
    }
    ASSERT_TRUE(world.verified());
    const world::Entity chosen = *world.verified();
    EXPECT_EQ(names.at(chosen), *c.expected);
    EXPECT_EQ(world.order().size(), 1u);
    EXPECT_FALSE(world.w.has<ecs::ReshuffleAroundMarker>(chosen)) << "the strip stays";
  }
}

// Distances here do not fit in 32 bits: from the focused centre near -2^30 to the right edge is
// about 3 * 2^30. As squares, far would be about 18 * 2^60 and near 10 * 2^60. An unsigned 64-bit
// sum holds less than 16 * 2^60, so far would wrap to about 2 * 2^60 and look nearer than near.
TEST(MoveFocus, FloatingDistancesAcrossTheWholeCoordinateRange) {
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  MoveWorld world;
  world.w.insert(world.display, manager::display::Display{1, {{lo, lo}, {hi, hi}}, 0, std::nullopt, 0});
  // The lowest value plus the highest is -1, so the frame runs from lo to -1 on both axes and
  // computing its far corner does not overflow.
  const world::Entity focused = world.floating(20, {lo, lo}, {hi, hi});
  // Starting at hi - 20 instead of hi - 10 makes the vertical offset 10 points smaller than the
  // horizontal one, which keeps the window to the east rather than exactly on the diagonal.
  const world::Entity far = world.floating(21, {hi - 10, hi - 20}, {10, 10});
  const world::Entity near = world.floating(22, {hi - 10, 0}, {10, 10});
  ON_CALL(*world.window_manager, windows_in_workspace(kSpace))
      .WillByDefault(::testing::Return(std::vector<manager::WindowId>{20, 21, 22}));
  world.focus(focused);
  world.run(Operation::Focus{Direction::East});
  EXPECT_TRUE(world.w.has<ecs::VerifyFocus>(near));
  EXPECT_FALSE(world.w.has<ecs::VerifyFocus>(far));
}

// ---- Swap

struct SwapCase {
  // The columns are given as functions because they hold entities, which exist only once the case
  // has built its own world.
  const char* name;
  int from;
  Direction direction;
  // The strip before, as built by the case, and after.
  std::function<std::vector<layout::Column>(const MoveWorld&)> before;
  std::function<std::vector<layout::Column>(const MoveWorld&)> after;
};

// Builds single-window columns in the given order. Windows not named stay alive in the world but
// are in no column.
std::vector<layout::Column> five(const MoveWorld& w, std::initializer_list<int> order) {
  std::vector<layout::Column> columns;
  for (int n : order) columns.push_back(w.single(n));
  return columns;
}

// One column with three rows, listed from top to bottom.
layout::Column stack_of(const MoveWorld& w, int a, int b, int c) {
  return layout::Column(
      layout::Stack{{layout::StackItem(layout::Single{w.win(a)}), layout::StackItem(layout::Single{w.win(b)}),
                     layout::StackItem(layout::Single{w.win(c)})}});
}

TEST(SwapFocus, MovesTheColumnOrRowWhereTheDirectionPoints) {
  // First, Last and nth take the column out and put it in at the target, shifting those between.
  // West, east, north and south exchange two neighbours.
  const std::vector<SwapCase> cases = {
      {"first from the fourth of five", 4, Direction::First,
       [](auto& w) {
         return five(w, {1, 2, 3, 4, 5});
       },
       [](auto& w) {
         // Window 4 goes to the front and 1, 2 and 3 each shift one place to the right; a plain
         // exchange would have given 4, 2, 3, 1, 5.
         return five(w, {4, 1, 2, 3, 5});
       }},
      {"last from the second of five", 2, Direction::Last,
       [](auto& w) {
         return five(w, {1, 2, 3, 4, 5});
       },
       [](auto& w) {
         return five(w, {1, 3, 4, 5, 2});
       }},
      {"west exchanges two neighbours", 3, Direction::West,
       [](auto& w) {
         return five(w, {1, 2, 3, 4, 5});
       },
       [](auto& w) {
         return five(w, {1, 3, 2, 4, 5});
       }},
      {"east exchanges two neighbours", 3, Direction::East,
       [](auto& w) {
         return five(w, {1, 2, 3, 4, 5});
       },
       [](auto& w) {
         return five(w, {1, 2, 4, 3, 5});
       }},
      {"nth", 5, Direction::nth(1),
       [](auto& w) {
         return five(w, {1, 2, 3, 4, 5});
       },
       [](auto& w) {
         // From index 4 to index 1: window 5 is inserted after window 1, and 2, 3 and 4 move up by
         // one.
         return five(w, {1, 5, 2, 3, 4});
       }},
      {"north exchanges two stack rows", 3, Direction::North,
       [](auto& w) {
         return std::vector{w.single(1), stack_of(w, 2, 3, 4)};
       },
       [](auto& w) {
         return std::vector{w.single(1), stack_of(w, 3, 2, 4)};
       }},
      {"south exchanges two stack rows", 3, Direction::South,
       [](auto& w) {
         return std::vector{w.single(1), stack_of(w, 2, 3, 4)};
       },
       [](auto& w) {
         return std::vector{w.single(1), stack_of(w, 2, 4, 3)};
       }},
      {"first from the third row of the first column", 3, Direction::First,
       [](auto& w) {
         return std::vector{stack_of(w, 1, 2, 3), w.single(4)};
       },
       [](auto& w) {
         // The column is already the first, so the direction applies to the rows instead. Here the
         // rows are exchanged, giving 3, 2, 1; shifting them would give 3, 1, 2.
         return std::vector{stack_of(w, 3, 2, 1), w.single(4)};
       }},
      {"the whole stack moves with its row", 3, Direction::East,
       [](auto& w) {
         return std::vector{stack_of(w, 1, 2, 3), w.single(4)};
       },
       [](auto& w) {
         // East acts on columns, so the focused row takes its whole stack along and the order of
         // the rows stays.
         return std::vector{w.single(4), stack_of(w, 1, 2, 3)};
       }},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    MoveWorld world;
    // The strip is rebuilt before the focus is set, so the focused window already stands in its
    // column when the command runs.
    world.set_columns(c.before(world));
    world.focus(c.from);
    world.run(Operation::Swap{c.direction});
    EXPECT_EQ(world.columns(), c.after(world));
    // The moved window may end up outside the display, so the swap asks for it to be kept visible
    // without requesting a focus.
    EXPECT_TRUE(world.w.has<ecs::EnsureVisibleMarker>(world.win(c.from)));
    EXPECT_TRUE(world.order().empty()) << "the focus stays";
  }
}

// Window 4 is the second tab of the stack's middle row. Swapping north lifts the whole row above
// w2, with w3 and w4 still in their order.
TEST(SwapFocus, TabRowsMoveWhole) {
  MoveWorld world;
  world.focus(4);
  world.run(Operation::Swap{Direction::North});
  EXPECT_EQ(world.columns()[1],
            layout::Column(layout::Stack{{layout::StackItem(layout::Tabs{{world.win(3), world.win(4)}}),
                                          layout::StackItem(layout::Single{world.win(2)}),
                                          layout::StackItem(layout::Single{world.win(5)})}}));
}

TEST(SwapFocus, NothingToSwapWithHandsOverToADisplayAboveOrBelow) {
  struct Case {
    const char* name;
    Other other;
    int from;
    Direction direction;
    // Empty when no line about another display is written, false when it is written but nothing is
    // sent, and true when the window is handed over.
    std::optional<bool> hand_over;
  };
  const std::vector<Case> cases = {
      {"east in the last column, a display beside", Other::Beside, 8, Direction::East, false},
      {"east in the last column, one display", Other::None, 8, Direction::East, std::nullopt},
      {"north from a stack's top, a display above", Other::Above, 2, Direction::North, true},
      {"south from a single column, a display below", Other::Below, 1, Direction::South, true},
      {"south from a single column, a display above", Other::Above, 1, Direction::South, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveWorld world = world_with(c.other);
    world.focus(c.from);
    // A copy taken before the command, because a handover must leave the strip's columns as they
    // are in this frame.
    const std::vector<layout::Column> before = world.columns();
    log::Capture capture(*log::Filter::parse("debug"));
    world.run(Operation::Swap{c.direction});
    EXPECT_EQ(world.columns(), before);
    // The message is written in every case here, with or without a second display. The length of 4
    // counts columns, not the eight windows.
    EXPECT_THAT(capture.text(), HasSubstr(fmt::format("swap {}: handler returned None (focused=Some({}), strip_len=4)",
                                                      util::debug_string(c.direction), world.win(c.from))));
    if (c.hand_over) {
      EXPECT_THAT(capture.text(), HasSubstr(fmt::format("swapping window to another display: {}", *c.hand_over)));
    } else {
      EXPECT_THAT(capture.text(), Not(HasSubstr("swapping window to another display")));
    }
    // An empty optional does not equal true, so the cases without a second display fall into the
    // branch that expects nothing.
    if (c.hand_over == true) {
      ASSERT_EQ(world.order(), std::vector<std::string>{"event"});
      // The window is carried over by a follow-up command with Follow, unlike a focus move, which
      // sends a mouse command.
      EXPECT_TRUE(is_follow_move(world.triggered().events.at(0)));
    } else {
      EXPECT_TRUE(world.order().empty());
    }
  }
}

// Carries the count out of the registered system, which has no other way to hand its result to the
// test.
struct ChangedStrips {
  std::size_t count = 0;
};

TEST(SwapFocus, TakingASwapMarksTheStripChangedEvenWhenNothingMoves) {
  MoveWorld world;
  world.w.insert_resource(ChangedStrips{});
  // Registered once and run by its id, so that its runs share one record of the changes already
  // seen.
  const world::SystemId changed =
      world.w.register_system([](world::Query<world::Entity, world::Changed<layout::LayoutStrip>> strips,
                                 world::ResMut<ChangedStrips> out) { out.get_mut().count = strips.count(); });
  // The first run takes in the changes made while building the world; its count is not checked.
  ASSERT_TRUE(world.w.run_system(changed));
  // A frame without a command has to leave the strip unmarked, otherwise the 1 expected after the
  // swap would prove nothing.
  world.frame();
  ASSERT_TRUE(world.w.run_system(changed));
  EXPECT_EQ(world.w.get_resource<ChangedStrips>()->count, 0u);
  // Window 1 is in the first column, so west has nothing to exchange, yet the strip counts as
  // changed afterwards. Systems that filter on a changed strip therefore also run on it after a
  // swap without effect.
  world.run(Operation::Swap{Direction::West});
  ASSERT_TRUE(world.w.run_system(changed));
  EXPECT_EQ(world.w.get_resource<ChangedStrips>()->count, 1u);
}

}  // namespace
}  // namespace drovik::commands::testing::focus_test
