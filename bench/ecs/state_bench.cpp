// Capture and save of the session record: 500 fake windows in columns of single windows, stacks
// and tab groups over four rows of two spaces; the target is under 10 ms for both together.
//
// The save waits for two flushes (the file's data, then the folder's entry after the rename).
// What a flush costs is the device's and its other users' affair: on a shared disk it ranges
// from under a millisecond to tens. So the save is measured twice: in a folder in memory
// ("memory", /dev/shm), where a flush returns at once and the time is the program's own work and
// system calls, which the target is about; and under the temporary folder ("disk"), wall time
// with the device's flushes, for reference.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "ecs/state/record.h"
#include "support/os_fakes.h"
#include "world/world.h"

namespace {

using namespace drovik;
using ecs::state::DrovikState;
using world::Entity;

struct SessionWorld {
  world::World w;
  std::filesystem::path file;

  explicit SessionWorld(const std::filesystem::path& under) {
    manager::display::Display d;
    d.id = 1;
    d.bounds = {{0, 0}, {1512, 982}};
    d.menubar_height = 24;
    const Entity display = w.spawn(d, ecs::ActiveDisplayMarker{});
    const Entity app = w.spawn(test_support::FakeApplication::make(812, "Notes", "test.sample.Notes"));
    std::vector<Entity> windows;
    for (int i = 0; i < 500; ++i) {
      std::shared_ptr<test_support::FakeWindowState> state;
      const Entity e = w.spawn(test_support::FakeWindow::make(1000 + i, {{0, 0}, {800, 600}}, &state));
      state->pid = 812;
      state->title = "Window " + std::to_string(i);
      w.set_parent(e, app);
      windows.push_back(e);
    }
    // 8 rows; each column takes five windows as a single, a stack of a single and a pair of tabs,
    // and a tab group of one.
    std::size_t next = 0;
    for (std::uint32_t row = 0; next < windows.size(); ++row) {
      ecs::layout::LayoutStrip strip{.id = 3 + row % 2, .virtual_index = row / 2};
      for (int c = 0; c < 12 && next + 5 <= windows.size(); ++c, next += 5) {
        strip.columns.push_back(ecs::layout::Column{ecs::layout::Single{windows[next]}});
        strip.columns.push_back(ecs::layout::Column{ecs::layout::Stack{
            {ecs::layout::StackItem{ecs::layout::Single{windows[next + 1]}},
             ecs::layout::StackItem{ecs::layout::Tabs{{windows[next + 2], windows[next + 3]}}}}}});
        strip.columns.push_back(ecs::layout::Column{ecs::layout::Tabs{{windows[next + 4]}}});
      }
      const Entity e = w.spawn(std::move(strip));
      w.set_parent(e, display);
      if (row == 0) w.insert(e, ecs::ActiveWorkspaceMarker{});
    }
    std::string pattern = (under / "drovik-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    file = std::filesystem::path(pattern) / "drovik" / "state.json";
  }
  ~SessionWorld() { std::filesystem::remove_all(file.parent_path().parent_path()); }
};

void BM_CaptureAndSave500Windows(benchmark::State& state, const char* under) {
  const std::filesystem::path folder = under[0] == '\0' ? std::filesystem::temp_directory_path() : under;
  if (!std::filesystem::is_directory(folder)) {
    state.SkipWithError("no such folder");
    return;
  }
  SessionWorld sw(folder);
  const std::filesystem::path file = sw.file;
  const world::SystemId id = sw.w.register_system(
      [&file](ecs::state::StripQuery strips, ecs::state::DisplayQuery displays, ecs::params::Windows windows,
              ecs::state::ApplicationQuery apps) {
        const DrovikState s = DrovikState::extract(strips, displays, windows, apps);
        if (!s.save_to_file(file)) std::abort();
      });
  for (auto _ : state) {
    if (!sw.w.run_system(id)) std::abort();
  }
}
BENCHMARK_CAPTURE(BM_CaptureAndSave500Windows, memory, "/dev/shm")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CaptureAndSave500Windows, disk, "")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same without the file: the part that does not wait for the disk's flush.
void BM_CaptureAndEncode500Windows(benchmark::State& state) {
  SessionWorld sw(std::filesystem::temp_directory_path());
  const world::SystemId id = sw.w.register_system(
      [](ecs::state::StripQuery strips, ecs::state::DisplayQuery displays, ecs::params::Windows windows,
         ecs::state::ApplicationQuery apps) {
        const DrovikState s = DrovikState::extract(strips, displays, windows, apps);
        benchmark::DoNotOptimize(s.to_text());
      });
  for (auto _ : state) {
    if (!sw.w.run_system(id)) std::abort();
  }
}
BENCHMARK(BM_CaptureAndEncode500Windows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
