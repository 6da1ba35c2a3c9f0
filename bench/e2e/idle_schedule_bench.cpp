// The cost of doing nothing with the whole schedule: the daemon's own world, set up as at launch
// (every plugin, the Lua bridge included) on a row of 20 or 200 windows, once start-up has come
// to rest and the idle wait has reached its ceiling.
//
// - BM_IdleScheduleFrame: one idle frame back to back; the desktop's clock is manual, so the
//   run-loop wait moves the clock instead of sleeping (target: under 5 us, the same for 20 and
//   200 windows).
// - BM_IdleScheduleFrameAfterSleep: the main thread's CPU time for one idle frame on the real
//   clock, each one after its 500 ms wait in the run loop, caches gone cold; wake_cpu_us is what
//   a bare 500 ms sleep costs this thread, for comparison.

#include <time.h>

#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "in_process_daemon.h"

namespace drovik {
namespace {

using bench_in_process::InProcessDaemon;
using namespace std::chrono_literals;

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

void BM_IdleScheduleFrame(benchmark::State& state) {
  InProcessDaemon daemon(static_cast<int>(state.range(0)));
  if (!bench_in_process::started_and_at_rest(state, daemon)) return;
  daemon.desktop->use_manual_clock(daemon.desktop->monotonic_now(), daemon.desktop->wall_now());
  for (int i = 0; i < 30; ++i) daemon.app->update();  // the idle wait reaches its ceiling
  for (auto _ : state) daemon.app->update();
}
BENCHMARK(BM_IdleScheduleFrame)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_IdleScheduleFrameAfterSleep(benchmark::State& state) {
  InProcessDaemon daemon(static_cast<int>(state.range(0)));
  if (!bench_in_process::started_and_at_rest(state, daemon)) return;
  for (int i = 0; i < 18; ++i) daemon.app->update();  // the idle wait reaches 500 ms
  double cpu = 0;
  double frames = 0;
  for (auto _ : state) {
    const double start = thread_cpu_us();
    daemon.app->update();
    cpu += thread_cpu_us() - start;
    ++frames;
  }
  const double sleep_start = thread_cpu_us();
  for (int i = 0; i < 4; ++i) std::this_thread::sleep_for(500ms);
  state.counters["cpu_us_per_frame"] = cpu / frames;
  state.counters["wake_cpu_us"] = (thread_cpu_us() - sleep_start) / 4;
}
BENCHMARK(BM_IdleScheduleFrameAfterSleep)->Arg(20)->Arg(200)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace drovik
