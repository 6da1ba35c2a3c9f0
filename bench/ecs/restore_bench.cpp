// One restore pass with 300 saved and 300 live fake windows: an application relaunched since the
// record was written, so every window is found again by its title. A pass runs again for every
// window spawned during the grace period; the target is under 5 ms.

#include <memory>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/entity_events.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/restore/restore.h"
#include "manager/display/display.h"
#include "support/os_fakes.h"
#include "world/world.h"

namespace {

using namespace drovik;
using namespace drovik::ecs;

constexpr int kWindows = 300;
constexpr int kRows = 3;

void BM_RestorePass(benchmark::State& bench) {
  world::World w;
  w.insert_resource(config::Config());
  manager::display::Display info;
  info.id = 1;
  info.bounds = {{0, 0}, {1920, 1080}};
  const world::Entity display = w.spawn(std::move(info), ActiveDisplayMarker{});
  const world::Entity application =
      w.spawn(test_support::FakeApplication::make(500, "Notes", std::string("test.sample.Notes")));
  layout::LayoutStrip strip{.id = 1, .virtual_index = 0};
  state::SavedWorkspace saved{1, 1, 0, {}};
  for (int row = 0; row < kRows; ++row) saved.strips.push_back(state::SavedStrip{static_cast<std::uint32_t>(row), {}});
  for (int i = 0; i < kWindows; ++i) {
    std::shared_ptr<test_support::FakeWindowState> state;
    const std::string title = "window " + std::to_string(i);
    const world::Entity e =
        w.spawn(test_support::FakeWindow::make(static_cast<manager::WindowId>(1000 + i), {{0, 0}, {800, 600}}, &state));
    state->pid = 500;
    state->title = title;
    w.set_parent(e, application);
    strip.append(e);
    saved.strips[static_cast<std::size_t>(i % kRows)].columns.push_back(state::SavedColumn{state::SavedColumn::Single{
        state::SavedWindow{i + 1, 400, {0, 7}, "test.sample.Notes", title, "", "AXWindow", "AXStandardWindow"}}});
  }
  const world::Entity row0 = w.spawn(std::move(strip), Position{}, ActiveWorkspaceMarker{});
  w.set_parent(row0, display);
  state::DrovikState record;
  record.workspaces.push_back(std::move(saved));
  w.insert_resource(std::move(record));
  w.add_observer(restore::restore_window_state);
  // The first pass starts the grace period; the measured ones are those that follow spawns.
  w.trigger(RestoreWindowState{});
  for (auto _ : bench) w.trigger(RestoreWindowState{});
}
BENCHMARK(BM_RestorePass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
