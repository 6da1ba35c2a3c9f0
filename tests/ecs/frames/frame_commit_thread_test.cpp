// The end-of-frame commit, whose OS calls run on the compute pool: what is sent, what is not,
// the width ratio against the active display, and the changes that wait for a unique active
// display or for start-up to end.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <utility>

#include "ecs/components.h"
#include "ecs/resources.h"
#include "ecs/frame_world.h"

namespace drovik::ecs::systems::frame_commit_thread_test {
namespace {

using testing::FrameWorld;

// Counts every reposition and resize asked of a fake window, also those the fake then finds
// already done.
class CountingWindow final : public manager::windows::WindowApi {
 public:
  // Each count is atomic because the commit may increment it on a compute pool thread while the
  // test thread owns the checks.
  struct Counts {
    std::atomic<int> repositions{0};
    std::atomic<int> resizes{0};
  };
  // Takes over the inner window but only shares the counts, so a test can still read them after
  // the window itself has moved into the world.
  CountingWindow(manager::windows::Window inner, std::shared_ptr<Counts> counts)
      : inner_(std::move(inner)), counts_(std::move(counts)) {}

  manager::WindowId id() const override { return inner_->id(); }
  manager::IRect frame() const override { return inner_->frame(); }
  std::optional<util::AXUIWrapper> element() const override { return std::nullopt; }
  Result<std::string> title() const override { return inner_->title(); }
  void invalidate_title() const override {}
  Result<std::string> identifier() const override { return inner_->identifier(); }
  Result<bool> child_role() const override { return inner_->child_role(); }
  Result<std::string> role() const override { return inner_->role(); }
  Result<std::string> subrole() const override { return inner_->subrole(); }
  bool is_alive() const override { return true; }
  bool is_minimized() const override { return false; }
  bool is_full_screen() const override { return false; }
  void reposition(manager::IVec2 origin) override {
    ++counts_->repositions;
    inner_->reposition(origin);
  }
  void resize(manager::IVec2 size) override {
    ++counts_->resizes;
    inner_->resize(size);
  }
  // Forwarded without counting: the totals cover requests to change the window, not reads of its
  // frame.
  Result<manager::IRect> update_frame() override { return inner_->update_frame(); }
  Result<void> focus_without_raise(platform::process::ProcessSerialNumber, const manager::windows::Window&,
                                   platform::process::ProcessSerialNumber) const override {
    return {};
  }
  Result<void> focus_with_raise(platform::process::ProcessSerialNumber) const override { return {}; }
  void raise_without_focus() const override {}
  Result<manager::Pid> pid() const override { return inner_->pid(); }
  void set_padding(manager::windows::PaddingSide, std::int32_t) override {}
  std::int32_t horizontal_padding() const override { return 0; }
  std::int32_t vertical_padding() const override { return 0; }
  std::optional<double> border_radius() const override { return std::nullopt; }

 private:
  manager::windows::Window inner_;
  std::shared_ptr<Counts> counts_;
};

// What a test keeps of a spawned window. `counts` holds what the commit asked for and `state` what
// the fake then did, so a request that changed nothing shows up in the first and not in the
// second.
struct Counted {
  world::Entity entity;
  std::shared_ptr<test_support::FakeWindowState> state;
  std::shared_ptr<CountingWindow::Counts> counts;
};

// Builds the window in layers: the fake fills `state`, the counting wrapper takes the fake over,
// and the world takes the wrapper. The same `frame` goes to the fake and to the world, so both
// start in agreement and later differences come from the test's own writes.
Counted counted_window(FrameWorld& fw, manager::WindowId id, manager::IRect frame) {
  Counted c{{}, nullptr, std::make_shared<CountingWindow::Counts>()};
  manager::windows::Window fake = test_support::FakeWindow::make(id, frame, &c.state);
  manager::windows::Window os(std::make_unique<CountingWindow>(std::move(fake), c.counts));
  c.entity = testing::spawn_window_now(fw.w, std::move(os), frame);
  return c;
}

// Clears only the request counts. The moves and resizes recorded in `state` stay, so a check on
// those covers the window's whole life.
void reset(const Counted& c) {
  c.counts->repositions = 0;
  c.counts->resizes = 0;
}

TEST(FrameCommit, AnEqualRewriteAsksOnceAndLeavesTheWindowAlone) {
  FrameWorld fw;
  const Counted c = counted_window(fw, 1, {{100, 50}, {900, 650}});
  // A newly spawned window is itself committed in its first frame, so the counts are reset after
  // it to leave only what the test causes.
  fw.frame();
  reset(c);
  // Writes the value the window already has. The write still counts as a change, hence one
  // request, but the fake records no move for it.
  fw.set_position(c.entity, {100, 50});
  fw.frame();
  EXPECT_EQ(c.counts->repositions, 1);
  EXPECT_EQ(c.counts->resizes, 0);
  EXPECT_TRUE(c.state->moves.empty());
}

TEST(FrameCommit, AStripOffsetIsNeverSent) {
  FrameWorld fw;
  const Counted c = counted_window(fw, 1, {{0, 0}, {800, 600}});
  fw.frame();
  reset(c);
  // Only the strip's Position changes, not the window's, so a call counted after this would mean
  // that a row's offset had been taken for a window move.
  static_cast<IVec2&>(fw.w.get_mut<Position>(fw.strip)->get_mut()) = {-300, 0};
  fw.frame();
  EXPECT_EQ(c.counts->repositions, 0);
  EXPECT_EQ(c.counts->resizes, 0);
}

// The OS places a window of a native full-screen space itself: whatever the world writes for it,
// nothing is sent, and a pending verification is dropped; once back in a row it is committed again.
TEST(FrameCommit, AWindowOfAFullScreenSpaceIsNeverMovedOrResized) {
  FrameWorld fw;
  const Counted c = counted_window(fw, 1, {{0, 0}, {1920, 1080}});
  const world::Entity full = fw.w.spawn(layout::LayoutStrip::fullscreen(7, c.entity), Position{},
                                        NativeFullscreenMarker{fw.strip, 1, 0});
  fw.w.set_parent(full, fw.display);
  fw.frame();
  reset(c);
  // Position, bounds and a pending verification are all set, so each way of reaching the OS is
  // tried in the same frame.
  fw.set_position(c.entity, {8, 32});
  fw.set_bounds(c.entity, {1904, 1040});
  fw.w.insert(c.entity, VerifyWindowPosition{3});
  fw.frame();
  EXPECT_EQ(c.counts->repositions, 0);
  EXPECT_EQ(c.counts->resizes, 0);
  EXPECT_EQ(fw.w.get<VerifyWindowPosition>(c.entity), nullptr);

  // The window has to leave the full-screen strip before it joins the ordinary row; the new
  // Position written after that gives the commit something to send.
  fw.w.despawn(full);
  fw.edit_strip().columns = {layout::Single{c.entity}};
  fw.set_position(c.entity, {100, 32});
  fw.frame();
  EXPECT_EQ(c.counts->repositions, 1);
}

TEST(FrameCommit, ManyWindowsAreCommittedTogether) {
  FrameWorld fw;
  std::vector<Counted> all;
  for (manager::WindowId id = 1; id <= 24; ++id) all.push_back(counted_window(fw, id, {{0, 0}, {800, 600}}));
  fw.frame();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The index gives every window its own frame, so a result applied to the wrong window is
    // noticed. For i = 3 the position is {30, 5} and the size {403, 300}, which makes the OS frame
    // {{30, 5}, {433, 305}} and the ratio 403 / 1920.
    const auto k = static_cast<std::int32_t>(i);
    fw.set_position(all[i].entity, {10 * k, 5});
    fw.set_bounds(all[i].entity, {400 + k, 300});
  }
  fw.frame();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto k = static_cast<std::int32_t>(i);
    EXPECT_EQ(all[i].state->os_frame, (manager::IRect{{10 * k, 5}, {10 * k + 400 + k, 305}}));
    EXPECT_DOUBLE_EQ(fw.w.get<WidthRatio>(all[i].entity)->value, (400.0 + k) / 1920.0);
  }
}

TEST(FrameCommit, WidthRatioIsTakenAgainstTheActiveDisplay) {
  FrameWorld fw;
  manager::display::Display narrow;
  narrow.id = 2;
  narrow.bounds = {{1920, 0}, {3200, 800}};
  // Spawned without ActiveDisplayMarker, so the fixture's 1920 px display remains the active one.
  // The window stands on this 1280 px display and is 960 px wide: 960 / 1920 gives 0.5, where its
  // own display would give 0.75.
  fw.w.spawn(std::move(narrow));
  const Counted c = counted_window(fw, 1, {{2000, 0}, {2960, 700}});
  fw.frame();
  EXPECT_DOUBLE_EQ(fw.w.get<WidthRatio>(c.entity)->value, 0.5);
}

TEST(FrameCommit, SizesWaitWhileTheActiveDisplayIsNotUnique) {
  FrameWorld fw;
  manager::display::Display second;
  second.id = 2;
  second.bounds = {{1920, 0}, {3840, 1080}};
  // A second active display beside the fixture's makes the choice ambiguous, so there is no single
  // width to take a ratio against. The entity is kept to lift the ambiguity later.
  const world::Entity other = fw.w.spawn(std::move(second), ActiveDisplayMarker{});
  const Counted c = counted_window(fw, 1, {{0, 0}, {800, 600}});
  fw.set_bounds(c.entity, {960, 600});
  fw.frame();
  EXPECT_EQ(c.counts->resizes, 0);
  EXPECT_EQ(fw.w.get<WidthRatio>(c.entity)->value, 0.0);
  // Positions go on regardless.
  EXPECT_EQ(c.counts->repositions, 1);

  // Replaces the size that is still waiting. Only the latest one may go out: 960 never reaches the
  // window, and 1000 is sent once.
  fw.set_bounds(c.entity, {1000, 600});
  fw.frame();
  EXPECT_EQ(c.counts->resizes, 0);
  // No bounds are written in this frame, so the resize that follows can only come from the change
  // held back earlier.
  fw.w.remove<ActiveDisplayMarker>(other);
  fw.frame();
  EXPECT_EQ(c.counts->resizes, 1);
  EXPECT_EQ(c.state->resizes, (std::vector<IVec2>{{1000, 600}}));
  EXPECT_DOUBLE_EQ(fw.w.get<WidthRatio>(c.entity)->value, 1000.0 / 1920.0);
}

TEST(FrameCommit, NothingIsSentDuringStartUpAndEverythingOnceAfter) {
  FrameWorld fw;
  fw.w.insert_resource(Initializing{});
  const Counted a = counted_window(fw, 1, {{0, 0}, {800, 600}});
  const Counted b = counted_window(fw, 2, {{0, 0}, {800, 600}});
  fw.frame();
  // One window gets only a new position and the other only a new size, yet both are expected to
  // receive one call of each kind later, because their spawning is waiting to be committed too.
  fw.set_position(a.entity, {40, 30});
  fw.set_bounds(b.entity, {500, 400});
  fw.frame();
  for (const Counted* c : {&a, &b}) {
    EXPECT_EQ(c->counts->repositions, 0);
    EXPECT_EQ(c->counts->resizes, 0);
  }
  fw.w.remove_resource<Initializing>();
  fw.frame();
  for (const Counted* c : {&a, &b}) {
    EXPECT_EQ(c->counts->repositions, 1);
    EXPECT_EQ(c->counts->resizes, 1);
  }
  EXPECT_EQ(a.state->os_frame.min, (IVec2{40, 30}));
  EXPECT_EQ(b.state->os_frame.size(), (IVec2{500, 400}));
  // With nothing new written, a further frame must leave the totals at one: the held-back changes
  // are used up by the first commit after start-up.
  fw.frame();
  EXPECT_EQ(a.counts->repositions, 1);
  EXPECT_EQ(b.counts->resizes, 1);
}

}  // namespace
}  // namespace drovik::ecs::systems::frame_commit_thread_test
