// The world's deferred commands: what each queues, in which order, and on which entities.

#include "ecs/commands_ext.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/components.h"
#include "ecs/focus/focus_window.h"
#include "ecs/timeout.h"
#include "log/setup.h"
#include "world/world.h"

namespace drovik::ecs::commands_ext_test {
namespace {

using namespace std::chrono_literals;

// Runs `f` with a command buffer and applies it, as a system's buffer is applied.
template <class F>
void queue_and_apply(world::World& w, F f) {
  // What `f` queues reaches the world only at apply_commands, after `f` has returned. A change
  // that `f` makes on the world directly therefore comes before all the commands it queued, which
  // the focus test uses to remove a window in between.
  world::CommandQueue queue;
  world::Commands commands(w, queue);
  f(commands);
  w.apply_commands(queue);
}

// Both observers of the focus test append to this one list, so comparing it with the expected
// lines checks their order relative to each other as well as what ran.
struct Recorded {
  std::vector<std::string> lines;
};

// A live window is marked first and the focus request follows. A window gone before the call gets
// neither. One that goes between queueing and applying loses its marker, but the focus request is
// still triggered for it, so whoever observes the request has to cope with an entity that no
// longer exists.
TEST(FocusEntity, MarksTheWindowBeforeTheFocusRequestIsTriggered) {
  enum class Target { Live, GoneBeforeTheCall, GoneBeforeApplying };
  struct Case {
    Target target;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {Target::Live, {"marker", "focus raise=true"}},
      {Target::GoneBeforeTheCall, {}},
      {Target::GoneBeforeApplying, {"focus raise=true"}},
  };
  for (const Case& c : cases) {
    world::World w;
    w.insert_resource(Recorded{});
    w.add_observer([](world::Trigger<world::OnAdd<FocusedMarker>>, world::ResMut<Recorded> r) {
      r.get_mut().lines.push_back("marker");
    });
    w.add_observer([](world::Trigger<focus::FocusWindow> t, world::ResMut<Recorded> r) {
      // The request names its window twice, as the trigger's target and in the event itself, and
      // the two must agree.
      EXPECT_EQ(t.target(), t->entity);
      r.get_mut().lines.push_back(std::string("focus raise=") + (t->raise ? "true" : "false"));
    });
    const world::Entity window = w.spawn(Position{});
    if (c.target == Target::GoneBeforeTheCall) w.despawn(window);
    queue_and_apply(w, [&](world::Commands& cmd) {
      focus_entity(cmd, window, true);
      // This despawn acts on the world at once while the commands of focus_entity are still
      // waiting in the queue, so both of them run against a missing window.
      if (c.target == Target::GoneBeforeApplying) w.despawn(window);
    });
    EXPECT_EQ(w.get_resource<Recorded>()->lines, c.seen);
  }
}

// Being active outranks the row number: an active strip gets ActiveWorkspaceMarker on row 0 and
// row 2 alike, and SelectedVirtualMarker on neither. An inactive strip gets SelectedVirtualMarker
// on row 0 and no marker at all on row 2.
TEST(SpawnLayoutStrip, GivesTheActiveOrFirstRowItsMarker) {
  struct Case {
    bool active;
    std::uint32_t row;
    bool active_marker;
    bool selected_marker;
  };
  const Case cases[] = {
      {true, 0, true, false},
      {true, 2, true, false},
      {false, 0, false, true},
      {false, 2, false, false},
  };
  for (const Case& c : cases) {
    world::World w;
    const world::Entity display = w.spawn_empty();
    // Declared outside the lambda because the checks after the queue is applied need the id that
    // was handed out while queueing.
    world::Entity strip;
    queue_and_apply(w, [&](world::Commands& cmd) {
      strip = spawn_layout_strip(cmd, layout::LayoutStrip{42, c.row}, IVec2{-300, 25}, display, c.active).id();
      // The id is usable at once: further components can be queued on it.
      cmd.entity(strip).insert(WidthRatio{0.5});
    });
    ASSERT_TRUE(w.contains(strip));
    EXPECT_EQ(w.has<ActiveWorkspaceMarker>(strip), c.active_marker) << c.active << c.row;
    EXPECT_EQ(w.has<SelectedVirtualMarker>(strip), c.selected_marker) << c.active << c.row;
    EXPECT_EQ(w.get<layout::LayoutStrip>(strip)->id, 42u);
    EXPECT_EQ(w.get<layout::LayoutStrip>(strip)->virtual_index, c.row);
    EXPECT_EQ(static_cast<IVec2>(*w.get<Position>(strip)), (IVec2{-300, 25}));
    ASSERT_NE(w.get<world::Parent>(strip), nullptr);
    EXPECT_EQ(w.get<world::Parent>(strip)->get(), display);
    EXPECT_TRUE(w.has<WidthRatio>(strip));
    // A strip goes with its display.
    w.despawn(display);
    EXPECT_FALSE(w.contains(strip));
  }
}

// Both sides must be at least 1: {0, 600} fails on its width, {800, -1} on its height, and {1, 1}
// is the smallest size accepted. A refused size leaves no ResizeMarker at all, not one with a
// corrected size. A despawned window gets none even for {800, 600}.
TEST(ResizeEntity, RefusesSizesBelowOnePoint) {
  struct Case {
    IVec2 size;
    bool live;
    std::optional<IVec2> target;
  };
  const Case cases[] = {
      {{0, 600}, true, std::nullopt},  {{800, -1}, true, std::nullopt}, {{-5, -5}, true, std::nullopt},
      {{1, 1}, true, IVec2{1, 1}},     {{800, 600}, true, IVec2{800, 600}}, {{800, 600}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    world::World w;
    const world::Entity window = w.spawn(Bounds{{400, 300}});
    if (!c.live) w.despawn(window);
    queue_and_apply(w, [&](world::Commands& cmd) { resize_entity(cmd, window, c.size); });
    const ResizeMarker* marker = w.get<ResizeMarker>(window);
    // Has to be an ASSERT: once it holds, a marker that is present implies that `c.target` has a
    // value, which the comparison below dereferences.
    ASSERT_EQ(marker != nullptr, c.target.has_value()) << c.size.x << "x" << c.size.y;
    if (marker) {
      EXPECT_EQ(static_cast<IVec2>(*marker), *c.target);
    }
  }
}

// Repeated commands for one window do not add up. The target {30, 40} replaces {10, 20}, and the
// plain ensure_visible after the snapping one leaves snap false, so the last call decides the
// whole marker. Markers of different kinds stay side by side.
TEST(EntityCommands, ALaterCommandReplacesTheTargetOfAnEarlierOne) {
  world::World w;
  const world::Entity window = w.spawn(Position{{0, 0}});
  queue_and_apply(w, [&](world::Commands& cmd) {
    reposition_entity(cmd, window, {10, 20});
    reposition_entity(cmd, window, {30, 40});
    ensure_visible_snap(cmd, window, true);
    ensure_visible(cmd, window);
    reshuffle_around(cmd, window);
  });
  EXPECT_EQ(static_cast<IVec2>(*w.get<RepositionMarker>(window)), (IVec2{30, 40}));
  EXPECT_FALSE(w.get<EnsureVisibleMarker>(window)->snap);
  EXPECT_TRUE(w.has<ReshuffleAroundMarker>(window));
}

// The window passed in is A in all cases, yet the marker goes to B when B has the focus and shares
// A's row. Focus in a different row, or none, falls back to A itself.
TEST(ReshuffleKeepingFocus, LaysTheRowOutAroundItsFocusedWindowWhenItHasOne) {
  // The first three values double as indices into `windows`. None is 3, one past its end, so it
  // must be ruled out before the array is indexed with it.
  enum Window { A, B, Other, None };
  struct Case {
    const char* name;
    Window focused;
    Window around;
    // A still sits in the row it is leaving, met first.
    bool leaving = false;
  };
  const Case cases[] = {
      {"another window of the row is focused", B, B},
      {"the window itself is focused", A, A},
      {"a window of another row is focused", Other, A},
      {"nothing is focused", None, A},
      {"another window of the row is focused, the row left not yet gone", B, B, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world::World w;
    const world::Entity windows[] = {w.spawn(Position{}), w.spawn(Position{}), w.spawn(Position{})};
    // Spawned before the real row so that a search for A's row meets this strip first. It holds A
    // but not the focused B, so a search that settled for it would mark A instead of B.
    if (c.leaving) w.spawn(layout::LayoutStrip::fullscreen(9, windows[A]));
    layout::LayoutStrip row(1, 0);
    row.columns = {layout::Single{windows[A]}, layout::Single{windows[B]}};
    w.spawn(std::move(row));
    layout::LayoutStrip other(1, 1);
    other.columns = {layout::Single{windows[Other]}};
    w.spawn(std::move(other));
    if (c.focused != None) w.insert(windows[c.focused], FocusedMarker{});
    queue_and_apply(w, [&](world::Commands& cmd) { reshuffle_keeping_focus(cmd, windows[A]); });
    // Checks all three windows, so a marker left on a second window fails as surely as one on the
    // wrong window.
    for (const Window each : {A, B, Other}) EXPECT_EQ(w.has<ReshuffleAroundMarker>(windows[each]), each == c.around);
  }
}

// The row a window left is laid out around the gap's neighbour, or around the row's focus, while
// the neighbour is still in it; a neighbour that has left as well, into the focused row, asks
// nothing of the row it joined.
TEST(ReshuffleRowLeft, LaysOutTheRowLeftOnlyWhileTheNeighbourIsInIt) {
  enum Where { StaysInTheRowLeft, JoinedTheFocusedRow };
  struct Case {
    const char* name;
    Where neighbour;
    bool focus_in_row_left;
    bool neighbour_asked, focus_asked;
  };
  const Case cases[] = {
      {"the neighbour stays", StaysInTheRowLeft, false, true, false},
      {"the neighbour stays beside the row's focus", StaysInTheRowLeft, true, false, true},
      {"the neighbour joined the focused row", JoinedTheFocusedRow, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world::World w;
    const world::Entity neighbour = w.spawn(Position{});
    // The focus exists in all cases; what varies is the row it sits in. With the focus in the row
    // left, the request goes to it instead of the neighbour.
    const world::Entity focus = w.spawn(Position{}, FocusedMarker{});
    const world::Entity other = w.spawn(Position{});
    layout::LayoutStrip left(3, 0);
    layout::LayoutStrip focused_row(1, 0);
    (c.focus_in_row_left ? left : focused_row).columns.push_back(layout::Single{focus});
    (c.neighbour == StaysInTheRowLeft ? left : focused_row).columns.push_back(layout::Single{neighbour});
    // This window keeps the row left from being empty even when the neighbour has gone. It must
    // not be picked as a substitute, so in the last case nothing is asked of any window.
    left.columns.push_back(layout::Single{other});
    const world::Entity row = w.spawn(std::move(left));
    w.spawn(std::move(focused_row));
    queue_and_apply(w, [&](world::Commands& cmd) { reshuffle_row_left(cmd, neighbour, row); });
    EXPECT_EQ(w.has<ReshuffleAroundMarker>(neighbour), c.neighbour_asked);
    EXPECT_EQ(w.has<ReshuffleAroundMarker>(focus), c.focus_asked);
    EXPECT_FALSE(w.has<ReshuffleAroundMarker>(other));
  }
}

// A duration is forced into the timer's range instead of being refused: -2 s and NaN become zero,
// and 1e30 s, too long to represent, becomes the longest Duration. Infinity of either sign is the
// exception: no entity is spawned and a warning is logged.
TEST(FlashMessage, LivesForItsDurationFromAnEntityOfItsOwn) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float duration;
    std::optional<world::Duration> lifetime;  // none: dropped
  };
  const Case cases[] = {
      {1.5f, 1500ms},
      {0.0f, 0s},
      {-2.0f, 0s},
      {std::nanf(""), 0s},
      {1e30f, world::Duration::max()},
      {inf, std::nullopt},
      {-inf, std::nullopt},
  };
  for (const Case& c : cases) {
    world::World w;
    log::Capture capture(*log::Filter::parse("drovik::ecs=warn"));
    queue_and_apply(w, [&](world::Commands& cmd) { flash_message(cmd, "Workspace 2", c.duration); });
    // Asking for both components in one query shows that the message and its timeout sit on the
    // same entity. The count is asserted first because the first result is dereferenced below.
    auto flashes = w.query<world::Ref<FlashMessage>, world::Ref<Timeout>>();
    ASSERT_EQ(flashes.count(), c.lifetime ? 1u : 0u) << c.duration;
    if (c.lifetime) {
      const auto [message, timeout] = *flashes.begin();
      EXPECT_EQ(message->text, "Workspace 2");
      EXPECT_EQ(timeout->timer.duration(), *c.lifetime) << c.duration;
      EXPECT_FALSE(timeout->callback_id);
      EXPECT_EQ(capture.text(), "");
    } else {
      EXPECT_NE(capture.text().find("flash message dropped: its duration is infinite"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace drovik::ecs::commands_ext_test
