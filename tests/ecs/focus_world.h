#pragma once
// A world with the workspace and focus modules and the world model's registration, for the focus
// tests: one 1920 x 1080 display (menu bar 25 px, active) showing space 1, one active strip of
// space 1, fake applications under fake processes, fake windows recording their focus calls, a
// mock window manager, and a frame clock moved by hand. The layout stage is left out, so positions stay where
// a test puts them, and so is the placement of new windows: the windows made here stand for ones
// the world placed earlier, in the strips and with the focus the test gives them.

#include <gmock/gmock.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/focus/focus.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/plugin.h"
#include "ecs/resources.h"
#include "ecs/workspace/workspace.h"
#include "events/event.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "support/os_fakes.h"
#include "support/os_mocks.h"
#include "window_entity.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::testing {

struct FakeApp {
  world::Entity process;
  world::Entity entity;
  std::shared_ptr<test_support::FakeApplicationState> state;

  void front(bool frontmost) {
    std::lock_guard lock(state->mutex);
    state->frontmost = frontmost;
  }
  void focused(std::optional<manager::WindowId> id) {
    std::lock_guard lock(state->mutex);
    state->focused_window_id = id;
  }
};

struct FakeWin {
  world::Entity entity;
  manager::WindowId id;
  std::shared_ptr<test_support::FakeWindowState> state;

  // The focus calls so far, emptied.
  std::vector<std::string> take_calls() {
    std::lock_guard lock(state->mutex);
    return std::exchange(state->focus_calls, {});
  }
};

class FocusWorld {
 public:
  explicit FocusWorld(config::Config config = config::Config()) : w(app.world()) {
    app.add_message<events::Event>();
    app.add_plugin(workspace::WorkspaceEventsPlugin{});
    app.add_plugin(focus::FocusEventsPlugin{});
    app.add_plugin(register_triggers{});
    app.add_plugin(register_systems);
    app.insert_resource(std::move(config));
    w.insert_resource(world::RealTime([this] { return clock; }));
    w.insert_resource(SkipReshuffle{});
    w.insert_resource(FocusFollowsMouse{});
    w.insert_resource(SystemTheme{});
    auto manager = std::make_unique<::testing::NiceMock<test_support::MockWindowManagerApi>>();
    wm = manager.get();
    // The display shows space 1, the active strip's.
    ON_CALL(*manager, active_display_space(::testing::_)).WillByDefault(::testing::Return(Result<manager::SpaceId>(1)));
    w.insert_resource(manager::WindowManager(std::move(manager)));
    display = w.spawn(display_info(), ActiveDisplayMarker{});
    strip = add_strip(1, 0, true);
  }

  static manager::display::Display display_info() {
    manager::display::Display info;
    info.id = 1;
    info.bounds = {{0, 0}, {1920, 1080}};
    info.menubar_height = 25;
    return info;
  }

  world::Entity add_strip(std::uint64_t space, std::uint32_t row, bool active, world::Entity on = {}) {
    const world::Entity s = w.spawn(layout::LayoutStrip(space, row), Position{});
    w.set_parent(s, on == world::Entity() ? display : on);
    if (active) w.insert(s, ActiveWorkspaceMarker{});
    return s;
  }

  // An application (psn low half = pid) under a process of its own, in front unless told.
  FakeApp application(manager::Pid pid, bool frontmost = true) {
    auto process_state = std::make_shared<test_support::FakeProcessState>();
    process_state->pid = pid;
    process_state->psn = {0, static_cast<std::uint32_t>(pid)};
    process_state->name = "App" + std::to_string(pid);
    const world::Entity process =
        w.spawn(BProcess{std::make_unique<test_support::FakeProcess>(process_state)});
    std::shared_ptr<test_support::FakeApplicationState> state;
    const world::Entity a = w.spawn(test_support::FakeApplication::make(pid, "App" + std::to_string(pid),
                                                                        std::nullopt, &state));
    {
      std::lock_guard lock(state->mutex);
      state->psn = {0, static_cast<std::uint32_t>(pid)};
      state->frontmost = frontmost;
    }
    w.set_parent(a, process);
    return {process, a, state};
  }

  // A window of the application at `frame`, in no strip.
  FakeWin window(const FakeApp& owner, manager::WindowId id, manager::IRect frame = {{0, 25}, {800, 1080}}) {
    std::shared_ptr<test_support::FakeWindowState> state;
    const world::Entity e =
        spawn_window_now(w, test_support::FakeWindow::make(id, frame, &state), frame, {.application = owner.entity});
    return {e, id, state};
  }

  layout::LayoutStrip& edit(world::Entity s) { return w.get_mut<layout::LayoutStrip>(s)->get_mut(); }
  const layout::LayoutStrip& strip_of(world::Entity s) { return *w.get<layout::LayoutStrip>(s); }

  void frame(world::Duration delta = world::Duration::zero()) {
    clock += delta;
    app.update();
  }
  void send(events::Event event) { w.write_message(std::move(event)); }
  void report_focus(manager::WindowId id) { send(events::Event::WindowFocused{id}); }

  // Queues commands from outside any system and applies them.
  template <class F>
  void command(F f) {
    const world::SystemId id = w.register_system([f](world::Commands commands) { f(commands); });
    (void)w.run_system(id);
    (void)w.unregister_system(id);
  }

  // The windows that carry FocusedMarker.
  std::vector<world::Entity> focused() {
    std::vector<world::Entity> out;
    for (const auto& [e] : w.query<world::Entity, world::With<FocusedMarker>>()) out.push_back(e);
    return out;
  }
  template <class C>
  std::vector<world::Entity> carrying() {
    std::vector<world::Entity> out;
    for (const auto& [e] : w.query<world::Entity, world::With<C>>()) out.push_back(e);
    return out;
  }
  const focus::FocusHistory& history() { return *w.get_resource<focus::FocusHistory>(); }

  world::App app;
  world::World& w;
  ::testing::NiceMock<test_support::MockWindowManagerApi>* wm = nullptr;
  world::Entity display;
  world::Entity strip;
  world::Instant clock{};
};

}  // namespace drovik::ecs::testing
