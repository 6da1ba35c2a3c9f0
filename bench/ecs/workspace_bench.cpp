// The frame that switches rows on a space with 4 rows of 50 windows each: parking the shown
// row, bringing the chosen one back and refocusing its window. Start-up is kept running so that
// no frame is committed to the OS; the target is under 200 us.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include <benchmark/benchmark.h>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/plugin.h"
#include "ecs/resources.h"
#include "ecs/workspace/workspace.h"
#include "events/event.h"
#include "manager/display/display.h"
#include "support/os_fakes.h"
#include "world/app.h"
#include "world/world.h"

namespace {

using namespace drovik;
using namespace drovik::ecs;
using namespace std::chrono_literals;

void BM_SwitchRows(benchmark::State& state) {
  const auto rows = static_cast<int>(state.range(0));
  const auto windows = static_cast<int>(state.range(1));
  world::Instant clock{};
  world::App app;
  world::World& w = app.world();
  w.insert_resource(world::RealTime([&clock] { return clock; }));
  app.insert_resource(config::Config());
  app.add_message<events::Event>();
  app.add_plugin(workspace::WorkspaceEventsPlugin{});
  app.add_plugin(register_triggers{});
  app.add_plugin(register_systems);
  w.insert_resource(Initializing{});

  manager::display::Display info;
  info.bounds = manager::IRect{{0, 0}, {1920, 1080}};
  info.menubar_height = 25;
  const world::Entity display = w.spawn(std::move(info), ActiveDisplayMarker{});
  // The windows belong to an application under a process, as the world's windows do; without
  // that parent nothing would count them as windows and the switch would skip the focus work.
  auto process_state = std::make_shared<test_support::FakeProcessState>();
  process_state->pid = 100;
  process_state->psn = {0, 100};
  const world::Entity process = w.spawn(BProcess{std::make_unique<test_support::FakeProcess>(process_state)});
  std::shared_ptr<test_support::FakeApplicationState> app_state;
  const world::Entity application = w.spawn(test_support::FakeApplication::make(100, "App", std::nullopt, &app_state));
  {
    std::lock_guard lock(app_state->mutex);
    app_state->psn = {0, 100};
    app_state->frontmost = true;
  }
  w.set_parent(application, process);

  std::vector<world::Entity> strips;
  manager::WindowId id = 1;
  for (int r = 0; r < rows; ++r) {
    layout::LayoutStrip row(1, static_cast<std::uint32_t>(r));
    for (int i = 0; i < windows; ++i) {
      const world::Entity window = w.spawn(test_support::FakeWindow::make(id++), Position{{800 * i, 25}},
                                           Bounds{{800, 1055}}, LayoutPosition{{800 * i, 0}}, WidthRatio{0.4});
      w.set_parent(window, application);
      row.append(window);
    }
    const world::Entity strip = w.spawn(std::move(row), Position{{0, 25}});
    w.set_parent(strip, display);
    strips.push_back(strip);
  }
  w.insert(strips[0], ActiveWorkspaceMarker{});
  app.update();

  std::size_t next = 1;
  for (auto _ : state) {
    state.PauseTiming();
    clock += 16ms;
    w.insert(strips[next], ActiveWorkspaceMarker{});
    next = (next + 1) % strips.size();
    state.ResumeTiming();
    app.update();
  }
}
BENCHMARK(BM_SwitchRows)->Args({4, 50})->Unit(benchmark::kMicrosecond);

}  // namespace
