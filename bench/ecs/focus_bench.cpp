// One focus change in a full world: 1,000 fake windows of five applications in 20 rows of one
// display, dimming and the pointer warp on, over the simulated desktop's window manager. Each
// measured frame carries a focus request (as a command handler makes it) and the OS's report of
// that focus, and runs the reactions to it: size check, slide request, pointer warp and
// dimming. The layout stage is left out; its slide is not focus work.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/config.h"
#include "ecs/commands_ext.h"
#include "ecs/components.h"
#include "ecs/focus/focus.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/plugin.h"
#include "ecs/resources.h"
#include "ecs/sets.h"
#include "ecs/workspace/workspace.h"
#include "events/event.h"
#include "events/sender.h"
#include "manager/display/display.h"
#include "macos/sim/desktop.h"
#include "manager/window_manager.h"
#include "manager/window_manager_os.h"
#include "platform/waker.h"
#include "support/os_fakes.h"
#include "world/app.h"
#include "util/channel.h"
#include "world/world.h"

namespace {

using namespace drovik;
using namespace drovik::ecs;

constexpr int kRows = 20;
constexpr int kPerRow = 50;
constexpr int kApplications = 5;

// The window a command asks to focus in the next frame.
struct Requested {
  std::optional<world::Entity> window;
};

// Stands in for the command handler that makes the request.
void request_focus(world::ResMut<Requested> requested, world::Commands commands) {
  if (const std::optional<world::Entity> window = std::exchange(requested.get_mut().window, std::nullopt))
    focus_entity(commands, *window, true);
}

struct BenchWindow {
  world::Entity entity;
  manager::WindowId id;
  std::shared_ptr<test_support::FakeWindowState> state;
};

struct FocusBenchWorld {
  FocusBenchWorld() : w(app.world()) {
    app.add_message<events::Event>();
    app.add_plugin(workspace::WorkspaceEventsPlugin{});
    app.add_plugin(focus::FocusEventsPlugin{});
    app.add_plugin(register_triggers{});
    app.add_plugin(register_systems);
    app.add_systems(world::Schedule::PreUpdate, world::SystemConfigs(request_focus).in_set(PreUpdateSet::Dispatch));
    config::InnerConfig inner;
    inner.options.dim_inactive_windows = 0.7f;
    app.insert_resource(config::Config(std::move(inner)));
    w.insert_resource(world::RealTime([this] { return clock; }));
    w.insert_resource(SkipReshuffle{});
    w.insert_resource(FocusFollowsMouse{});
    w.insert_resource(SystemTheme{});
    w.insert_resource(Requested{});
    // The window manager of the simulated desktop: the pointer warps and brightness changes
    // are real calls.
    auto [tx, rx] = util::channel<events::Event>();
    receiver = std::make_unique<events::EventReceiver>(std::move(rx));
    const events::EventSender sender{std::move(tx), std::make_shared<platform::EventLoopWaker>()};
    w.insert_resource(manager::WindowManager(manager::WindowManagerOS::create(sender).value()));

    manager::display::Display info;
    info.id = 1;
    info.bounds = {{0, 0}, {1920, 1080}};
    info.menubar_height = 25;
    const world::Entity display = w.spawn(std::move(info), ActiveDisplayMarker{});

    std::vector<world::Entity> applications;
    for (int a = 0; a < kApplications; ++a) {
      const auto pid = static_cast<manager::Pid>(100 + a);
      auto process_state = std::make_shared<test_support::FakeProcessState>();
      process_state->pid = pid;
      process_state->psn = {0, static_cast<std::uint32_t>(pid)};
      const world::Entity process = w.spawn(BProcess{std::make_unique<test_support::FakeProcess>(process_state)});
      std::shared_ptr<test_support::FakeApplicationState> state;
      const world::Entity application =
          w.spawn(test_support::FakeApplication::make(pid, "App" + std::to_string(a), std::nullopt, &state));
      state->psn = {0, static_cast<std::uint32_t>(pid)};
      state->frontmost = true;
      w.set_parent(application, process);
      applications.push_back(application);
    }

    manager::WindowId next_id = 1;
    for (int r = 0; r < kRows; ++r) {
      layout::LayoutStrip row(1, static_cast<std::uint32_t>(r));
      std::vector<BenchWindow> of_row;
      for (int i = 0; i < kPerRow; ++i) {
        const manager::IRect frame{{600 * i, 25}, {600 * i + 600, 1080}};
        std::shared_ptr<test_support::FakeWindowState> state;
        const world::Entity e = w.spawn(test_support::FakeWindow::make(next_id, frame, &state), Position{frame.min},
                                        Bounds{frame.size()}, WidthRatio{0.3}, LayoutPosition{{600 * i, 0}});
        w.set_parent(e, applications[static_cast<std::size_t>(i % kApplications)]);
        row.append(e);
        of_row.push_back({e, next_id++, std::move(state)});
      }
      const world::Entity strip = w.spawn(std::move(row), Position{{0, 25}});
      w.set_parent(strip, display);
      if (r == 0) w.insert(strip, ActiveWorkspaceMarker{});
      rows.push_back(std::move(of_row));
    }
    w.insert(rows[0][0].entity, FocusedMarker{});
    for (int i = 0; i < 3; ++i) app.update();
  }

  // One frame that brings the request for the window and the OS's report of its focus.
  void focus(const BenchWindow& window) {
    w.get_resource_mut<Requested>()->get_mut().window = window.entity;
    w.write_message(events::Event(events::Event::WindowFocused{window.id}));
    app.update();
  }

  // The fakes and the desktop keep every call; drop them now and then so memory stays flat.
  void forget_calls() {
    desktop->clear_call_log();
    for (auto& row : rows)
      for (BenchWindow& window : row) {
        std::lock_guard lock(window.state->mutex);
        window.state->focus_calls.clear();
      }
  }

  macos::sim::DesktopScope desktop;
  std::unique_ptr<events::EventReceiver> receiver;
  world::App app;
  world::World& w;
  world::Instant clock{};
  std::vector<std::vector<BenchWindow>> rows;
};

// Arg 0: the next window of the shown row; Arg 1: alternately a window of row 0 and of row 1,
// so every focus also switches the shown row.
void BM_FocusChange(benchmark::State& state) {
  const bool across_rows = state.range(0) != 0;
  FocusBenchWorld world;
  std::size_t step = 0;
  world::Entity last;
  for (auto _ : state) {
    ++step;
    const std::size_t row = across_rows ? step % 2 : 0;
    last = world.rows[row][step % kPerRow].entity;
    world.focus(world.rows[row][step % kPerRow]);
    if (step % 4096 == 0) {
      state.PauseTiming();
      world.forget_calls();
      state.ResumeTiming();
    }
  }
  const auto focused = world.w.query<world::Entity, world::With<FocusedMarker>>().single();
  if (!focused || std::get<0>(*focused) != last) state.SkipWithError("the last window asked for is not focused");
}
BENCHMARK(BM_FocusChange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same world's frame without a focus change, for comparison.
void BM_FrameWithoutFocusChange(benchmark::State& state) {
  FocusBenchWorld world;
  for (auto _ : state) world.app.update();
}
BENCHMARK(BM_FrameWithoutFocusChange)->Unit(benchmark::kMicrosecond);

}  // namespace
