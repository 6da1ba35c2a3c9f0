// Whole client processes next to a minimal C++ program that prints one line (built in this tree):
// `drovik --version`, `drovik send-cmd window focus east` and `drovik query active` against a
// running daemon on the built-in simulated desktop. A key binding that runs the client must not
// pay for the daemon's libraries and set-up. Target: each at most 1.3 times the minimal program's
// wall time (medians, taken in turns in one run so that the machine's load weighs on all alike).
// `query active` includes the daemon's answer, so it is the least favourable of the three; the
// same query once the daemon has gone is reported too, as the client's own share.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/fixture.h"

namespace {

using drovik::e2e::Daemon;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kTargetRatio = 1.3;

// Runs the program to its end with its output discarded; its wall time in milliseconds, none
// when it ended otherwise than with `status`.
std::optional<double> client_start_timed_run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                             int status) {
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
  if (::waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw) || WEXITSTATUS(raw) != status) return std::nullopt;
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
    int status;
    bool daemon;  // run while the daemon runs, else once it has gone
    std::vector<double> ms;
  };
  // `query_alone` is the same query once the daemon has gone ("drovik is not running", status
  // 1): the client's own start without the daemon's answer, reported beside the target.
  std::vector<Program> programs = {
      {"minimal", {minimal}, 0, true, {}},
      {"version", {drovik, "--version"}, 0, true, {}},
      {"send_cmd", {drovik, "send-cmd", "window", "focus", "east"}, 0, true, {}},
      {"query", {drovik, "query", "active"}, 0, true, {}},
      {"minimal_alone", {minimal}, 0, false, {}},
      {"query_alone", {drovik, "query", "active"}, 1, false, {}},
  };
  const auto take_turns = [&](bool with_daemon) {
    for (auto& p : programs) {
      if (p.daemon != with_daemon) continue;
      const auto ms = client_start_timed_run(p.args, env, p.status);
      if (!ms) {
        state.SkipWithError((std::string(p.name) + " failed").c_str());
        return false;
      }
      p.ms.push_back(*ms);
    }
    return true;
  };
  for (auto _ : state)
    if (!take_turns(true)) return;
  daemon.signal(SIGTERM);
  daemon.wait();
  for (std::int64_t i = 0; i < state.iterations(); ++i)
    if (!take_turns(false)) return;
  // Built through a stream: GCC 12's -O3 restrict warning fires on `"text" + std::string`.
  std::ostringstream figures, missed;
  for (const Program& p : programs) {
    const double ms = client_start_median(p.ms);
    const double base = client_start_median(programs[p.daemon ? 0 : 4].ms);
    const double ratio = base > 0 ? ms / base : 0;
    state.counters[std::string(p.name) + "_ms"] = ms;
    figures << ' ' << p.name << ' ' << ms << " ms";
    if (p.args[0] == minimal) continue;
    state.counters[std::string(p.name) + "_ratio"] = ratio;
    figures << " (" << ratio << "x)";
    if (ratio > kTargetRatio && p.status == 0) missed << ' ' << p.name;
  }
  if (!missed.str().empty()) {
    const std::string why = "over the target ratio:" + missed.str() + ";" + figures.str();
    state.SkipWithError(why.c_str());
  }
}
BENCHMARK(BM_ClientStartAgainstMinimalProgram)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
