// Whole client processes next to a minimal C++ program that prints one line (built in this tree):
// `drovik --version`, `drovik send-cmd window focus east` and `drovik query active` against a
// running daemon on the built-in simulated desktop. A key binding that runs the client must not
// pay for the daemon's libraries and set-up. Target: each at most 1.3 times the minimal program's
// wall time (medians, taken in turns in one run so that the machine's load weighs on all alike).
// `query active` includes the daemon's answer, so it is the least favourable of the three.

#include <benchmark/benchmark.h>
#include <fcntl.h>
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

constexpr double kTargetRatio = 1.3;

// Runs the program to its end with its output discarded; its wall time in milliseconds, none
// when it failed.
std::optional<double> client_start_timed_run(const std::vector<std::string>& args,
                                             const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int raw = 0;
  if (::waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0) return std::nullopt;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double client_start_median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_ClientStartAgainstMinimalProgram(benchmark::State& state) {
  Daemon daemon;
  if (!daemon.start_ready({}, std::nullopt, 30s)) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  const auto env = daemon.environment();
  const std::string drovik = Daemon::binary().string();
  const std::string minimal = (std::filesystem::path(DROVIK_BINARY_DIR) / "bench/client/drovik_minimal_program").string();
  struct Program {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> ms;
  };
  std::vector<Program> programs = {
      {"minimal", {minimal}, {}},
      {"version", {drovik, "--version"}, {}},
      {"send_cmd", {drovik, "send-cmd", "window", "focus", "east"}, {}},
      {"query", {drovik, "query", "active"}, {}},
  };
  for (auto _ : state) {
    for (auto& p : programs) {
      const auto ms = client_start_timed_run(p.args, env);
      if (!ms) {
        state.SkipWithError((std::string(p.name) + " failed").c_str());
        return;
      }
      p.ms.push_back(*ms);
    }
  }
  daemon.signal(SIGTERM);
  daemon.wait();
  const double base = client_start_median(programs[0].ms);
  state.counters["minimal_ms"] = base;
  std::string missed;
  for (std::size_t i = 1; i < programs.size(); ++i) {
    const double ms = client_start_median(programs[i].ms);
    const double ratio = base > 0 ? ms / base : 0;
    state.counters[std::string(programs[i].name) + "_ms"] = ms;
    state.counters[std::string(programs[i].name) + "_ratio"] = ratio;
    if (ratio > kTargetRatio) missed += " " + std::string(programs[i].name) + " " + std::to_string(ratio) + "x";
  }
  if (!missed.empty()) state.SkipWithError(("over " + std::to_string(kTargetRatio) + "x the minimal program:" + missed).c_str());
}
BENCHMARK(BM_ClientStartAgainstMinimalProgram)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
