// Wake-ups of an idle worker: a script that registered a handler and a bind, then nothing sent
// to it for two seconds. The worker's thread must stay asleep (target: zero wake-ups a second).
// Counted as the thread's context switches, which the kernel keeps per thread.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "log/setup.h"
#include "lua/worker.h"

namespace drovik::lua::worker::idle_bench {
namespace {

namespace fs = std::filesystem;

// The first thread of this process with that (OS-cut) name.
std::optional<fs::path> thread_named(const std::string& name) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name) return task.path();
  }
  return std::nullopt;
}

// Voluntary and involuntary context switches of the thread so far.
std::optional<long> switches(const fs::path& task) {
  std::ifstream status(task / "status");
  long total = 0;
  int found = 0;
  for (std::string line; std::getline(status, line);) {
    for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
      if (line.starts_with(key)) {
        total += std::stol(line.substr(std::string_view(key).size()));
        ++found;
      }
    }
  }
  if (found != 2) return std::nullopt;
  return total;
}

void BM_IdleWorkerWakeUps(benchmark::State& state) {
  log::Capture quiet(*log::Filter::parse("off"));
  std::string pattern = (fs::temp_directory_path() / "drovik-lua-idle-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const fs::path dir = pattern;
  std::ofstream(dir / "init.lua") << "drovik.on('window_focused', function(ev, set) return set end)\n"
                                     "drovik.bind('alt - b', 'window balance')\n";
  {
    auto worker = LuaWorker::spawn(dir / "init.lua", std::make_shared<std::atomic<std::uint64_t>>(0));
    if (!worker) std::abort();
    const auto task = thread_named("drovik-lua");
    if (!task) {
      state.SkipWithError("the worker's thread was not found");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the load settles first
      const auto before = switches(*task);
      const auto start = std::chrono::steady_clock::now();
      for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(2));
      const auto after = switches(*task);
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!before || !after) {
        state.SkipWithError("the worker's thread ended while measured");
      } else {
        state.counters["wakeups_per_s"] = static_cast<double>(*after - *before) / wall;
        if (*after != *before) state.SkipWithError("the idle worker woke up");
      }
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_IdleWorkerWakeUps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace drovik::lua::worker::idle_bench
