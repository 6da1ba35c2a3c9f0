// One physics frame of a coasting strip of 200 columns, with auto-centring on so that the snap
// looks at every column.

#include <chrono>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/scroll/systems.h"
#include "events/event.h"
#include "manager/display/display.h"
#include "support/os_fakes.h"
#include "world/app.h"
#include "world/world.h"

namespace {

using namespace drovik;
using namespace drovik::ecs;
using namespace std::chrono_literals;

void BM_CoastingFrame(benchmark::State& state) {
  const auto columns = static_cast<int>(state.range(0));
  // Declared before app, because the world's time source holds a reference to it.
  world::Instant clock{};
  world::App app;
  world::World& w = app.world();
  w.insert_resource(world::RealTime([&clock] { return clock; }));
  config::InnerConfig inner;
  inner.options.auto_center = true;
  app.insert_resource(config::Config(std::move(inner)));
  app.add_message<events::InputEvent>();
  app.add_plugin(scroll::ScrollEventsPlugin{});

  manager::display::Display info;
  info.bounds = manager::IRect{{0, 0}, {1440, 900}};
  const world::Entity display = w.spawn(std::move(info), ActiveDisplayMarker{});
  layout::LayoutStrip row(1, 0);
  // Columns are 720 wide, so two fill the 1440 display, and Position agrees with LayoutPosition
  // from the start.
  for (int i = 0; i < columns; ++i) {
    row.append(w.spawn(test_support::FakeWindow::make(i + 1), Position{{720 * i, 0}}, Bounds{{720, 900}},
                       LayoutPosition{{720 * i, 0}}, WidthRatio{0.5}));
  }
  // At x = -360 column 1 spans 360 to 1080, which puts it exactly in the middle of the display.
  const world::Entity strip = w.spawn(std::move(row), Position{{-360, 0}}, ActiveWorkspaceMarker{});
  w.set_parent(strip, display);
  // Takes in the newly spawned entities, so that the first timed frame is like the later ones.
  app.update();

  for (auto _ : state) {
    // Keep the strip coasting slowly enough to be pulled, far from rest.
    state.PauseTiming();
    clock += 16ms;
    // Inserting replaces the Scrolling left by the last frame, so slowing down does not add up
    // over the passes. The value -460 is 100 away from the centred position of -360.
    w.insert(strip, Scrolling{{}, 0.4, -360.0 - 100.0, false});
    state.ResumeTiming();
    app.update();
  }
}
BENCHMARK(BM_CoastingFrame)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
