// What an application made of the world's frames: positions re-sent until taken, resizes read
// back and adopted, columns widened after a window that came out too wide, the anchor of a
// resize kept across a second attempt, and the settlement of a refused resize.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/frame_world.h"
#include "support/os_mocks.h"

namespace drovik::ecs::triggers::frame_verify_test {
namespace {

using namespace std::chrono_literals;
using testing::FakeFrameWindow;
using testing::FrameWorld;

// Pretends the application made the window this size, after the world's commit.
void app_sets_size(const FakeFrameWindow& win, IVec2 size) {
  std::lock_guard lock(win.state->mutex);
  win.state->os_frame.max = {win.state->os_frame.min.x + size.x, win.state->os_frame.min.y + size.y};
}

// Resizes the window through the world; the commit sends it in the same frame.
void resize(FrameWorld& fw, const FakeFrameWindow& win, IVec2 size) {
  fw.w.insert(win.entity, ResizeMarker{size});
  fw.frame(16ms);
}

TEST(FrameVerify, ResizeOutcomes) {
  struct Case {
    const char* name;
    IVec2 real;
    IVec2 bounds;
    bool awaits;
  };
  for (const Case c : {
           Case{"within a pixel", {1001, 599}, {1000, 600}, false},
           Case{"too narrow", {900, 600}, {900, 600}, true},
           Case{"too short", {1000, 500}, {1000, 500}, true},
       }) {
    FrameWorld fw;
    const auto win = fw.window({{100, 0}, {900, 600}});
    const auto sibling = fw.window({{900, 0}, {1500, 600}});
    fw.edit_strip().columns = {layout::Single{win.entity}, layout::Single{sibling.entity}};
    fw.frame();
    resize(fw, win, {1000, 600});
    // Anchored at the centre where the window stood when the resize began.
    ASSERT_EQ(fw.w.get<ResizeAnchor>(win.entity)->x, 500) << c.name;
    app_sets_size(win, c.real);
    fw.frame(16ms);
    EXPECT_EQ(fw.bounds(win.entity), c.bounds) << c.name;
    EXPECT_FALSE(fw.w.has<ResizeAnchor>(win.entity)) << c.name;
    EXPECT_FALSE(fw.w.has<ResizeMarker>(sibling.entity)) << c.name;
    EXPECT_EQ(fw.bounds(sibling.entity), (IVec2{600, 600})) << c.name;
    const AwaitResize* await = fw.w.get<AwaitResize>(win.entity);
    ASSERT_EQ(await != nullptr, c.awaits) << c.name;
    if (await) {
      EXPECT_EQ(await->requested, (IVec2{1000, 600}));
      EXPECT_EQ(await->origin_x, 100);
      EXPECT_EQ(await->anchor_offset, 400);
    }
  }
}

TEST(FrameVerify, TooWideWidensTheNarrowerRowsOfItsStackAtTheirOwnHeights) {
  FrameWorld fw;
  const auto top = fw.window({{0, 0}, {600, 400}});
  const auto middle = fw.window({{0, 400}, {600, 700}});
  const auto bottom = fw.window({{0, 700}, {800, 1000}});
  layout::Stack stack;
  for (const auto* row : {&top, &middle, &bottom}) stack.rows.emplace_back(layout::Single{row->entity});
  fw.edit_strip().columns.assign(1, std::move(stack));
  fw.frame();
  resize(fw, middle, {700, 300});
  app_sets_size(middle, {740, 300});
  fw.frame(16ms);
  EXPECT_EQ(fw.bounds(middle.entity), (IVec2{740, 300}));
  // Each row keeps its own height; the widest member (the bottom one, 800) sets the width.
  EXPECT_EQ(fw.bounds(top.entity), (IVec2{800, 400}));
  EXPECT_EQ(top.state->os_frame.size(), (IVec2{800, 400}));
  EXPECT_EQ(fw.bounds(bottom.entity), (IVec2{800, 300}));
  EXPECT_TRUE(bottom.state->resizes.empty());
}

TEST(FrameVerify, AResizeRestartedInTheSameFrameKeepsItsAnchor) {
  FrameWorld fw;
  const auto win = fw.window({{100, 0}, {900, 600}});
  fw.frame();
  resize(fw, win, {1000, 600});
  ASSERT_EQ(fw.w.get<ResizeAnchor>(win.entity)->x, 500);
  // A new target before the verifier saw the end of the first resize.
  fw.w.insert(win.entity, ResizeMarker{{1200, 600}});
  fw.frame(16ms);
  EXPECT_EQ(fw.w.get<ResizeAnchor>(win.entity)->x, 500);
  fw.frame(16ms);
  EXPECT_FALSE(fw.w.has<ResizeAnchor>(win.entity));
}

TEST(FrameVerify, ASecondResizeInheritsTheAnchorOfAnUnfinishedOne) {
  FrameWorld fw;
  const auto win = fw.window({{100, 0}, {900, 600}});
  fw.frame();
  resize(fw, win, {1000, 600});
  app_sets_size(win, {900, 600});
  fw.frame(16ms);
  ASSERT_TRUE(fw.w.has<AwaitResize>(win.entity));
  // Its centre is now at 550, but the first resize meant to keep 500.
  fw.w.insert(win.entity, ResizeMarker{{1100, 600}});
  EXPECT_EQ(fw.w.get<ResizeAnchor>(win.entity)->x, 500);
  EXPECT_FALSE(fw.w.has<AwaitResize>(win.entity));

  // After a move the intent no longer applies: the new resize anchors at its own centre.
  FrameWorld moved;
  const auto other = moved.window({{100, 0}, {900, 600}});
  moved.frame();
  resize(moved, other, {1000, 600});
  app_sets_size(other, {900, 600});
  moved.frame(16ms);
  moved.set_position(other.entity, {300, 0});
  moved.w.insert(other.entity, ResizeMarker{{1100, 600}});
  EXPECT_EQ(moved.w.get<ResizeAnchor>(other.entity)->x, 750);
}

// A window whose resize the application refused, with a finished AwaitResize, in a column with
// a sibling.
struct Refused {
  Refused() {
    layout::Stack stack;  // row by row: GCC 12 at -O3 warns falsely on a braced list of rows
    stack.rows.emplace_back(layout::Single{win.entity});
    stack.rows.emplace_back(layout::Single{sibling.entity});
    fw.edit_strip().columns.assign(1, std::move(stack));
    fw.w.insert(win.entity, FocusedMarker{});
    fw.frame();
    win.state->refuse_resize = true;
    resize(fw, win, {1000, 400});
    fw.frame(16ms);
  }
  FrameWorld fw;
  FakeFrameWindow win = fw.window({{100, 0}, {900, 400}});
  FakeFrameWindow sibling = fw.window({{100, 400}, {800, 800}});
};

TEST(FrameVerify, ARefusedResizeSettlesAroundItsAnchorAfterASecond) {
  Refused r;
  ASSERT_TRUE(r.fw.w.has<AwaitResize>(r.win.entity));
  EXPECT_EQ(r.fw.bounds(r.win.entity), (IVec2{800, 400}));
  r.fw.frame(500ms);
  EXPECT_TRUE(r.fw.w.has<AwaitResize>(r.win.entity));
  r.fw.frame(600ms);
  EXPECT_FALSE(r.fw.w.has<AwaitResize>(r.win.entity));
  EXPECT_EQ(r.fw.w.get<ResizeAnchor>(r.win.entity)->x, 500);
  EXPECT_TRUE(r.fw.w.has<ReshuffleAroundMarker>(r.win.entity));
  // The column took one common width: its widest real member's.
  EXPECT_EQ(r.fw.bounds(r.sibling.entity), (IVec2{800, 400}));
}

TEST(FrameVerify, SettlementWaitsWhileTheColumnResizes) {
  Refused r;
  // The sibling's resize is under way in the frame in which the second has passed.
  r.fw.w.insert(r.sibling.entity, ResizeMarker{{800, 300}});
  r.fw.frame(1100ms);
  EXPECT_TRUE(r.fw.w.has<AwaitResize>(r.win.entity));
  EXPECT_FALSE(r.fw.w.has<ReshuffleAroundMarker>(r.win.entity));
  r.fw.frame(16ms);
  EXPECT_FALSE(r.fw.w.has<AwaitResize>(r.win.entity));
  EXPECT_TRUE(r.fw.w.has<ReshuffleAroundMarker>(r.win.entity));
}

TEST(FrameVerify, AMovedWindowDropsTheIntent) {
  Refused r;
  r.fw.set_position(r.win.entity, {300, 0});
  r.fw.frame(1100ms);
  r.fw.frame(16ms);
  EXPECT_FALSE(r.fw.w.has<AwaitResize>(r.win.entity));
  EXPECT_FALSE(r.fw.w.has<ResizeAnchor>(r.win.entity));
  EXPECT_FALSE(r.fw.w.has<ReshuffleAroundMarker>(r.win.entity));
  EXPECT_EQ(r.fw.bounds(r.sibling.entity), (IVec2{700, 400}));
}

TEST(FrameVerify, APositionNeverTakenIsSentThreeTimesMore) {
  FrameWorld fw;
  auto mock = std::make_unique<::testing::NiceMock<test_support::MockWindowApi>>();
  ON_CALL(*mock, update_frame()).WillByDefault(::testing::Return(manager::IRect{{0, 0}, {800, 600}}));
  // Once by the commit, then once per check.
  EXPECT_CALL(*mock, reposition(IVec2{100, 100})).Times(4);
  const world::Entity e = fw.w.spawn(manager::windows::Window(std::move(mock)), Position{{100, 100}},
                                     Bounds{{800, 600}}, WidthRatio{}, VerifyWindowPosition{3});
  for (int frame = 1; frame <= 3; ++frame) {
    fw.frame(16ms);
    EXPECT_EQ(fw.w.has<VerifyWindowPosition>(e), frame < 3) << frame;
  }
  fw.frame(16ms);
  EXPECT_EQ(fw.position(e), (IVec2{100, 100}));
}

TEST(FrameVerify, APositionTakenEndsTheCheck) {
  FrameWorld fw;
  const auto win = fw.window({{100, 100}, {900, 700}});
  fw.frame();
  fw.w.insert(win.entity, VerifyWindowPosition{3});
  fw.frame(16ms);
  EXPECT_FALSE(fw.w.has<VerifyWindowPosition>(win.entity));
  EXPECT_TRUE(win.state->moves.empty());
}

}  // namespace
}  // namespace drovik::ecs::triggers::frame_verify_test
