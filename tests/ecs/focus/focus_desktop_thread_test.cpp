// Focus on the simulated desktop, end to end: the world model's plugins in the daemon's order,
// the real window manager with its resolver thread, applications observed through the
// accessibility layer and real window objects. The user's clicks reach the world as the OS
// reports them; the world's requests reach the desktop as OS calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "ecs/commands_ext.h"
#include "ecs/components.h"
#include "ecs/focus/focus.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/systems.h"
#include "ecs/resources.h"
#include "ecs/scroll/systems.h"
#include "ecs/timeout.h"
#include "ecs/workspace/workspace.h"
#include "ecs/frame_fixture.h"
#include "macos/sim/desktop.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "manager/os_util/ax.h"
#include "manager/process/process_os.h"
#include "manager/window_manager_os.h"
#include "manager/windows/enhanced_ui.h"
#include "manager/windows/window_os.h"
#include "sources/callbacks.h"
#include "support/bounded_wait.h"
#include "support/printers.h"

namespace drovik::ecs::focus_desktop_thread_test {
namespace {

using namespace std::chrono_literals;
namespace cg = macos::cg;
namespace sim = macos::sim;
using manager::IRect;
using world::Entity;

constexpr std::int32_t kWidth = 1440;
constexpr std::int32_t kHeight = 900;
constexpr std::int32_t kMenuBar = 24;
constexpr float kDimmed = 0.6f;

struct DesktopApp {
  sim::Pid pid = 0;
  Entity entity;
};

struct DesktopWindow {
  cg::WindowId id = 0;
  Entity entity;
};

// One display with one active row; applications and windows are opened on the desktop first,
// then spawned in the world from what the accessibility layer reports.
class FocusDesktop {
 public:
  FocusDesktop() {
    desktop->use_manual_clock(1000s, testing::kDateReference);
    sim::DisplaySpec screen;
    screen.bounds = {{0, 0}, {kWidth, kHeight}};
    screen.menu_bar_height = kMenuBar;
    const cg::DirectDisplayId display_id = desktop->add_display(screen);
    const std::uint64_t space = desktop->current_space(display_id);

    // The plugins in the daemon's order, the event channel and the run-loop owner.
    app.add_message<events::Event>();
    app.add_plugin(scroll::ScrollEventsPlugin{});
    app.add_plugin(workspace::WorkspaceEventsPlugin{});
    app.add_plugin(layout::LayoutEventsPlugin{});
    app.add_plugin(focus::FocusEventsPlugin{});
    app.add_plugin(register_triggers{});
    app.add_plugin(register_systems);
    app.add_plugin(register_window_lifecycle);
    config::InnerConfig inner;
    inner.options.dim_inactive_windows = kDimmed;
    app.insert_resource(config::Config(std::move(inner)));
    w.insert_resource(world::RealTime([this] { return clock; }));
    w.insert_resource(SkipReshuffle{false});
    w.insert_resource(SystemTheme{false});
    w.insert_resource(MissionControlActive{false});
    w.insert_resource(FocusFollowsMouse{});
    w.insert_resource(LowPowerMode{false});
    testing::Channel channel = testing::open_channel(std::make_shared<platform::EventLoopWaker>());
    sender = std::make_unique<events::EventSender>(channel.sender);
    std::unique_ptr<manager::WindowManagerOS> os = manager::WindowManagerOS::create(*sender).value();
    threads.add(os->resolver_finished());
    w.insert_resource(manager::WindowManager(std::move(os)));
    w.insert_main_thread_resource(std::move(channel.receiver));
    w.insert_main_thread_resource(platform::PlatformCallbacks::create(std::move(channel.sender)));

    // Start-up takes the display and its space's row from the window manager.
    app.update();
    for (const auto& [e] : w.query<Entity, world::With<layout::LayoutStrip>, world::With<ActiveWorkspaceMarker>>()) strip = e;
    EXPECT_EQ(w.get<layout::LayoutStrip>(strip)->id, space);
  }
  // Moved windows leave their application's enhanced-interface state; the next desktop hands
  // the pids out again.
  ~FocusDesktop() {
    for (const DesktopApp& a : apps_) manager::windows::ENHANCED_UI_STATES.remove(a.pid);
  }
  FocusDesktop(const FocusDesktop&) = delete;
  FocusDesktop& operator=(const FocusDesktop&) = delete;

  // An application launched on the desktop, spawned under its process and observed.
  DesktopApp launch(const std::string& name) {
    sim::ApplicationSpec wanted;
    wanted.name = name;
    const sim::Pid pid = desktop->launch_application(wanted);
    const macos::carbon::ProcessSerialNumber psn = desktop->psn(pid);
    std::unique_ptr<manager::process::ProcessApi> process = manager::process::Process::create({psn.high, psn.low}, nullptr);
    auto application = (*w.get_resource<manager::WindowManager>())->new_application(*process).value();
    EXPECT_EQ(application->observe(), true);
    const Entity process_entity = w.spawn(BProcess{std::move(process)});
    const Entity entity = w.spawn(manager::app::Application(std::move(application)));
    w.set_parent(entity, process_entity);
    apps_.push_back({pid, entity});
    return apps_.back();
  }

  // A window the application opens at `frame`, spawned in the world through its accessibility
  // element.
  DesktopWindow open(const DesktopApp& owner, cg::Rect frame, std::string subrole = "AXStandardWindow",
                     sim::WindowBehaviour behaviour = {}) {
    sim::WindowSpec wanted;
    wanted.frame = frame;
    wanted.subrole = std::move(subrole);
    wanted.behaviour = std::move(behaviour);
    const cg::WindowId id = desktop->open_window(owner.pid, wanted);
    const util::AXUIWrapper element = util::AXUIWrapper::from_ptr(macos::ax::create_application(owner.pid)).value();
    const std::vector<util::AXUIWrapper> elements = element.windows().value();
    for (const util::AXUIWrapper& candidate : elements) {
      auto os = manager::windows::WindowOS::create(candidate).value();
      if (os->id() != static_cast<manager::WindowId>(id)) continue;
      const IRect at = os->update_frame().value();
      const Entity e =
          testing::spawn_window_now(w, manager::windows::Window(std::move(os)), at, {.application = owner.entity});
      return {id, e};
    }
    ADD_FAILURE() << "window " << id << " has no accessibility element";
    return {id, Entity()};
  }

  // Queues commands from outside any system and applies them, as a command handler's would be.
  template <class F>
  void command(F f) {
    const world::SystemId id = w.register_system([f](world::Commands commands) { f(commands); });
    (void)w.run_system(id);
    (void)w.unregister_system(id);
  }

  layout::LayoutStrip& edit_strip() { return w.get_mut<layout::LayoutStrip>(strip)->get_mut(); }
  const layout::LayoutStrip& row() { return *w.get<layout::LayoutStrip>(strip); }

  void frame(world::Duration delta = 16ms) {
    clock += delta;
    app.update();
  }
  // Frames of 16 ms until `done` holds: the resolver thread answers in its own time.
  template <class Done>
  ::testing::AssertionResult frames_until(Done done, std::string what) {
    return test_support::wait_until(
        [&] {
          frame();
          return done();
        },
        [&] { return what; });
  }
  // Enough frames for the layout's slide to end.
  void settle() {
    for (int i = 0; i < 120; ++i) frame();
  }

  std::vector<Entity> focused() {
    std::vector<Entity> out;
    for (const auto& [e] : w.query<Entity, world::With<FocusedMarker>>()) out.push_back(e);
    return out;
  }
  IRect on_screen(cg::WindowId id) {
    const cg::Rect r = desktop->window(id)->frame;
    return {{static_cast<std::int32_t>(r.origin.x), static_cast<std::int32_t>(r.origin.y)},
            {static_cast<std::int32_t>(r.origin.x + r.size.width), static_cast<std::int32_t>(r.origin.y + r.size.height)}};
  }
  float brightness(cg::WindowId id) { return desktop->window(id)->brightness; }

  sim::DesktopScope desktop;
  // After the desktop, so that it goes before it and after the world.
  test_support::AwaitThreads threads;
  world::App app;
  world::World& w = app.world();
  std::unique_ptr<events::EventSender> sender;
  Entity strip;
  world::Instant clock{};

 private:
  std::vector<DesktopApp> apps_;
};

// Where the pointer goes for a focused window: the centre of its part below the menu bar.
manager::IVec2 visible_centre(const IRect& frame) {
  const std::int32_t min_x = std::max(frame.min.x, 0);
  const std::int32_t min_y = std::max(frame.min.y, kMenuBar);
  const std::int32_t max_x = std::min(frame.max.x, kWidth);
  const std::int32_t max_y = std::min(frame.max.y, kHeight);
  return {(min_x + max_x) / 2, (min_y + max_y) / 2};
}

TEST(FocusOnDesktop, TheWorldFollowsTheUsersClick) {
  FocusDesktop d;
  const DesktopApp editor = d.launch("Editor");
  const DesktopWindow a = d.open(editor, {{0, 24}, {700, 876}});
  const DesktopWindow b = d.open(editor, {{700, 24}, {700, 876}});
  d.edit_strip().columns = {layout::Single{a.entity}, layout::Single{b.entity}};
  d.desktop->focus_window(a.id);
  ASSERT_TRUE(d.frames_until([&] { return d.focused() == std::vector{a.entity}; }, "A never focused"));
  d.settle();

  d.desktop->focus_window(b.id);
  ASSERT_TRUE(d.frames_until([&] { return d.focused() == std::vector{b.entity}; }, "the click on B was not followed"));
  const auto& spaces = d.w.get_resource<focus::FocusHistory>()->spaces;
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces.begin()->second.managed, b.entity);
  EXPECT_EQ(d.brightness(b.id), 0.0f) << "the focused window is shown at full brightness";
  EXPECT_EQ(d.brightness(a.id), kDimmed);
}

TEST(FocusOnDesktop, ARaisedRequestBringsTheWindowAndItsApplicationToTheFront) {
  FocusDesktop d;
  const DesktopApp editor = d.launch("Editor");
  const DesktopApp mail = d.launch("Mail");
  const DesktopWindow a = d.open(editor, {{0, 24}, {800, 876}});
  const DesktopWindow c = d.open(mail, {{100, 100}, {800, 600}});
  d.edit_strip().columns = {layout::Single{a.entity}, layout::Single{c.entity}};
  d.desktop->focus_window(a.id);
  ASSERT_TRUE(d.frames_until([&] { return d.focused() == std::vector{a.entity}; }, "A never focused"));
  d.settle();
  ASSERT_EQ(d.desktop->frontmost(), editor.pid);
  ASSERT_GT(d.on_screen(c.id).max.x, kWidth) << "C starts partly off screen";

  d.command([&](world::Commands& commands) { focus_entity(commands, c.entity, true); });
  EXPECT_EQ(d.desktop->frontmost(), mail.pid);
  EXPECT_EQ(d.desktop->focused_window(mail.pid), c.id);
  EXPECT_EQ(d.desktop->windows().front(), c.id) << "raised above every other window";
  d.settle();
  EXPECT_EQ(d.focused(), std::vector{c.entity});
  // The strip slid C into view, and the pointer waits at the centre of what shows of it.
  const IRect shown = d.on_screen(c.id);
  EXPECT_LE(shown.max.x, kWidth);
  const cg::Point pointer = d.desktop->pointer();
  const manager::IVec2 centre = visible_centre(shown);
  EXPECT_EQ((manager::IVec2{static_cast<std::int32_t>(pointer.x), static_cast<std::int32_t>(pointer.y)}), centre)
      << "C stands at " << ::testing::PrintToString(shown);
}

TEST(FocusOnDesktop, AWindowWhoseDialogKeepsTheFocusEndsFloating) {
  FocusDesktop d;
  const DesktopApp editor = d.launch("Editor");
  const DesktopWindow a = d.open(editor, {{0, 24}, {700, 876}});
  const DesktopWindow dialog = d.open(editor, {{500, 300}, {400, 200}}, "AXFloatingWindow");
  sim::WindowBehaviour redirected;
  redirected.redirect_focus = dialog.id;
  const DesktopWindow b = d.open(editor, {{700, 24}, {700, 876}}, "AXStandardWindow", redirected);
  d.w.insert(dialog.entity, Unmanaged::Floating);
  d.edit_strip().columns = {layout::Single{a.entity}, layout::Single{b.entity}};
  d.desktop->focus_window(a.id);
  ASSERT_TRUE(d.frames_until([&] { return d.focused() == std::vector{a.entity}; }, "A never focused"));
  d.settle();

  // A verified focus, as the commands that move the focus ask for it.
  d.command([&](world::Commands& commands) {
    commands.entity(b.entity).insert(VerifyFocus{false}, Timeout::for_component<VerifyFocus>(300ms));
    focus_entity(commands, b.entity, true);
  });
  EXPECT_EQ(d.desktop->focused_window(editor.pid), dialog.id);
  d.frame(300ms);
  d.frame();
  ASSERT_TRUE(d.w.has<VerifyFocus>(b.entity));
  EXPECT_TRUE(d.w.get<VerifyFocus>(b.entity)->requested_again) << "asked once more after 0.3 s";
  EXPECT_FALSE(d.w.has<Unmanaged>(b.entity));

  d.frame(1s);
  d.frame();
  d.frame();
  ASSERT_NE(d.w.get<Unmanaged>(b.entity), nullptr) << "B was not floated";
  EXPECT_EQ(*d.w.get<Unmanaged>(b.entity), Unmanaged::Floating);
  EXPECT_FALSE(d.w.has<VerifyFocus>(b.entity));
  EXPECT_FALSE(d.row().contains(b.entity));
  EXPECT_EQ(d.focused(), std::vector{dialog.entity});
  EXPECT_EQ(d.desktop->focused_window(editor.pid), dialog.id);
}

}  // namespace
}  // namespace drovik::ecs::focus_desktop_thread_test
