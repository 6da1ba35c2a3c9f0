// The wall time of `drovik send-cmd window focus east` against a running daemon, next to that of
// spawning /bin/true: what a key binding that runs the client pays beyond starting a process.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/fixture.h"

namespace {

using drovik::e2e::Daemon;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the program to its end; its wall time in milliseconds, none when it failed.
std::optional<double> timed_run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return std::nullopt;
  int raw = 0;
  if (::waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_SendCmdAgainstTrue(benchmark::State& state) {
  Daemon daemon;
  if (!daemon.start_ready({}, std::nullopt, 30s)) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  const auto env = daemon.environment();
  const std::vector<std::string> send_cmd = {Daemon::binary().string(), "send-cmd", "window", "focus", "east"};
  const std::vector<std::string> spawn_true = {"/bin/true"};
  std::vector<double> client, baseline;
  // Taken in turns, so that a change in the machine's load weighs on both alike.
  for (auto _ : state) {
    const auto t = timed_run(spawn_true, env);
    const auto c = timed_run(send_cmd, env);
    if (!t || !c) {
      state.SkipWithError("a run failed");
      break;
    }
    baseline.push_back(*t);
    client.push_back(*c);
  }
  daemon.signal(SIGTERM);
  daemon.wait();
  const double ratio = median(baseline) > 0 ? median(client) / median(baseline) : 0;
  state.counters["true_ms"] = median(baseline);
  state.counters["send_cmd_ms"] = median(client);
  state.counters["ratio"] = ratio;
  if (ratio > 2) {
    const std::string why = "send-cmd takes " + std::to_string(median(client)) + " ms, " + std::to_string(ratio) +
                            " times the " + std::to_string(median(baseline)) + " ms of spawning /bin/true";
    state.SkipWithError(why.c_str());
  }
}
BENCHMARK(BM_SendCmdAgainstTrue)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
