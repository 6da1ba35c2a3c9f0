// A frame that commits several windows of one application in parallel on the compute pool,
// as the frame commit does, while the application keeps its enhanced user interface on: the
// windows must land where the frame put them, and the attribute must be on again afterwards.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ecs/frame_fixture.h"
#include "macos/accessibility.h"
#include "macos/sim/desktop.h"
#include "manager/os_util/ax.h"
#include "manager/windows/enhanced_ui.h"
#include "manager/windows/window.h"
#include "manager/windows/window_os.h"
#include "world/query.h"

namespace drovik::ecs::enhanced_ui_commit_thread_test {
namespace {

namespace cg = macos::cg;
namespace sim = macos::sim;
using manager::IVec2;
using manager::windows::Window;

// Where the frame wants a window: the test's stand-in for the layout's positions and sizes.
struct Target {
  IVec2 origin;
  IVec2 size;
};

// Stands in for the position and size commits: one task per window on the compute pool.
void commit_targets(world::Query<world::Mut<Window>, world::Ref<Target>> windows) {
  windows.par_for_each([](world::Mut<Window> window, world::Ref<Target> target) {
    Window& w = window.bypass_change_detection();
    w->reposition(target->origin);
    w->resize(target->size);
  });
}

TEST(EnhancedUiCommit, AFrameCommitsWindowsOfAnAnimatingApplicationInParallel) {
  testing::Frames frames;
  sim::DisplaySpec display;
  display.bounds = {{0, 0}, {1440, 900}};
  frames.desktop->add_display(display);
  sim::ApplicationSpec wanted;
  wanted.name = "Animator";
  wanted.enhanced_user_interface = true;
  const sim::Pid pid = frames.desktop->launch_application(wanted);
  // The pid comes back with the next desktop: forget its state as termination does.
  struct Forget {
    sim::Pid pid;
    ~Forget() { manager::windows::ENHANCED_UI_STATES.remove(pid); }
  } forget{pid};

  const Target targets[] = {{{0, 25}, {720, 875}}, {{720, 25}, {720, 875}}};
  for (std::size_t i = 0; i < std::size(targets); ++i) frames.desktop->open_window(pid, {});
  const util::AXUIWrapper app = util::AXUIWrapper::from_ptr(macos::ax::create_application(pid)).value();
  std::vector<cg::WindowId> ids;
  std::size_t k = 0;
  const std::vector<util::AXUIWrapper> elements = app.windows().value();
  for (const util::AXUIWrapper& element : elements) {
    auto window = manager::windows::WindowOS::new_with_config(element, {}, std::nullopt).value();
    ASSERT_TRUE(window->update_frame().has_value());
    ids.push_back(static_cast<cg::WindowId>(window->id()));
    frames.world().spawn(Window(std::move(window)), targets[k++]);
  }
  ASSERT_EQ(ids.size(), std::size(targets));
  frames.app.add_systems(world::Schedule::Update, world::SystemConfigs(commit_targets));
  frames.desktop->clear_call_log();

  frames.frame();

  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Target& t = targets[i];
    EXPECT_EQ(frames.desktop->window(ids[i])->frame,
              (cg::Rect{{double(t.origin.x), double(t.origin.y)}, {double(t.size.x), double(t.size.y)}}))
        << "window " << i;
  }
  EXPECT_EQ(frames.desktop->enhanced_user_interface(pid), true);
  // Every window write happened with the attribute off.
  std::optional<bool> attribute = true;
  for (const sim::CallRecord& r : frames.desktop->call_log(sim::Call::SetAttributeValue)) {
    if (r.name == "AXEnhancedUserInterface") attribute = r.value.as_bool();
    else EXPECT_EQ(attribute, false) << r.name << " of window " << r.subject;
  }
  EXPECT_EQ(attribute, true);
}

}  // namespace
}  // namespace drovik::ecs::enhanced_ui_commit_thread_test
