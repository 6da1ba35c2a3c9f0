// The frame that switches rows on a space with 4 rows of 50 windows each: parking the shown
// row, bringing the chosen one back and refocusing its window. Start-up is kept running so that
// no frame is committed to the OS; the target is under 200 us.

#include <chrono>
#include <cstdint>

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
  std::vector<world::Entity> strips;
  manager::WindowId id = 1;
  for (int r = 0; r < rows; ++r) {
    layout::LayoutStrip row(1, static_cast<std::uint32_t>(r));
    for (int i = 0; i < windows; ++i) {
      row.append(w.spawn(test_support::FakeWindow::make(id++), Position{{800 * i, 25}}, Bounds{{800, 1055}},
                         LayoutPosition{{800 * i, 0}}, WidthRatio{0.4}));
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
