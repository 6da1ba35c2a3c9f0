// Native tabs of an application sharing one column.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "ecs/sets.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/systems/native_tabs.h"
#include "ecs/focus_world.h"

namespace drovik::ecs::systems::native_tabs_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Return;
using testing::FakeApp;
using testing::FakeWin;
using testing::FocusWorld;

constexpr IVec2 kSize{800, 1055};

// The second corner is origin plus size, so a window at (100, 25) with the default size ends at
// (900, 1080).
manager::IRect at(IVec2 origin, IVec2 size = kSize) { return {origin, {origin.x + size.x, origin.y + size.y}}; }

// The defaults describe a background tab: same application, same size and not on screen. A case
// names only what differs from that.
struct Sibling {
  IVec2 origin;
  bool on_screen = false;
  bool other_app = false;
  IVec2 size = kSize;
};

// A frame may be off by one pixel in origin and size, but not by two. Of the parked windows, the
// one at -790 is 890 px from the new window's x of 100 and the one at 1910 is 1810 px away, so the
// first is chosen. If that nearest one is on screen, the new window gets no leader; the farther
// one is not tried instead.
TEST(NativeTabs, ANewWindowJoinsTheSiblingItEvidentlyTabbedInto) {
  struct Case {
    const char* name;
    std::vector<Sibling> siblings;
    std::optional<std::size_t> leader;  // index into siblings; nothing: a column of its own
  };
  const IVec2 origin{100, 25};
  const std::vector<Case> cases = {
      {"hidden at the same frame", {{origin}}, 0},
      {"on screen at the same frame", {{origin, true}}, std::nullopt},
      {"one pixel off", {{{101, 26}, false, false, {801, 1054}}}, 0},
      {"two pixels off", {{{102, 25}}}, std::nullopt},
      {"another application's window", {{origin, false, true}}, std::nullopt},
      {"parked: the nearest in x", {{{1910, 25}}, {{-790, 25}}}, 1},
      {"parked: the nearest is shown, a farther one is not", {{{1910, 25}}, {{-790, 25}, true}}, std::nullopt},
      {"a different size", {{origin, false, false, {700, 1055}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    FocusWorld fw;
    // The detection alone, without the placement around it in the daemon's chain.
    fw.app.add_systems(world::Schedule::Update,
                       world::SystemConfigs(detect_tabbed_windows).in_set(UpdateSet::Spawn));
    std::vector<manager::WindowId> on_screen;
    std::vector<manager::WindowId> all_ids;
    const FakeApp app = fw.application(100);
    const FakeApp other = fw.application(200);
    std::vector<FakeWin> siblings;
    for (std::size_t i = 0; i < c.siblings.size(); ++i) {
      const Sibling& s = c.siblings[i];
      // Ids start at 10, so they cannot clash with id 1 of the window added later.
      const auto id = static_cast<manager::WindowId>(10 + i);
      siblings.push_back(fw.window(s.other_app ? other : app, id, at(s.origin, s.size)));
      // The siblings are put into the strip by hand, because only the detection is scheduled and
      // nothing else would place them.
      fw.edit(fw.strip).append(siblings.back().entity);
      if (s.on_screen) on_screen.push_back(id);
      all_ids.push_back(id);
    }
    // The siblings arrive on screen, so they are not taken for tabs of each other.
    ON_CALL(*fw.wm, windows_on_screen()).WillByDefault(Return(all_ids));
    fw.frame();
    // From here on only the siblings marked as shown are reported on screen. This has to change
    // before the new window is added, as the next frame compares it with them.
    ON_CALL(*fw.wm, windows_on_screen()).WillByDefault(Return(on_screen));
    const FakeWin added = fw.window(app, 1, at(origin));
    fw.frame();
    if (c.leader) {
      const world::Entity leader = siblings[*c.leader].entity;
      // The new tab goes in front of the leader in the group and takes the focus without being
      // raised.
      EXPECT_EQ(fw.strip_of(fw.strip).tab_group(leader), (std::vector<world::Entity>{added.entity, leader})) << c.name;
      EXPECT_THAT(fw.focused(), ElementsAre(added.entity)) << c.name;
      EXPECT_THAT(added.state->focus_calls, ElementsAre(::testing::StartsWith("focus_without_raise"))) << c.name;
    } else {
      // Without a leader the detection leaves the window alone: it is neither in the strip nor
      // focused, as its own column would come from a later step.
      EXPECT_FALSE(fw.strip_of(fw.strip).contains(added.entity)) << c.name;
      EXPECT_THAT(fw.focused(), IsEmpty()) << c.name;
    }
  }
}

// Two columns of one application at the same frame: the shown tab and a stray background tab.
struct Stray {
  // The first frame runs with all three windows on screen, so the two at the same frame are kept
  // as separate columns. Only then does window 2 drop out of the on-screen list, which makes it a
  // stray tab of window 1 for the frames a test runs.
  explicit Stray(config::Config config = config::Config()) : fw(std::move(config)) {
    register_native_tab_systems(fw.app);
    fw.w.insert_resource(MissionControlActive{false});
    ON_CALL(*fw.wm, windows_on_screen()).WillByDefault(Return(std::vector<manager::WindowId>{1, 2, 7}));
    shown = fw.window(app, 1, at({0, 25}));
    other = fw.window(app, 7, at({800, 25}));
    stray = fw.window(app, 2, at({0, 25}));
    fw.edit(fw.strip).append(shown.entity);
    fw.edit(fw.strip).append(other.entity);
    fw.edit(fw.strip).append(stray.entity);
    fw.frame();  // all on screen at first
    ON_CALL(*fw.wm, windows_on_screen()).WillByDefault(Return(std::vector<manager::WindowId>{1, 7}));
  }
  std::vector<world::Entity> columns() { return fw.strip_of(fw.strip).all_columns(); }

  // Members are initialised in this order, so the world has to be declared before the application
  // that is created from it.
  FocusWorld fw;
  FakeApp app = fw.application(100);
  FakeWin shown, other, stray;
};

TEST(NativeTabs, AStrayTabIsFoldedWithinASecondOnce) {
  Stray s;
  // 1100 ms is just over a second, so the periodic regrouping falls due within this one frame.
  s.fw.frame(std::chrono::milliseconds(1100));
  EXPECT_THAT(s.columns(), ElementsAre(s.stray.entity, s.other.entity));
  EXPECT_EQ(s.fw.strip_of(s.fw.strip).tab_group(s.shown.entity),
            (std::vector<world::Entity>{s.stray.entity, s.shown.entity}));
  EXPECT_TRUE(s.fw.w.get<ReshuffleAroundMarker>(s.stray.entity));
  // Clears the marker of the first regrouping, so that finding it again later would reveal a
  // second one.
  s.fw.w.remove<ReshuffleAroundMarker>(s.stray.entity);

  // A copy of the strip, not a reference, so that it can be compared after three more intervals
  // have passed.
  const layout::LayoutStrip before = s.fw.strip_of(s.fw.strip);
  for (int i = 0; i < 3; ++i) s.fw.frame(std::chrono::milliseconds(1100));
  EXPECT_EQ(s.fw.strip_of(s.fw.strip).columns, before.columns);
  EXPECT_FALSE(s.fw.w.get<ReshuffleAroundMarker>(s.stray.entity));
}

TEST(NativeTabs, NoRegroupingWhileMissionControlShowsOrWithNativeTabsOff) {
  {
    Stray s;
    s.fw.w.insert_resource(MissionControlActive{true});
    s.fw.frame(std::chrono::milliseconds(1100));
    EXPECT_THAT(s.columns(), ElementsAre(s.shown.entity, s.other.entity, s.stray.entity));
  }
  {
    config::InnerConfig inner;
    inner.options.disable_native_tabs = true;
    Stray s{config::Config(std::move(inner))};
    s.fw.frame(std::chrono::milliseconds(1100));
    EXPECT_THAT(s.columns(), ElementsAre(s.shown.entity, s.other.entity, s.stray.entity));
    // The new window has the same frame as window 7, and the next line leaves nothing on screen.
    // With native tabs on, that would make it a tab of window 7; with them off it must stay out of
    // the strip.
    const FakeWin added = s.fw.window(s.app, 3, at({800, 25}));
    ON_CALL(*s.fw.wm, windows_on_screen()).WillByDefault(Return(std::vector<manager::WindowId>{}));
    s.fw.frame();
    EXPECT_FALSE(s.fw.strip_of(s.fw.strip).contains(added.entity));
  }
}

}  // namespace
}  // namespace drovik::ecs::systems::native_tabs_test
