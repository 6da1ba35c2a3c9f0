// Memory of a long-running daemon: windows opened and closed one after another, 20,000 times,
// with the daemon's world, its reader and the simulated desktop (its call log a ring, as in the
// daemon) in one process. What the heap grows by per cycle, after a warm-up that fills the call
// log's ring, must stay under 48 bytes: a record kept per window that was never given back (a
// registration context, say) costs about 100. The heap also grows in rare steps of up to a
// megabyte as window ids climb, which would show as 50 bytes a cycle when one falls inside the
// measured cycles; so the cycles are measured in two halves and the smaller growth counts, as a
// leak grows the heap in both and a step in one only.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "in_process_daemon.h"
#include "ecs/components.h"
#include "manager/windows/window.h"

namespace drovik {
namespace {

using bench_in_process::Clock;
using bench_in_process::InProcessDaemon;
namespace sim = macos::sim;
using namespace std::chrono_literals;

std::size_t heap_in_use() { return mallinfo2().uordblks; }

std::size_t world_windows(world::App& app) {
  std::size_t n = 0;
  for (auto [entity] : app.world().query<world::Entity, world::With<manager::windows::Window>>()) {
    (void)entity;
    ++n;
  }
  return n;
}

// Frames until the world holds `count` windows, within 2 s.
bool frames_until_windows(InProcessDaemon& daemon, std::size_t count) {
  const auto deadline = Clock::now() + 2s;
  while (Clock::now() < deadline) {
    daemon.app->update();
    if (world_windows(*daemon.app) == count) return true;
  }
  return false;
}

// One window of the first application opened, placed by the world, closed and forgotten.
bool churn_one(InProcessDaemon& daemon, std::size_t resting) {
  sim::WindowSpec churned;
  churned.title = "churn";
  const sim::WindowId id = daemon.desktop->open_window(600, churned);
  if (!frames_until_windows(daemon, resting + 1)) return false;
  daemon.desktop->close_window(id);
  return frames_until_windows(daemon, resting);
}

void BM_WindowOpenCloseMemory(benchmark::State& state) {
  constexpr int kWarmUp = 10'000;
  constexpr int kCycles = 20'000;
  constexpr std::size_t kCallLog = 10'000;  // as the daemon keeps it
  InProcessDaemon daemon;
  if (!daemon.app) {
    state.SkipWithError(daemon.error.c_str());
    return;
  }
  daemon.desktop->keep_newest_calls(kCallLog);
  if (!daemon.settle(300ms)) {
    state.SkipWithError("start-up did not come to rest");
    return;
  }
  const std::size_t resting = world_windows(*daemon.app);
  // The warm-up lasts until the call log's ring is full, so that what it holds is not counted.
  for (int i = 0; i < kWarmUp || daemon.desktop->call_log().size() < kCallLog; ++i) {
    if (!churn_one(daemon, resting)) {
      state.SkipWithError("a window was not taken in or let go within 2 s");
      return;
    }
  }
  ::malloc_trim(0);
  std::size_t heap[3] = {heap_in_use(), 0, 0};
  for (auto _ : state) {
    for (int half = 1; half <= 2; ++half) {
      for (int i = 0; i < kCycles / 2; ++i) {
        if (!churn_one(daemon, resting)) {
          state.SkipWithError("a window was not taken in or let go within 2 s");
          return;
        }
      }
      heap[half] = heap_in_use();
    }
  }
  const auto growth = [&](int half) {
    return (static_cast<double>(heap[half]) - static_cast<double>(heap[half - 1])) / static_cast<double>(kCycles / 2);
  };
  const std::size_t after = heap[2];
  const double per_cycle = std::min(growth(1), growth(2));
  state.counters["heap_bytes_per_cycle"] = per_cycle;
  state.counters["heap_bytes_per_cycle_whole"] =
      (static_cast<double>(heap[2]) - static_cast<double>(heap[0])) / static_cast<double>(kCycles);
  state.counters["heap_kib"] = static_cast<double>(after) / 1024.0;
  // Accessibility notifications the application's elements still carry (its 2 windows and itself).
  state.counters["ax_registrations"] = static_cast<double>(daemon.desktop->accessibility_registrations(600).size());
  if (per_cycle >= 48.0) {
    const std::string why = fmt::format("the heap grew by {:.1f} bytes per open/close cycle", per_cycle);
    state.SkipWithError(why.c_str());
  }
}
BENCHMARK(BM_WindowOpenCloseMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace drovik
