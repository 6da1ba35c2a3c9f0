// Moved-window detection on a row switch: 300 managed windows of one application in 40 rows of
// eight spaces, and 60 ids the window server lists on the newly shown space (answered at once):
// the windows its rows hold, one window that the other space's row holds (the switches carry it
// back and forth), and ids that no application knows (remembered after the first time).

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/workspace/display_changes.h"
#include "events/event.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "support/os_fakes.h"
#include "support/window_manager_fake.h"
#include "world/world.h"

namespace {

using namespace drovik;
using namespace drovik::ecs;

constexpr int kRows = 40;
constexpr int kWindows = 300;
constexpr int kSpaces = 8;

void BM_DetectMovedWindows(benchmark::State& state) {
  world::World w;
  w.insert_resource(config::Config());
  std::shared_ptr<test_support::FakeWindowManagerState> os;
  w.insert_resource(test_support::FakeWindowManager::make(&os));

  manager::display::Display info;
  info.bounds = manager::IRect{{0, 0}, {1920, 1080}};
  const world::Entity display = w.spawn(std::move(info));
  const world::Entity application = w.spawn(test_support::FakeApplication::make(100));

  // Rows r of space r % 8; windows dealt round the rows.
  std::vector<layout::LayoutStrip> rows;
  for (int r = 0; r < kRows; ++r)
    rows.push_back(layout::LayoutStrip{static_cast<std::uint64_t>(1 + r % kSpaces), static_cast<std::uint32_t>(r / kSpaces)});
  std::vector<manager::WindowId> on_space[2];
  for (int i = 0; i < kWindows; ++i) {
    const auto id = static_cast<manager::WindowId>(1 + i);
    const world::Entity window = w.spawn(test_support::FakeWindow::make(id), Position{}, Bounds{{800, 1000}},
                                         LayoutPosition{}, WidthRatio{0.4});
    w.set_parent(window, application);
    rows[static_cast<std::size_t>(i % kRows)].append(window);
    const std::uint64_t space = rows[static_cast<std::size_t>(i % kRows)].id;
    if (space <= 2) on_space[space - 1].push_back(id);
  }
  std::vector<world::Entity> strips;
  for (layout::LayoutStrip& row : rows) {
    const world::Entity strip = w.spawn(std::move(row), Position{});
    w.set_parent(strip, display);
    strips.push_back(strip);
  }
  // Window 2 (of space 2's first row) is listed on both spaces: each switch moves it into the
  // row shown.
  {
    std::lock_guard lock(os->mutex);
    for (std::uint64_t space = 1; space <= 2; ++space) {
      std::vector<manager::WindowId>& listed = os->space_windows[space];
      listed = on_space[space - 1];
      if (space == 1) listed.push_back(2);
      for (auto id = static_cast<manager::WindowId>(5000 + 100 * space); listed.size() < 60; ++id) listed.push_back(id);
    }
  }

  const world::SystemId detect = w.register_system(workspace::detect_moved_windows);
  // Space 1's rows are strips 0, 8, ...; space 2's are 1, 9, ....
  const world::Entity shown[] = {strips[0], strips[1]};
  std::size_t next = 0;
  world::Entity active = strips[2];
  w.insert(active, ActiveWorkspaceMarker{});
  (void)w.run_system(detect);
  for (auto _ : state) {
    w.remove<ActiveWorkspaceMarker>(active);
    active = shown[next];
    next = 1 - next;
    w.insert(active, ActiveWorkspaceMarker{});
    (void)w.run_system(detect);
  }
}
BENCHMARK(BM_DetectMovedWindows)->Unit(benchmark::kMicrosecond);

}  // namespace
