// The real daemon on generated desktops of many windows: how long start-up takes to place them,
// what a command sent with the client costs, and how much memory the daemon keeps.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/client.h"
#include "e2e/fixture.h"

namespace {

using drovik::e2e::Daemon;
using drovik::e2e::eventually;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// "w7", "App3": built through a stream, which keeps GCC 12's -O3 restrict warning away from
// `"text" + std::to_string(n)`.
std::string named(const char* prefix, int n) {
  std::ostringstream out;
  out << prefix << n;
  return out.str();
}

// One display, ten applications sharing `windows` windows on space 1.
fs::path describe(const Daemon& d, int windows) {
  nlohmann::json apps = nlohmann::json::array();
  for (int a = 0; a < 10; ++a) {
    nlohmann::json list = nlohmann::json::array();
    for (int w = a; w < windows; w += 10)
      list.push_back({{"id", 1000 + w}, {"title", named("w", w)}, {"frame", {100 + w, 100, 600, 500}}, {"space", 1}});
    apps.push_back({{"pid", 600 + a}, {"name", named("App", a)}, {"bundle_id", named("bench.app", a)},
                    {"windows", list}});
  }
  const nlohmann::json desktop = {
      {"displays", {{{"id", 1}, {"bounds", {0, 0, 1920, 1080}}, {"spaces", {1}}, {"current_space", 1}}}},
      {"applications", apps},
      {"frontmost", 600},
      {"pointer", {960, 540}}};
  const fs::path file = d.root() / "bench-desktop.json";
  std::ofstream(file) << desktop.dump();
  return file;
}

// Whether the state document shows a row of `windows` windows, each in a column, one of them
// focused.
bool placed_in(const std::string& text, std::size_t windows) {
  const auto state = nlohmann::json::parse(text, nullptr, false);
  if (!state.is_object() || !state.contains("virtual_workspaces")) return false;
  if (!state["active"]["focused_window_id"].is_number()) return false;
  for (const auto& row : state["virtual_workspaces"]) {
    if (!row.value("active", false)) continue;
    std::size_t in_columns = 0;
    for (const auto& w : row["windows"]) in_columns += w["column"].is_number() ? 1 : 0;
    return in_columns == windows;
  }
  return false;
}

// The same, asked through the client command.
bool placed(const Daemon& d, std::size_t windows) {
  const auto run = d.run({"query", "state"});
  return run.status == 0 && placed_in(run.out, windows);
}

// Spawn to a placed row of N windows (100: target under 100 ms; 500 reported), on a first start
// (no configuration yet). The state is asked for from this process, every millisecond, so that
// the figure holds no client process start and at most a millisecond and one answer after the
// last placement.
void BM_StartupPlacesWindows(benchmark::State& state) {
  const auto windows = static_cast<std::size_t>(state.range(0));
  std::vector<double> ms, first_answers;
  for (auto _ : state) {
    Daemon d;
    const fs::path desktop = describe(d, static_cast<int>(windows));
    // The client library finds the corner's daemon through these.
    for (const std::string& variable : d.environment()) {
      if (!variable.starts_with("DROVIK_MACH_SERVICE=") && !variable.starts_with("XDG_RUNTIME_DIR=")) continue;
      const auto eq = variable.find('=');
      ::setenv(variable.substr(0, eq).c_str(), variable.substr(eq + 1).c_str(), 1);
    }
    const auto start = Clock::now();
    d.start({}, desktop);
    bool done = false;
    std::optional<double> answered;
    while (!done && d.running() && Clock::now() - start < 30s) {
      const auto text = drovik::client::query(drovik::types::state::StateQueryKind::State);
      if (text && !answered) answered = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      done = text && placed_in(*text, windows);
      if (!done) std::this_thread::sleep_for(1ms);
    }
    if (answered) first_answers.push_back(*answered);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    d.signal(SIGTERM);
    d.wait();
    if (!done) {
      state.SkipWithError("the windows were not placed");
      return;
    }
    ms.push_back(took);
    state.SetIterationTime(took / 1000);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
  // When the daemon first answered at all: the process start and set-up, apart from placing.
  std::sort(first_answers.begin(), first_answers.end());
  if (!first_answers.empty()) state.counters["first_answer_ms"] = first_answers[first_answers.size() / 2];
}
BENCHMARK(BM_StartupPlacesWindows)->Arg(100)->Arg(500)->Iterations(10)->Unit(benchmark::kMillisecond)->UseManualTime();

// `drovik send-cmd window focus east` and back, measured around the whole client call (its
// process included) until its answer.
void BM_CommandThroughTheClient(benchmark::State& state) {
  Daemon d;
  const fs::path desktop = describe(d, 20);
  d.start({}, desktop);
  if (!eventually([&] { return placed(d, 20) || !d.running(); }, 30s) || !d.running()) {
    state.SkipWithError("the daemon did not start");
    return;
  }
  std::vector<double> us;
  bool east = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto run = d.run({"send-cmd", "window", "focus", east ? "east" : "west"});
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (run.status != 0) {
      state.SkipWithError("the command failed");
      break;
    }
    east = !east;
    us.push_back(took);
    state.SetIterationTime(took / 1e6);
  }
  d.signal(SIGTERM);
  d.wait();
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}
BENCHMARK(BM_CommandThroughTheClient)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseManualTime();

// Resident memory of the daemon once 200 windows are placed and the layout has come to rest.
std::optional<double> resident_mb(pid_t pid) {
  std::ifstream status(named("/proc/", pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  return std::nullopt;
}

void BM_ResidentMemoryWithTwoHundredWindows(benchmark::State& state) {
  for (auto _ : state) {
    Daemon d;
    const fs::path desktop = describe(d, 200);
    d.start({}, desktop);
    if (!eventually([&] { return placed(d, 200) || !d.running(); }, 30s) || !d.running() ||
        d.sim({"wait_quiet", "quiet_ms=500", "timeout_ms=20000"}).second != 0) {
      state.SkipWithError("the daemon did not settle");
      return;
    }
    const auto mb = resident_mb(d.pid());
    d.signal(SIGTERM);
    d.wait();
    if (!mb) {
      state.SkipWithError("no resident size");
      return;
    }
    state.counters["rss_mb"] = *mb;
  }
}
BENCHMARK(BM_ResidentMemoryWithTwoHundredWindows)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
