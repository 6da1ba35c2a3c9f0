// The sizing commands on the command-test world's strip
//   [ w1 | Stack[ w2, Tabs(w3, w4), w5 ] | Tabs(w6, w7) | w8 ]
// on a 1920x1080 display with a 25-point menu bar: the usable frame is W = 1920, H = 1055.
// Only the targets the handlers queue are checked; the layout that carries them out is not
// part of this world.

#include "commands/sizing.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/fixture.h"
#include "config/config.h"
#include "config/document.h"
#include "ecs/frames/commit.h"
#include "util/debug.h"

namespace drovik::commands::testing::sizing_test {
namespace {

using types::commands::ResizeDirection;
constexpr std::int32_t W = 1920;
constexpr std::int32_t H = 1055;

// The command-test world with a configuration and a helper to move the focus.
struct SizingWorld : CommandWorld {
  // The options are wrapped in an InnerConfig and inserted as the Config resource before the first
  // frame runs, so a test has to settle its options before it builds the world. A test that passes
  // its own options gets only the presets it put in them, while the default argument supplies both
  // default lists.
  explicit SizingWorld(config::MainOptions options = with_presets()) {
    config::InnerConfig inner;
    inner.options = std::move(options);
    w.insert_resource(config::Config(std::move(inner)));
  }
  static config::MainOptions with_presets() {
    config::MainOptions options;
    options.preset_column_widths = config::default_preset_column_widths();
    options.preset_stack_heights = config::default_preset_stack_heights();
    return options;
  }
  // Takes the marker off w1 to w8 before setting it, so that only one of them holds the focus. A
  // window that a test spawns itself lies outside this loop, which is why the centring test moves
  // the marker by hand.
  void focus(int n) {
    for (int i = 1; i <= 8; ++i) w.remove<ecs::FocusedMarker>(win(i));
    w.insert(win(n), ecs::FocusedMarker{});
  }
  // Replaces Bounds alone. The window's LayoutPosition and WidthRatio stay as they were, so a test
  // that needs the ratio to follow the new width has to run a frame with the commit system first.
  void set_size(int n, std::int32_t width, std::int32_t height) { w.insert(win(n), ecs::Bounds{{width, height}}); }
  void run(Operation operation) {
    send(window(std::move(operation)));
    frame();
  }
  // Nullopt means that no size was queued at all, which differs from a queued size equal to the
  // current one. The tests rely on this to tell an untouched window from one that was told to keep
  // its size.
  std::optional<ecs::IVec2> resized(world::Entity e) const {
    const auto* marker = w.get<ecs::ResizeMarker>(e);
    return marker ? std::optional<ecs::IVec2>(*marker) : std::nullopt;
  }
  std::optional<ecs::IVec2> resized(int n) const { return resized(win(n)); }
  bool reshuffled(int n) const { return w.has<ecs::ReshuffleAroundMarker>(win(n)); }
};

// Keeps the two numbers inside parentheses. A braced pair written directly in EXPECT_EQ would be
// split at its comma by the preprocessor.
ecs::IVec2 size(std::int32_t width, std::int32_t height) { return {width, height}; }

// Each case sets only the width of w1, which is focused from the start, and runs one Resize. The
// handler compares the width as a share of W: 960 is 0.5, so growing gives 1280 and shrinking 640.
// A width of 998 is 0.5198 and counts as already at the half, so shrinking skips 960 and lands on
// 640.
TEST(Sizing, PresetStepping) {
  const std::vector<double> defaults = config::default_preset_column_widths();
  // Shows that the list is searched in its own order and not sorted. From 480, or 0.25, growing
  // meets 1.0 first and gives 1920, not the nearer 0.5; from 1920 shrinking starts at the back and
  // gives 480, not 1440.
  const std::vector<double> descending = {1.0, 0.75, 0.5, 0.25};
  struct Case {
    const char* name;
    std::vector<double> presets;
    bool cycle;
    std::int32_t width;
    ResizeDirection direction;
    std::int32_t expected;
  };
  const std::vector<Case> cases = {
      {"half grows", defaults, true, W / 2, ResizeDirection::Grow, 1280},
      {"half shrinks", defaults, true, W / 2, ResizeDirection::Shrink, 640},
      {"0.52 grows past the half within the margin", defaults, true, 998, ResizeDirection::Grow, 1280},
      {"0.52 shrinks past the half within the margin", defaults, true, 998, ResizeDirection::Shrink, 640},
      {"double width grows round to the first", defaults, true, 2 * W, ResizeDirection::Grow, 480},
      {"double width stays without cycling", defaults, false, 2 * W, ResizeDirection::Grow, 2 * W},
      {"a quarter shrinks round to the last", defaults, true, W / 4, ResizeDirection::Shrink, 2 * W},
      {"a quarter stays without cycling", defaults, false, W / 4, ResizeDirection::Shrink, W / 4},
      {"no presets grow to half", {}, true, 400, ResizeDirection::Grow, W / 2},
      {"no presets shrink to half", {}, false, 1500, ResizeDirection::Shrink, W / 2},
      {"descending: grow takes the first above, in list order", descending, true, W / 4, ResizeDirection::Grow, W},
      {"descending: shrink walks from the end", descending, true, W, ResizeDirection::Shrink, W / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::MainOptions options;
    options.preset_column_widths = c.presets;
    options.window_resize_cycle = c.cycle;
    SizingWorld world(options);
    world.set_size(1, c.width, 600);
    world.run(Operation::Resize{c.direction});
    EXPECT_EQ(world.resized(1), size(c.expected, 600));
    // This holds for the cases that stay put as well: at the end of the list without cycling, the
    // handler still queues the current width and asks for a reshuffle.
    EXPECT_TRUE(world.reshuffled(1));
  }
}

// In a stack the new width goes to every row, and to both tabs of a tab row, since they share one
// column. The focused w3 is 400 wide, a share of 0.208, and all four members move to 640 whatever
// their heights.
TEST(Sizing, ResizeWidensTheWholeStackButOneTab) {
  SizingWorld stacked;
  stacked.set_size(4, 400, 300);
  stacked.focus(3);
  stacked.run(Operation::Resize{ResizeDirection::Grow});
  // 400 / 1920 steps to the next preset, 0.33333.
  for (int n : {2, 3, 5}) EXPECT_EQ(stacked.resized(n), size(640, 600)) << "w" << n;
  EXPECT_EQ(stacked.resized(4), size(640, 300)) << "each keeps its own height";
  for (int n : {1, 6, 7, 8}) EXPECT_EQ(stacked.resized(n), std::nullopt) << "w" << n;

  // A tab group that is a column of its own behaves differently from a tab row in a stack: only
  // the focused tab gets the size, and w7 has nothing queued.
  SizingWorld tabs;
  tabs.focus(6);
  tabs.run(Operation::Resize{ResizeDirection::Grow});
  EXPECT_EQ(tabs.resized(6), size(640, 600));
  EXPECT_EQ(tabs.resized(7), std::nullopt);
}

TEST(Sizing, SetWidthActsOnlyOnPositiveFiniteRatios) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const double ratio : {0.0, -1.0, std::nan(""), inf, -inf}) {
    SCOPED_TRACE(ratio);
    SizingWorld world;
    // The marker is planted so that its removal can be seen. A rejected ratio still ends full
    // width, but it must queue neither a size nor a reshuffle.
    world.w.insert(world.win(1), ecs::FullWidthMarker{0.2});
    world.run(Operation::SetWidth{ratio});
    EXPECT_FALSE(world.w.has<ecs::FullWidthMarker>(world.win(1))) << "full width ends all the same";
    EXPECT_EQ(world.resized(1), std::nullopt);
    EXPECT_FALSE(world.reshuffled(1));
  }
  SizingWorld world;
  // Ratios above 1 are accepted and not capped at the display: 1.5 * 1920 = 2880, with the height
  // left at 600.
  world.run(Operation::SetWidth{1.5});
  EXPECT_EQ(world.resized(1), size(2880, 600));
}

// The focused row steps through the height presets as a share of H, and the neighbour takes what
// remains of the height the two have together. The row below is the partner, or the row above for
// the last row. The sum never changes, and with less than 400 in total nothing is queued, because
// each row must keep 200.
TEST(Sizing, ResizeVerticalTradesHeightWithTheNeighbourRow) {
  struct Case {
    const char* name;
    int focused;
    std::vector<double> presets;
    ResizeDirection direction;
    std::int32_t top;     // w2
    std::int32_t middle;  // w3, w4 (a tab row, measured by w3)
    std::int32_t bottom;  // w5
    // Expected heights of w2, w3 (and w4), w5; nullopt: untouched.
    std::optional<std::int32_t> w2, w3, w5;
  };
  const std::vector<double> heights = config::default_preset_stack_heights();
  // The last two cases reach the limit. From 500 of a shared 1000, shrinking to 0.1 would give
  // about 106, so the row stops at 200 and the neighbour gets 800. Growing to 0.9 would give about
  // 950, so the row stops at 800 and leaves 200.
  const std::vector<Case> cases = {
      {"alone in its column", 1, heights, ResizeDirection::Grow, 300, 300, 300, {}, {}, {}},
      {"in a tab group", 6, heights, ResizeDirection::Grow, 300, 300, 300, {}, {}, {}},
      // 300 / 1055 = 0.28 grows to 0.5: 528 of the 800 the two rows share.
      {"the last row trades with the row above", 5, heights, ResizeDirection::Grow, 300, 500, 300, {}, 272, 528},
      {"a tab row trades with the row below", 4, heights, ResizeDirection::Grow, 300, 300, 500, {}, 528, 272},
      {"two rows under 400 together", 2, heights, ResizeDirection::Grow, 150, 200, 300, {}, {}, {}},
      {"no row below 200 when shrinking", 2, {0.1, 0.9}, ResizeDirection::Shrink, 500, 500, 300, 200, 800, {}},
      {"no row below 200 when growing", 2, {0.1, 0.9}, ResizeDirection::Grow, 500, 500, 300, 800, 200, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::MainOptions options;
    options.preset_stack_heights = c.presets;
    SizingWorld world(options);
    world.set_size(2, 400, c.top);
    world.set_size(3, 400, c.middle);
    world.set_size(4, 400, c.middle);
    world.set_size(5, 400, c.bottom);
    world.focus(c.focused);
    world.run(Operation::ResizeVertical{c.direction});
    // Turns an absent height into the expectation that no size is queued. Where a height is given,
    // the width must still be 400, since trading height leaves widths alone.
    auto expect = [&](int n, std::optional<std::int32_t> height) {
      EXPECT_EQ(world.resized(n), height ? std::optional(size(400, *height)) : std::nullopt) << "w" << n;
    };
    expect(2, c.w2);
    expect(3, c.w3);
    // w4 is checked against the w3 value because both tabs fill the same row and must end up
    // equally high.
    expect(4, c.w3);
    expect(5, c.w5);
    for (int n : {1, 6, 7, 8}) expect(n, std::nullopt);
    EXPECT_FALSE(world.reshuffled(c.focused));
  }
}

TEST(Sizing, ResizeVerticalMeasuresWhereARowIsHeading) {
  SizingWorld world;
  world.set_size(5, 400, 300);
  // w3 is already on its way to 250 points: the two rows share 550, not 900.
  world.w.insert(world.win(3), ecs::ResizeMarker{{400, 250}});
  world.focus(5);
  world.run(Operation::ResizeVertical{ResizeDirection::Grow});
  // Half of H would be 528, but that leaves only 22 of the 550 for w3. The 200 minimum for the
  // neighbour caps w5 at 350. Measured from the 600 in w3's Bounds, the shared height would have
  // been 900 and the result different.
  EXPECT_EQ(world.resized(5), size(400, 350));
  EXPECT_EQ(world.resized(3), size(400, 200));
}

TEST(Sizing, FullWidthTwiceReturnsToTheRatio) {
  SizingWorld world;
  world.run(Operation::FullWidth{});
  EXPECT_EQ(world.resized(1), size(W, H));
  ASSERT_TRUE(world.w.has<ecs::FullWidthMarker>(world.win(1)));
  // The marker remembers the window's WidthRatio, not its width in points. That is why the second
  // toggle gives 0.2 * 1920 = 384 and not the 400 the window had in its Bounds.
  EXPECT_EQ(world.w.get<ecs::FullWidthMarker>(world.win(1))->ratio, 0.2);
  // Nothing in this world consumes the queued markers, so they are cleared by hand. Otherwise the
  // checks after the second toggle could pass on what the first one left behind.
  world.w.remove<ecs::ResizeMarker>(world.win(1));
  world.w.remove<ecs::ReshuffleAroundMarker>(world.win(1));
  world.run(Operation::FullWidth{});
  EXPECT_FALSE(world.w.has<ecs::FullWidthMarker>(world.win(1)));
  EXPECT_EQ(world.resized(1), size(384, H));
  EXPECT_TRUE(world.reshuffled(1));

  // Without a readable layout the window goes back to half the width.
  SizingWorld unread;
  unread.focus(8);
  unread.w.remove<ecs::LayoutPosition>(unread.win(8));
  unread.run(Operation::FullWidth{});
  EXPECT_EQ(unread.resized(8), size(W, H));
  unread.run(Operation::FullWidth{});
  EXPECT_EQ(unread.resized(8), size(W / 2, H));
}

// Carries a queued size out at once, as the end of the resize animation does, for the commit
// that follows to send it and measure the window's ratio.
void settle_queued_sizes_at_once(world::Query<world::Entity, world::Ref<ecs::ResizeMarker>, world::Mut<ecs::Bounds>> sized,
                                 world::Commands commands) {
  // The size has to reach Bounds as the marker goes, or the target would be lost. Taking both
  // markers away also lets the next toggle start from a settled window.
  for (auto [e, target, bounds] : sized) {
    bounds.get_mut() = ecs::Bounds{*target};
    commands.entity(e).remove<ecs::ResizeMarker, ecs::ReshuffleAroundMarker>();
  }
}

TEST(Sizing, FullWidthOnAndOffKeepsTheWidthExactly) {
  struct Case {
    std::int32_t width;
    std::uint16_t padding;
  };
  // The pairs are picked for awkward shares. 952 is exactly half of 1920 - 16 = 1904, while 1333
  // of 1846 has no short decimal form. A width of 1 is the smallest, and 2400 is wider than the
  // 1720 left by a padding of 100, so full width makes that window narrower.
  const Case cases[] = {{952, 8}, {600, 8}, {401, 0}, {1333, 37}, {1, 8}, {1920, 8}, {2400, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " px, padding " << c.padding);
    config::MainOptions options = SizingWorld::with_presets();
    options.padding_left = options.padding_right = options.padding_top = options.padding_bottom = c.padding;
    SizingWorld world(options);
    // The chain fixes the order: the queued size is settled first, and the commit then measures
    // the ratio from the final Bounds in the same frame.
    world.app.add_systems(world::Schedule::PostUpdate,
                          world::systems(settle_queued_sizes_at_once, ecs::systems::commit_window_size).chain());
    world.set_size(1, c.width, 600);
    // This frame lets the commit measure the ratio of the width just set. Without it the first
    // toggle would remember the ratio the window was created with.
    world.frame();
    // Several round trips are needed because a rounding loss of one point might not show in the
    // first, but would add up over the next ones.
    for (int trip = 0; trip < 4; ++trip) {
      world.run(Operation::FullWidth{});
      ASSERT_EQ(world.w.get<ecs::Bounds>(world.win(1))->x, W - 2 * c.padding) << "trip " << trip;
      world.run(Operation::FullWidth{});
      ASSERT_EQ(world.w.get<ecs::Bounds>(world.win(1))->x, c.width) << "trip " << trip;
    }
  }
}

// A window whose row is on a second, narrower display fills that display at full width, and comes
// back to its width whichever display was active when its width was measured and when it returns.
TEST(Sizing, FullWidthOnAnotherDisplayIsAShareOfThatDisplay) {
  const struct {
    const char* what;
    bool measured_on_own, restored_on_own;  // whether the window's display is the active one
  } cases[] = {{"the other display active throughout", false, false},
               {"measured with the other display active", false, true},
               {"restored with the other display active", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SizingWorld world;
    world.app.add_systems(world::Schedule::PostUpdate,
                          world::systems(settle_queued_sizes_at_once, ecs::systems::commit_window_size).chain());
    // The display is 1440 wide and lies to the right of the first. Its 900 points less the
    // 25-point menu bar leave 875, the height given to w8 below.
    const world::Entity narrow =
        world.w.spawn(manager::display::Display{2, {{1920, 0}, {3360, 900}}, 25, std::nullopt, 0});
    // w8 leaves the first strip before it joins the new one, so that no window is in two strips at
    // once.
    world.w.get_mut<layout::LayoutStrip>(world.strip)->get_mut().remove(world.win(8));
    layout::LayoutStrip own(kSpace + 1, 0);
    own.columns = {layout::Column(layout::Single{world.win(8)})};
    world.w.set_parent(world.w.spawn(std::move(own), ecs::Position{}), narrow);
    world.focus(8);
    // Exactly one of the two displays carries the active marker after each call, as it is taken
    // off the other one.
    const auto make_active = [&](bool on_own) {
      world.w.remove<ecs::ActiveDisplayMarker>(on_own ? world.display : narrow);
      world.w.insert(on_own ? narrow : world.display, ecs::ActiveDisplayMarker{});
    };
    make_active(c.measured_on_own);
    world.set_size(8, 600, 875);
    world.frame();
    make_active(c.restored_on_own);
    world.run(Operation::FullWidth{});
    EXPECT_EQ(world.w.get<ecs::Bounds>(world.win(8))->x, 1440);
    world.run(Operation::FullWidth{});
    // 600 is 0.41667 of 1440. Measuring against the 1920 display and restoring on this one would
    // give 0.3125 * 1440 = 450, and the reverse mix 800, so both steps must use the window's own
    // display.
    EXPECT_EQ(world.w.get<ecs::Bounds>(world.win(8))->x, 600);
  }
}

TEST(Sizing, FullWidthLeavesAStackForGood) {
  SizingWorld world;
  world.focus(5);
  world.run(Operation::FullWidth{});
  // w5 becomes a column just right of its old stack, so four columns turn into five, and w2 and
  // the tab row stay stacked. The second toggle ends full width but does not put w5 back.
  const std::vector<layout::Column> after = {
      layout::Column(layout::Single{world.win(1)}),
      layout::Column(layout::Stack{{layout::StackItem(layout::Single{world.win(2)}),
                                    layout::StackItem(layout::Tabs{{world.win(3), world.win(4)}})}}),
      layout::Column(layout::Single{world.win(5)}), layout::Column(layout::Tabs{{world.win(6), world.win(7)}}),
      layout::Column(layout::Single{world.win(8)})};
  EXPECT_EQ(std::vector<layout::Column>(world.row().columns.begin(), world.row().columns.end()), after);
  world.run(Operation::FullWidth{});
  EXPECT_EQ(std::vector<layout::Column>(world.row().columns.begin(), world.row().columns.end()), after);
  EXPECT_FALSE(world.w.has<ecs::FullWidthMarker>(world.win(5)));

  // A tab keeps its group.
  SizingWorld tabs;
  tabs.focus(7);
  tabs.run(Operation::FullWidth{});
  EXPECT_EQ(tabs.row().columns[2], layout::Column(layout::Tabs{{tabs.win(6), tabs.win(7)}}));
  EXPECT_EQ(tabs.resized(7), size(W, H));
}

TEST(Sizing, BalanceGivesEveryColumnTheFocusedWidth) {
  SizingWorld world;
  world.set_size(1, 800, 600);
  world.set_size(5, 400, 300);
  world.w.insert(world.win(6), ecs::FullWidthMarker{0.5});
  std::shared_ptr<test_support::FakeWindowState> state;
  const world::Entity full = world.w.spawn(test_support::FakeWindow::make(9, {{0, 0}, {1920, 1080}}, &state),
                                           ecs::Position{{0, 0}}, ecs::Bounds{{1920, 1080}},
                                           ecs::LayoutPosition{{3200, 0}}, ecs::WidthRatio{1.0});
  world.w.set_parent(full, world.application);
  // The fullscreen window gets a column of its own kind at the end of the strip. Balance has to
  // pass over it, while it clears the full-width marker of w6 on its way.
  world.w.get_mut<layout::LayoutStrip>(world.strip)->get_mut().columns.push_back(layout::Column(layout::Fullscren{full}));
  world.run(Operation::Balance{});
  // Unlike Resize, this reaches both tabs of the group w6 and w7. Only widths are levelled, which
  // is why w5 keeps its 300.
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(world.resized(n), size(800, n == 5 ? 300 : 600)) << "w" << n;
  EXPECT_FALSE(world.w.has<ecs::FullWidthMarker>(world.win(6)));
  EXPECT_EQ(world.resized(full), std::nullopt);
  EXPECT_TRUE(world.reshuffled(1));
}

TEST(Sizing, EqualizeSharesTheHeightAmongTheRows) {
  SizingWorld world;
  // H = 1000.
  world.w.insert(world.display, manager::display::Display{1, {{0, 0}, {1920, 1025}}, 25, std::nullopt, 0});
  world.set_size(4, 500, 600);
  world.focus(4);
  world.run(Operation::Equalize{});
  // The tab row counts as one row, so the height is split by three and not by four: 1000 / 3 gives
  // 333, and the leftover point goes to nobody. Widths stay as they are, as the 500 of w4 shows.
  for (int n : {2, 3, 5}) EXPECT_EQ(world.resized(n), size(400, 333)) << "w" << n;
  EXPECT_EQ(world.resized(4), size(500, 333));
  EXPECT_EQ(world.resized(1), std::nullopt);
}

TEST(Sizing, EqualizeWaitsForAFocusedWindow) {
  SizingWorld world;
  world.w.remove<ecs::FocusedMarker>(world.win(1));
  world.run(Operation::Equalize{});
  EXPECT_EQ(world.resized(2), std::nullopt);
  world.focus(2);
  // No command is sent again here. The one from the earlier frame is still pending and takes
  // effect once a window has the focus. 1055 / 3 is 351.67 and is cut to 351.
  world.frame();
  EXPECT_EQ(world.resized(2), size(400, H / 3));
}

TEST(Sizing, CenterMovesTheStripOrTheFloatingWindowAndWarps) {
  using ::testing::Eq;
  {
    SizingWorld world;
    world.focus(2);
    // The expectation must be set before the frame that makes the call. The target is the middle
    // of the usable frame: 1920 / 2 = 960 and 25 + 1055 / 2 = 552, rounded down.
    EXPECT_CALL(*world.window_manager, warp_mouse(Eq(ecs::IVec2{960, 552})));
    world.run(Operation::Center{});
    // 960 - 200 = 760 for the window, which sits at 400 in its strip.
    const auto* moved = world.w.get<ecs::RepositionMarker>(world.strip);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(ecs::IVec2(*moved), (ecs::IVec2{360, 25}));
    EXPECT_TRUE(world.w.has<ecs::ManualStripOffset>(world.strip));
    // A window in the strip is centred by moving the whole strip, so the window itself must get no
    // position of its own.
    EXPECT_FALSE(world.w.has<ecs::RepositionMarker>(world.win(2)));
  }
  {
    SizingWorld world;
    std::shared_ptr<test_support::FakeWindowState> state;
    const world::Entity floating =
        world.w.spawn(test_support::FakeWindow::make(9, {{100, 300}, {700, 700}}, &state), ecs::Position{{100, 300}},
                      ecs::Bounds{{600, 400}}, ecs::LayoutPosition{{0, 0}}, ecs::WidthRatio{0.3},
                      ecs::Unmanaged::Floating);
    world.w.set_parent(floating, world.application);
    world.w.remove<ecs::FocusedMarker>(world.win(1));
    world.w.insert(floating, ecs::FocusedMarker{});
    // The pointer goes to the middle of the display as before, not to the middle of the window,
    // which would be at a height of 500.
    EXPECT_CALL(*world.window_manager, warp_mouse(Eq(ecs::IVec2{960, 552})));
    world.run(Operation::Center{});
    const auto* moved = world.w.get<ecs::RepositionMarker>(floating);
    ASSERT_NE(moved, nullptr);
    // (1920 - 600) / 2 = 660. Only the horizontal position changes; the window keeps its top at
    // 300.
    EXPECT_EQ(ecs::IVec2(*moved), (ecs::IVec2{660, 300}));
    EXPECT_FALSE(world.w.has<ecs::RepositionMarker>(world.strip));
  }
}

TEST(Sizing, SnapScrollsTheStripToShowTheWindow) {
  SizingWorld world;
  world.focus(8);
  world.run(Operation::Snap{});
  // w8 spans 2800..3200: it comes to rest at the right edge, 1520.
  const auto* moved = world.w.get<ecs::RepositionMarker>(world.strip);
  ASSERT_NE(moved, nullptr);
  // The window has to start at 1920 - 400 = 1520 and sits at 2800 in the strip, so the strip moves
  // to 1520 - 2800 = -1280. The 25 keeps it below the menu bar.
  EXPECT_EQ(ecs::IVec2(*moved), (ecs::IVec2{-1280, 25}));
  EXPECT_TRUE(world.w.has<ecs::ManualStripOffset>(world.strip));
}

}  // namespace
}  // namespace drovik::commands::testing::sizing_test
