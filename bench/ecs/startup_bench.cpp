// Start-up costs. On the simulated desktop: 100 windows in 10 applications on the spaces shown,
// from the Startup chain to the end of start-up (target under 100 ms). With fakes: one spawn
// list of 500 new windows into a world that holds 500 (target under 5 ms).
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "ecs/components.h"
#include "ecs/entity_events.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/plugin.h"
#include "ecs/resources.h"
#include "events/event.h"
#include "events/sender.h"
#include "macos/sim/desktop.h"
#include "manager/window_manager_os.h"
#include "platform/waker.h"
#include "sources/callbacks.h"
#include "support/os_fakes.h"
#include "util/channel.h"
#include "world/app.h"

namespace {

using namespace drovik;

// The desktop with its windows is built once and kept, while each pass gets a new world, channel
// and window manager, so every pass finds the same 100 windows from nothing. Queueing the launch
// events is set-up; handling them is what gets timed.
void BM_StartupOnTheSimulatedDesktop(benchmark::State& state) {
  macos::sim::DesktopScope desktop;
  // Simulated time is driven by hand and is not advanced here, so start-up has to finish without
  // waiting for it to pass.
  desktop->use_manual_clock(std::chrono::seconds(1000), std::chrono::seconds(978'307'200));
  macos::sim::DisplaySpec display;
  display.bounds = {{0, 0}, {1920, 1080}};
  desktop->add_display(display);
  std::vector<macos::sim::Pid> pids;
  for (int a = 0; a < 10; ++a) {
    macos::sim::ApplicationSpec app;
    app.name = "App " + std::to_string(a);
    const macos::sim::Pid pid = desktop->launch_application(app);
    for (int w = 0; w < 10; ++w) {
      macos::sim::WindowSpec window;
      // Windows step by 10 across and applications by 10 down. The last one, at (190, 190), ends
      // at (990, 790), well inside the display.
      window.frame = {{100.0 + w * 10, 100.0 + a * 10}, {800, 600}};
      desktop->open_window(pid, window);
    }
    pids.push_back(pid);
  }

  for (auto _ : state) {
    state.PauseTiming();
    auto [tx, rx] = util::channel<events::Event>();
    events::EventSender sender{std::move(tx), std::make_shared<platform::EventLoopWaker>()};
    world::App app;
    app.add_message<events::Event>();
    app.add_plugin(ecs::register_systems);
    app.add_plugin(ecs::register_triggers{});
    world::World& w = app.world();
    auto window_manager = manager::WindowManagerOS::create(sender);
    // The break is needed because SkipWithError does not leave a range-based loop by itself.
    if (!window_manager) {
      state.SkipWithError("no window manager");
      break;
    }
    w.insert_resource(manager::WindowManager(std::move(*window_manager)));
    // Marks start-up as under way. The timed loop runs until the systems remove it, so without
    // this line no frame would run.
    w.insert_resource(ecs::Initializing{});
    // The launches go in ahead of ProcessesLoaded, so the applications are already queued when the
    // end of the list is announced.
    for (const macos::sim::Pid pid : pids) {
      const macos::carbon::ProcessSerialNumber psn = desktop->psn(pid);
      (void)sender.send(events::Event::ApplicationLaunched{{psn.high, psn.low}, nullptr});
    }
    (void)sender.send(events::Event::ProcessesLoaded{});
    w.insert_main_thread_resource(std::move(rx));
    // Moves the sender away, so it comes after the last send and after the window manager has been
    // created from it.
    w.insert_main_thread_resource(platform::PlatformCallbacks::create(std::move(sender)));
    state.ResumeTiming();

    // Stops at the first frame that ends start-up. The limit of 10 turns a start-up that hangs
    // into an error rather than an endless loop.
    for (int frame = 0; frame < 10 && w.has_resource<ecs::Initializing>(); ++frame) app.update();

    state.PauseTiming();
    if (w.has_resource<ecs::Initializing>()) state.SkipWithError("start-up did not end");
    std::size_t windows = 0;
    for ([[maybe_unused]] auto item : w.query<world::Entity, world::With<manager::windows::Window>>()) ++windows;
    // 10 applications with 10 windows each. A start-up that ended early with windows missing would
    // otherwise look like a fast one.
    if (windows != 100) state.SkipWithError("not every window was found");
    state.ResumeTiming();
  }
}
// The count is fixed because the library would otherwise choose it from timed work alone, and the
// untimed set-up of each pass could make the run very long.
BENCHMARK(BM_StartupOnTheSimulatedDesktop)->Unit(benchmark::kMillisecond)->Iterations(20);

// Triggers the spawn directly, with no frame in between, and removes the new windows after each
// pass, so that every pass starts from the same 500.
void BM_SpawnFiveHundredIntoFiveHundred(benchmark::State& state) {
  world::App app;
  app.add_message<events::Event>();
  app.add_plugin(ecs::register_triggers{});
  world::World& w = app.world();
  manager::display::Display info;
  info.id = 1;
  info.bounds = {{0, 0}, {1920, 1080}};
  const world::Entity display = w.spawn(std::move(info), ecs::ActiveDisplayMarker{});
  const world::Entity strip = w.spawn(ecs::layout::LayoutStrip(1, 0), ecs::Position{}, ecs::ActiveWorkspaceMarker{});
  w.set_parent(strip, display);
  const world::Entity application = w.spawn(test_support::FakeApplication::make(100, "App"));
  for (int i = 0; i < 500; ++i) {
    const world::Entity e = w.spawn(test_support::FakeWindow::make(i + 1));
    w.set_parent(e, application);
  }

  // Ids from 1000 up cannot clash with the existing 1 to 500. They run on from pass to pass (1000
  // to 1499, then 1500 to 1999), so no new window carries the id of a removed one.
  manager::WindowId next = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    ecs::SpawnWindowTrigger trigger;
    for (int i = 0; i < 500; ++i) trigger.windows.push_back(test_support::FakeWindow::make(next++));
    state.ResumeTiming();

    w.trigger(trigger);

    state.PauseTiming();
    // Entities are collected first and despawned after the query, so the world does not change
    // while it is being walked.
    std::vector<world::Entity> spawned;
    for (auto [window, entity] : w.query<world::Ref<manager::windows::Window>, world::Entity>())
      if ((*window)->id() >= 1000) spawned.push_back(entity);
    if (spawned.size() != 500) state.SkipWithError("not every window was spawned");
    for (const world::Entity e : spawned) w.despawn(e);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SpawnFiveHundredIntoFiveHundred)->Unit(benchmark::kMillisecond);

}  // namespace
