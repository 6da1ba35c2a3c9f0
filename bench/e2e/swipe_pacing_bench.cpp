// A three-finger swipe over a row of 20 windows on a desktop that reports every move the daemon
// makes, as macOS does, read from the desktop's call log: position sets per window per display
// refresh (target: at most 1, one animation step per refresh), run-loop wake-ups per swipe
// (target: a few, not one per frame) and the animation's duration (target: within 10% of the
// same swipe on a desktop that keeps the moves quiet, some 0.6 to 0.8 s here). The window
// resolver's CPU time per swipe follows the position sets.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "e2e/fixture.h"
#include "e2e/refresh_pacing.h"

namespace {

using drovik::e2e::Daemon;
namespace fs = std::filesystem;

// The CPU time, in ms, of the daemon's thread whose name starts with `name`; none when absent.
std::optional<double> thread_cpu_ms(pid_t pid, const std::string& name) {
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string thread;
    std::getline(comm, thread);
    if (!thread.starts_with(name)) continue;
    std::ifstream stat_file(task.path() / "stat");
    std::string stat;
    std::getline(stat_file, stat);
    // utime and stime are the 14th and 15th fields; the name before them ends with ')'.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return std::nullopt;
}

void BM_SwipeOverATwentyWindowRowWithMovesReported(benchmark::State& state) {
  Daemon d;
  const bool ready = drovik::e2e::start_row(d, 20, true);
  if (!ready) {
    state.SkipWithError("the daemon did not place the row");
    return;
  }
  double sets_per_refresh = 0, wake_ups = 0, duration_ms = 0, resolver_ms = 0;
  // Back and forth, so that the strip never reaches an end of the row.
  bool toward_last = true;
  for (auto _ : state) {
    const auto since = drovik::e2e::call_log_end(d);
    const auto cpu_before = thread_cpu_ms(d.pid(), "ax-window-reso");
    const char* travel = toward_last ? "travel=-0.3" : "travel=0.3";
    toward_last = !toward_last;
    if (!since || d.sim({"swipe", "fingers=3", travel, "steps=40", "interval_ms=4"}).second != 0 ||
        d.sim({"wait_quiet", "quiet_ms=400", "timeout_ms=20000"}).second != 0) {
      state.SkipWithError("the swipe did not come to rest");
      break;
    }
    const auto moves = drovik::e2e::read_moves(d, *since);
    const auto cpu_after = thread_cpu_ms(d.pid(), "ax-window-reso");
    if (!moves) {
      state.SkipWithError("no call log");
      break;
    }
    const drovik::e2e::Pacing p = drovik::e2e::pacing_of(*moves);
    // Every set over the whole animation, first and last step included.
    const double refreshes = std::max(p.duration_ms / drovik::e2e::kRefreshMs, 1.0);
    sets_per_refresh += static_cast<double>(p.sets) / static_cast<double>(std::max<std::size_t>(p.windows, 1)) / refreshes;
    wake_ups += static_cast<double>(p.wake_ups);
    duration_ms += p.duration_ms;
    if (cpu_before && cpu_after) resolver_ms += *cpu_after - *cpu_before;
    state.SetIterationTime(p.duration_ms / 1000);
  }
  d.signal(SIGTERM);
  d.wait();
  const auto n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["sets_per_window_per_refresh"] = sets_per_refresh / n;
  state.counters["wake_ups_per_swipe"] = wake_ups / n;
  state.counters["duration_ms"] = duration_ms / n;
  state.counters["resolver_cpu_ms_per_swipe"] = resolver_ms / n;
}
BENCHMARK(BM_SwipeOverATwentyWindowRowWithMovesReported)->Iterations(8)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
