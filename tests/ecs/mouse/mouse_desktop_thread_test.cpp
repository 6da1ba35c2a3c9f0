// The pointer systems on the simulated desktop, through the real window manager, applications
// and window objects: focus follows the pointer without raising or sliding, a paging step ends
// in one haptic tick, and the pointer warps between stacked displays. The window manager starts
// its resolver thread, so these also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "config/loader.h"
#include "ecs/components.h"
#include "ecs/focus/focus.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/mouse/mouse.h"
#include "ecs/scroll/gestures.h"
#include "ecs/workspace/workspace.h"
#include "ecs/frame_fixture.h"
#include "macos/accessibility.h"
#include "macos/sim/desktop.h"
#include "manager/display/display.h"
#include "manager/os_util/ax.h"
#include "manager/process/process_os.h"
#include "manager/window_manager_os.h"
#include "manager/windows/window_os.h"

namespace drovik::ecs::mouse_desktop_thread_test {
namespace {

using namespace std::chrono_literals;
namespace sim = macos::sim;
using manager::IRect;

// Height of the menu bar, and so the top of the strip and of both windows: 24 + 876 fills the 900
// high display exactly.
constexpr std::int32_t kTop = 24;

// Keeps two views of one scene in step: the simulated desktop, which stands in for the OS, and the
// world the systems run on. Index i means the same application in pids, ids and windows, where ids
// are the desktop's window ids and windows the world's entities.
class PointerDesktop {
 public:
  // One 1440 x 900 display, or two stacked; one window of each of two applications, side by
  // side, the first focused.
  explicit PointerDesktop(const std::string& options = "", bool stacked = false) {
    sim::DisplaySpec screen;
    screen.bounds = {{0, 0}, {1440, 900}};
    add_display(screen);
    if (stacked) {
      // y grows downwards, so an origin of (0, 900) puts this display directly below the first.
      screen.bounds = {{0, 900}, {1440, 900}};
      add_display(screen);
    }
    // The options go under an [options] heading, so a test passes bare lines such as
    // "horizontal_mouse_warp = 1".
    Result<config::InnerConfig> inner = config::load_inner_config("[options]\n" + options);
    EXPECT_TRUE(inner.has_value());
    frames.app.insert_resource(config::Config(std::move(*inner)));
    frames.app.add_plugin(mouse::MouseEventsPlugin{});
    frames.app.add_plugin(workspace::WorkspaceEventsPlugin{});
    frames.app.add_plugin(focus::FocusEventsPlugin{});
    world::World& w = frames.world();
    w.insert_resource(SkipReshuffle{});
    w.insert_resource(FocusFollowsMouse{});
    w.insert_resource(SystemTheme{});
    w.insert_resource(scroll::PageGestureState{});
    w.insert_resource(manager::WindowManager(frames.window_manager_os()));
    // Spawned before the loop, which appends each window to it, and after the displays, since the
    // first of them becomes its parent.
    strip = w.spawn(layout::LayoutStrip(1, 0), Position{{0, kTop}}, ActiveWorkspaceMarker{});
    w.set_parent(strip, displays.front());

    for (int i = 0; i < 2; ++i) {
      sim::ApplicationSpec wanted;
      wanted.name = "App" + std::to_string(i);
      const sim::Pid pid = frames.desktop->launch_application(wanted);
      pids.push_back(pid);
      sim::WindowSpec window;
      window.title = wanted.name;
      // Window 0 spans x 0 to 700 and window 1 spans 700 to 1400, leaving the last 40 of the
      // display's width uncovered.
      window.frame = {{700.0 * i, kTop}, {700, 876}};
      ids.push_back(frames.desktop->open_window(pid, window));

      const auto psn = frames.desktop->psn(pid);
      auto process = manager::process::Process::create({psn.high, psn.low}, nullptr);
      // The application is made from the process while this function still holds it; the next step
      // moves the process into its entity.
      auto application = wm()->new_application(*process).value();
      const world::Entity process_entity = w.spawn(BProcess{std::move(process)});
      const world::Entity app_entity = w.spawn(manager::app::Application(std::move(application)));
      w.set_parent(app_entity, process_entity);

      // The window is looked up through the accessibility element of its application, as a real
      // one would be. Each application has opened just one window, so the front of the list is the
      // one opened above.
      const util::AXUIWrapper element = util::AXUIWrapper::from_ptr(macos::ax::create_application(pid)).value();
      auto os = manager::windows::WindowOS::create(element.windows().value().front()).value();
      const IRect frame = os->update_frame().value();
      const world::Entity e =
          testing::spawn_window_now(w, manager::windows::Window(std::move(os)), frame, {.application = app_entity});
      // Appended in loop order, so the columns run left to right like the frames.
      w.get_mut<layout::LayoutStrip>(strip)->get_mut().append(e);
      windows.push_back(e);
    }
    // The focus is set on both sides, on the desktop and by the marker in the world, so that they
    // agree before the first frame.
    frames.desktop->focus_window(ids[0]);
    w.insert(windows[0], FocusedMarker{});
    frames.frame(16ms);
    // The frame above may leave layout work on the focused window. A pending focus layout would
    // keep focus-follows-mouse from looking up the window under the pointer, so both markers are
    // cleared before a test starts.
    w.remove<focus::PendingFocusLayout>(windows[0]);
    w.remove<ReshuffleAroundMarker>(windows[0]);
    // Comes last, so that the counts in a test leave out the calls made during set-up.
    frames.desktop->clear_call_log();
  }

  // Adds the display to the desktop and mirrors it in the world. Origin and size become two
  // corners: (0, 900) with 1440 x 900 gives (0, 900) to (1440, 1800). The first display added gets
  // ActiveDisplayMarker, as the list is still empty then.
  void add_display(const sim::DisplaySpec& wanted) {
    const auto id = frames.desktop->add_display(wanted);
    manager::display::Display info;
    info.id = id;
    info.bounds = {{static_cast<std::int32_t>(wanted.bounds.origin.x), static_cast<std::int32_t>(wanted.bounds.origin.y)},
                   {static_cast<std::int32_t>(wanted.bounds.origin.x + wanted.bounds.size.width),
                    static_cast<std::int32_t>(wanted.bounds.origin.y + wanted.bounds.size.height)}};
    info.menubar_height = kTop;
    const world::Entity e = displays.empty() ? frames.world().spawn(std::move(info), ActiveDisplayMarker{})
                                             : frames.world().spawn(std::move(info));
    displays.push_back(e);
  }

  // The user moves the pointer, and the tap reports it.
  void point_at(macos::cg::Point p) {
    // Moved before the event is sent, so a system that asks for the pointer's position during the
    // frame gets the place the event reports.
    frames.desktop->move_pointer(p);
    frames.send(events::Event::MouseMoved{p, {}});
    frames.frame(16ms);
  }

  const manager::WindowManager& wm() { return *frames.world().get_resource<manager::WindowManager>(); }
  // Counts the logged calls of one kind. An empty name counts them all; a given one, such as
  // "AXRaise", only the records that carry it.
  std::size_t calls(sim::Call call, std::string_view name = {}) {
    const auto log = frames.desktop->call_log(call);
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const sim::CallRecord& r) { return name.empty() || r.name == name; }));
  }

  testing::Frames frames;
  std::vector<world::Entity> displays;
  world::Entity strip;
  std::vector<sim::Pid> pids;
  std::vector<sim::WindowId> ids;
  std::vector<world::Entity> windows;
};

TEST(PointerDesktop, ThePointerFocusesTheWindowUnderItWithoutRaisingSlidingOrWarping) {
  PointerDesktop d;
  // Taken before the pointer moves: the same order afterwards shows that the focused window was
  // not brought to the front.
  const std::vector<manager::WindowId> stacking = d.wm()->windows_on_screen();
  // A paging step waits for the second window.
  d.frames.world().get_resource_mut<scroll::PageGestureState>()->get_mut().pending =
      scroll::PageAwaiting{d.windows[1], std::nullopt};

  // x = 1000 lies within the second window, 700 to 1400, while the first has the focus.
  d.point_at({1000, 400});
  // point_at has run one frame already; this one lets what the move set off settle before the
  // checks.
  d.frames.frame(16ms);
  EXPECT_EQ(d.frames.desktop->frontmost(), d.pids[1]);
  EXPECT_EQ(d.frames.desktop->focused_window(d.pids[1]), d.ids[1]);
  EXPECT_EQ(d.wm()->windows_on_screen(), stacking);
  EXPECT_EQ(d.calls(sim::Call::PerformAction, "AXRaise"), 0u);
  EXPECT_EQ(d.calls(sim::Call::WarpMouseCursorPosition), 0u);
  EXPECT_EQ(d.frames.desktop->pointer().x, 1000);
  EXPECT_EQ(static_cast<IVec2>(*d.frames.world().get<Position>(d.strip)), (IVec2{0, kTop}));
  // The page is complete: one tick.
  EXPECT_TRUE(d.frames.world().get_resource<scroll::PageGestureState>()->idle());
  // The second window taking the focus is what the pending page waited for, so the count also
  // shows that it ended once and not on both frames.
  EXPECT_EQ(d.calls(sim::Call::PerformFeedbackPattern), 1u);
}

TEST(PointerDesktop, AtTheUpperDisplaysLeftEdgeThePointerWarpsOntoTheLowerOne) {
  PointerDesktop d("horizontal_mouse_warp = 1", true);
  d.point_at({1, 400});
  // Exactly one: the arrival on the lower display sets off no second warp in that frame.
  EXPECT_EQ(d.calls(sim::Call::WarpMouseCursorPosition), 1u);
  const macos::cg::Point at = d.frames.desktop->pointer();
  // The pointer lands 6 inside the right edge, at x = 1434, and keeps its height within the
  // display: 400 below the upper top becomes 900 + 400 = 1300, inside the lower display's 900 to
  // 1800.
  EXPECT_EQ(at.x, 1440 - 6);
  EXPECT_EQ(at.y, 900 + 400);
}

}  // namespace
}  // namespace drovik::ecs::mouse_desktop_thread_test
