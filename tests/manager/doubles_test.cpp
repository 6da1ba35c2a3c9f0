// The shared fakes keep the contracts later world-model tests rely on.
#include <gtest/gtest.h>

#include "support/os_fakes.h"

namespace drovik::test_support::doubles_test {
namespace {

using manager::IRect;
using manager::IVec2;
using manager::windows::PaddingSide;

TEST(FakeWindow, KeepsTheWindowContract) {
  std::shared_ptr<FakeWindowState> state;
  manager::windows::Window w = FakeWindow::make(7, {{110, 55}, {890, 645}}, &state);
  w->set_padding(PaddingSide::Horizontal, 10);
  w->set_padding(PaddingSide::Vertical, 5);
  ASSERT_EQ(w->update_frame(), (IRect{{100, 50}, {900, 650}}));

  // Unchanged origin and size reach nothing; changes move the on-screen frame inside the paddings.
  w->reposition({100, 50});
  w->resize({800, 600});
  EXPECT_TRUE(state->moves.empty());
  EXPECT_TRUE(state->resizes.empty());
  w->reposition({0, 0});
  w->resize({400, 300});
  EXPECT_EQ(state->moves, (std::vector<IVec2>{{0, 0}}));
  EXPECT_EQ(state->os_frame, (IRect{{10, 5}, {390, 295}}));
  EXPECT_EQ(w->frame(), (IRect{{0, 0}, {400, 300}}));
  // A refused resize leaves the frame the application keeps.
  state->refuse_resize = true;
  w->resize({500, 300});
  EXPECT_EQ(w->frame(), (IRect{{0, 0}, {400, 300}}));

  state->title = "one";
  EXPECT_EQ(w->title(), "one");
  state->title = "two";
  EXPECT_EQ(w->title(), "one");
  w->invalidate_title();
  EXPECT_EQ(w->title(), "two");

  state->role = "AXUnknown";
  EXPECT_EQ(w->role(), "AXUnknown");
  state->role = "AXWindow";
  EXPECT_EQ(w->role(), "AXWindow");
  state->role = "AXSheet";
  EXPECT_EQ(w->role(), "AXWindow");
  EXPECT_EQ(state->role_reads, 2);
}

TEST(FakeProcess, IsReadyWhenLaunchedAndRegularOrForced) {
  auto state = std::make_shared<FakeProcessState>();
  FakeProcess p(state);
  state->regular_policy = false;
  EXPECT_FALSE(p.ready());
  p.force_manage(true);
  EXPECT_TRUE(p.ready());
  state->finished_launching = false;
  EXPECT_FALSE(p.ready());
}

}  // namespace
}  // namespace drovik::test_support::doubles_test
