// CPU used by the real daemon while nothing happens on its desktop: the frame pump must sleep in
// the run loop between its idle wake-ups (target: under 0.1% of one core), also after the script
// was reloaded, however it was saved.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "e2e/fixture.h"

namespace {

using drovik::e2e::Daemon;
using namespace std::chrono_literals;

// CPU time of every thread of a process, in seconds, from the scheduler's nanosecond counts
// (the tick counts of /proc/PID/stat are too coarse for a few milliseconds); none once it is gone.
std::optional<double> cpu_seconds(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  double total = 0;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream stat(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (stat >> ns) {
      total += static_cast<double>(ns) / 1e9;
      any = true;
    }
  }
  if (ec || !any) return std::nullopt;
  return total;
}

// Edits of the script the daemon wrote at its start with no configuration: in place, by a rename
// over it, and by removing it and writing it again.
void reload_script(const Daemon& daemon) {
  const std::filesystem::path script = daemon.root() / "config/drovik/init.lua";
  std::ofstream(script, std::ios::app) << "-- edited\n";
  std::this_thread::sleep_for(1s);
  const std::filesystem::path saved = std::filesystem::path(script).concat(".new");
  std::ofstream(saved) << drovik::e2e::read_file(script) << "-- saved by rename\n";
  std::filesystem::rename(saved, script);
  std::this_thread::sleep_for(1s);
  const std::string text = drovik::e2e::read_file(script);
  std::filesystem::remove(script);
  std::ofstream(script) << text << "-- written again\n";
}

// Measures the idle daemon for 10 s once start-up, and the reloads when `reloads`, have settled.
void idle_daemon(benchmark::State& state, bool reloads) {
  Daemon daemon;
  if (!daemon.start_ready({}, std::nullopt, 30s)) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  std::this_thread::sleep_for(2s);  // start-up settles first
  if (reloads) {
    const auto count = [&] {
      const std::string log = daemon.stderr_text();
      int n = 0;
      for (auto at = log.find("Reloaded Lua script"); at != std::string::npos; at = log.find("Reloaded Lua script", at + 1))
        ++n;
      return n;
    };
    reload_script(daemon);
    if (!drovik::e2e::eventually([&] { return count() == 3; }, 20s)) {
      state.SkipWithError("the script was not reloaded three times");
      return;
    }
    std::this_thread::sleep_for(4s);  // the flash shows and goes, the frames go idle
  }
  const auto before = cpu_seconds(daemon.pid());
  const auto wall_start = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(10s);
  const auto after = cpu_seconds(daemon.pid());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  daemon.signal(SIGTERM);
  daemon.wait();
  if (!before || !after) {
    state.SkipWithError("the daemon ended while measured");
    return;
  }
  const double percent = 100.0 * (*after - *before) / wall;
  state.counters["cpu_percent"] = percent;
  if (percent >= 0.1) {
    const std::string why = "the idle daemon used " + std::to_string(percent) + "% of a core, 0.1% or more";
    state.SkipWithError(why.c_str());
  }
}

void BM_IdleRealDaemon(benchmark::State& state) { idle_daemon(state, false); }
BENCHMARK(BM_IdleRealDaemon)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleRealDaemonAfterScriptReloads(benchmark::State& state) { idle_daemon(state, true); }
BENCHMARK(BM_IdleRealDaemonAfterScriptReloads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
