// Layout operation lists carried out against a world: strip edits, queued component changes,
// follow-up commands, and a debug message for every operation skipped.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/components.h"
#include "ecs/entity_events.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout_ops/layout_ops.h"
#include "ecs/resources.h"
#include "ecs/workspace/markers.h"
#include "events/event.h"
#include "log/setup.h"
#include "support/os_fakes.h"
#include "types/windowset/layout_op.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::layout_ops::layout_ops_test {
namespace {

using events::Event;
using types::commands::Command;
using types::commands::Operation;
using types::windowset::LayoutOp;

struct Sent {
  std::vector<Operation> operations;
};
void collect_sent(world::Trigger<SendMessageTrigger> trigger, world::ResMut<Sent> sent) {
  const auto& command = std::get<Event::Command>(trigger->event.value).command;
  sent.get_mut().operations.push_back(std::get<Command::Window>(command.value).operation);
}

// Windows 1 to 4 of one application; 1, 2 and 3 are single columns of the active strip, 4 is in
// no strip. Window 1 is focused.
class OpsWorld {
 public:
  OpsWorld() : w(app.world()) {
    app.add_message<Event>();
    app.insert_resource(Sent{});
    app.add_plugin(LayoutOpsPlugin{});
    app.add_observer(collect_sent);
    const world::Entity application = w.spawn();
    layout::LayoutStrip row(1, 0);
    for (manager::WindowId id = 1; id <= 4; ++id) {
      const world::Entity e = w.spawn(test_support::FakeWindow::make(id), Position{}, Bounds{{500, 500}},
                                      LayoutPosition{}, WidthRatio{0.5});
      w.set_parent(e, application);
      windows.push_back(e);
      if (id <= 3) row.append(e);
    }
    w.insert(windows[0], FocusedMarker{});
    strip = w.spawn(std::move(row), ActiveWorkspaceMarker{});
    app.update();
  }

  // Applies the lists in one frame; returns the debug lines under drovik::lua.
  std::string run(std::vector<std::vector<LayoutOp>> lists) {
    log::Capture capture(*log::Filter::parse("drovik::lua=debug,error"));
    for (auto& list : lists) w.write_message(Event(Event::Command{Command(Command::Layout{std::move(list)})}));
    app.update();
    return capture.text();
  }
  const layout::LayoutStrip& row() const { return *w.get<layout::LayoutStrip>(strip); }
  std::vector<Operation> sent() { return std::exchange(w.get_resource_mut<Sent>()->get_mut().operations, {}); }
  bool reshuffled(std::size_t i) const { return w.get<ReshuffleAroundMarker>(windows[i]) != nullptr; }

  world::App app;
  world::World& w;
  world::Entity strip;
  std::vector<world::Entity> windows;
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(LayoutOps, FloatingThenFrameInOneList) {
  OpsWorld world;
  const LayoutOp set_frame = LayoutOp::SetFrame{2, {10, 20, 0, 300}};
  // Floated earlier in the same list: no warning, the move and a size of at least 1 are queued.
  EXPECT_EQ(world.run({{LayoutOp::SetFloating{2, true}, set_frame}}), "");
  EXPECT_EQ(*world.w.get<Unmanaged>(world.windows[1]), Unmanaged::Floating);
  EXPECT_EQ(IVec2(*world.w.get<RepositionMarker>(world.windows[1])), (IVec2{10, 20}));
  EXPECT_EQ(IVec2(*world.w.get<ResizeMarker>(world.windows[1])), (IVec2{1, 300}));

  // In a later list of the same frame the floating state is not applied yet: a warning, and
  // the frame is still set.
  OpsWorld later;
  const std::string log = later.run({{LayoutOp::SetFloating{2, true}}, {set_frame}});
  EXPECT_EQ(count(log, "targets a tiled window; float it first or the layout will move it back"), 1u) << log;
  EXPECT_NE(later.w.get<RepositionMarker>(later.windows[1]), nullptr);
}

// While start-up is still finding the windows, the lists wait; once it has ended they are
// carried out in the order they came, before a list of that frame.
TEST(LayoutOps, ListsSentDuringStartUpWaitForItsEnd) {
  OpsWorld world;
  world.w.insert_resource(Initializing{});
  EXPECT_EQ(world.run({{LayoutOp::SetWidth{1, 0.3}}}), "");
  EXPECT_EQ(world.run({{LayoutOp::Stack{2, 1, false}}}), "");
  EXPECT_EQ(world.w.get<WidthRatio>(world.windows[0])->value, 0.5);
  EXPECT_EQ(world.row().columns.size(), 3u);
  EXPECT_TRUE(world.sent().empty());

  world.w.remove_resource<Initializing>();
  EXPECT_EQ(world.run({{LayoutOp::SetWidth{1, 0.6}}}), "");
  EXPECT_EQ(world.row().columns.size(), 2u);
  // Stacked before the last width, window 2 took it with window 1.
  EXPECT_EQ(world.w.get<WidthRatio>(world.windows[0])->value, 0.6);
  EXPECT_EQ(world.w.get<WidthRatio>(world.windows[1])->value, 0.6);
  EXPECT_EQ(world.sent(), (std::vector<Operation>{Operation::SetWidth{0.3}, Operation::SetWidth{0.6}}));
}

TEST(LayoutOps, WidthRatiosMustBePositive) {
  for (const double ratio : {0.0, -0.5, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(ratio);
    OpsWorld world;
    const std::string log = world.run({{LayoutOp::SetWidth{1, ratio}}});
    EXPECT_EQ(count(log, "a width ratio must be positive"), 1u) << log;
    EXPECT_EQ(world.w.get<WidthRatio>(world.windows[0])->value, 0.5);
    EXPECT_TRUE(world.sent().empty());
  }

  // A stacked column takes the ratio on every window; the focused window also gets the width
  // command, another window does not.
  OpsWorld world;
  EXPECT_EQ(world.run({{LayoutOp::Stack{2, 1, false}, LayoutOp::SetWidth{1, 0.75}, LayoutOp::SetWidth{3, 0.4}}}), "");
  EXPECT_EQ(world.w.get<WidthRatio>(world.windows[0])->value, 0.75);
  EXPECT_EQ(world.w.get<WidthRatio>(world.windows[1])->value, 0.75);
  EXPECT_EQ(world.w.get<WidthRatio>(world.windows[2])->value, 0.4);
  EXPECT_EQ(world.sent(), std::vector<Operation>{Operation::SetWidth{0.75}});
}

TEST(LayoutOps, ViewNumbersWorkspacesFromOne) {
  OpsWorld world;
  EXPECT_EQ(count(world.run({{LayoutOp::View{0}}}), "skipping View { workspace: 0 }: workspaces are numbered from 1"),
            1u);
  EXPECT_TRUE(world.sent().empty());
  EXPECT_EQ(world.run({{LayoutOp::View{1}}}), "");
  EXPECT_EQ(world.sent(), std::vector<Operation>{Operation::VirtualNumber{0}});
}

TEST(LayoutOps, MoveToWorkspaceAsksForARowMove) {
  OpsWorld world;
  EXPECT_EQ(count(world.run({{LayoutOp::MoveToWorkspace{2, 0, true}}}),
                  "skipping MoveToWorkspace { window: 2, workspace: 0, follow: true }: workspaces are numbered from 1"),
            1u);
  EXPECT_EQ(world.w.get<workspace::VirtualMoveMarker>(world.windows[1]), nullptr);
  EXPECT_EQ(world.run({{LayoutOp::MoveToWorkspace{2, 3, false}, LayoutOp::MoveToWorkspace{3, 1, true}}}), "");
  const auto* stay = world.w.get<workspace::VirtualMoveMarker>(world.windows[1]);
  ASSERT_NE(stay, nullptr);
  EXPECT_EQ(stay->row, 2u);
  EXPECT_EQ(stay->focus, types::commands::MoveFocus::Stay);
  const auto* follow = world.w.get<workspace::VirtualMoveMarker>(world.windows[2]);
  ASSERT_NE(follow, nullptr);
  EXPECT_EQ(follow->row, 0u);
  EXPECT_EQ(follow->focus, types::commands::MoveFocus::Follow);
}

TEST(LayoutOps, AGoneWindowIsSkippedAndTheListGoesOn) {
  OpsWorld world;
  const std::string log = world.run({{LayoutOp::Focus{99}, LayoutOp::Swap{1, 98}, LayoutOp::Swap{1, 3}}});
  EXPECT_EQ(count(log, "skipping Focus(99): window 99 is gone since the handler ran"), 1u) << log;
  EXPECT_EQ(count(log, "skipping Swap(1, 98): window 98 is gone"), 1u) << log;
  // The swap after them ran: columns 1 and 3 changed places.
  EXPECT_EQ(world.row().all_columns(), (std::vector<world::Entity>{world.windows[2], world.windows[1], world.windows[0]}));
  EXPECT_TRUE(world.reshuffled(0));
}

TEST(LayoutOps, StackFollowsOntoAndTabs) {
  struct Case {
    const char* name;
    LayoutOp op;
    // Columns of the strip afterwards, by window index.
    std::vector<std::vector<int>> columns;
    bool tabs;
  };
  const Case cases[] = {
      // onto names the right-hand column, not the left neighbour.
      {"onto a column on the right", LayoutOp::Stack{1, 3, false}, {{1}, {2, 0}}, false},
      {"onto the left neighbour", LayoutOp::Stack{2, 1, false}, {{0, 1}, {2}}, false},
      {"as tabs", LayoutOp::Stack{3, 1, true}, {{0, 2}, {1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpsWorld world;
    EXPECT_EQ(world.run({{c.op}}), "");
    const auto& columns = world.row().columns;
    ASSERT_EQ(columns.size(), c.columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      std::vector<world::Entity> expected;
      for (const int k : c.columns[i]) expected.push_back(world.windows[static_cast<std::size_t>(k)]);
      std::vector<world::Entity> actual;
      for (const world::Entity e : columns[i].windows()) actual.push_back(e);
      EXPECT_EQ(actual, expected);
      if (expected.size() > 1) {
        EXPECT_EQ(std::holds_alternative<layout::Tabs>(columns[i]), c.tabs);
        EXPECT_EQ(std::holds_alternative<layout::Stack>(columns[i]), !c.tabs);
      }
    }
  }

  OpsWorld world;
  EXPECT_EQ(count(world.run({{LayoutOp::Stack{1, 4, false}}}), "the two windows share no strip"), 1u);
  EXPECT_EQ(count(world.run({{LayoutOp::Stack{1, 1, false}}}), "the layout refused the stack"), 1u);
  EXPECT_EQ(world.row().columns.size(), 3u);

  // Unstacking takes the row out to a column right of the stack; a single column is left as is.
  EXPECT_EQ(world.run({{LayoutOp::Stack{2, 1, false}, LayoutOp::Unstack{1}, LayoutOp::Unstack{3}}}), "");
  EXPECT_EQ(world.row().all_columns(), (std::vector<world::Entity>{world.windows[1], world.windows[0], world.windows[2]}));
  EXPECT_TRUE(world.reshuffled(2));
}

TEST(LayoutOps, PuttingAWindowBackIsIdempotent) {
  OpsWorld world;
  world.w.insert(world.windows[3], Unmanaged::Floating);
  EXPECT_EQ(world.run({{LayoutOp::SetFloating{4, false}, LayoutOp::SetManaged{4, true}},
                       {LayoutOp::SetFloating{4, false}}}),
            "");
  EXPECT_EQ(world.w.get<Unmanaged>(world.windows[3]), nullptr);
  EXPECT_EQ(world.row().all_columns(),
            (std::vector<world::Entity>{world.windows[0], world.windows[1], world.windows[2], world.windows[3]}));
  EXPECT_TRUE(world.reshuffled(3));

  // A window already in a strip only loses Unmanaged.
  world.w.insert(world.windows[0], Unmanaged::Floating);
  world.run({{LayoutOp::SetFloating{1, false}}});
  EXPECT_EQ(world.w.get<Unmanaged>(world.windows[0]), nullptr);
  EXPECT_EQ(world.row().columns.size(), 4u);
}

}  // namespace
}  // namespace drovik::ecs::layout_ops::layout_ops_test
