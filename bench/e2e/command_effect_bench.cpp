// A command from the client to its first effect on the windows, in one process: the daemon's own
// world (set up as at launch, on a row of 20 windows of the simulated desktop) runs its frames on
// the main thread, the IPC reader on its own, and a client thread sends `window focus east` or
// `west` with the real client, one-way, while the world waits for work. The latency runs from
// the start of the send to the first window effect in the desktop's call log, whose time stamps
// share the steady clock (target: p99 under 1 ms).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "client/client.h"
#include "in_process_daemon.h"

namespace drovik::command_effect_bench {
namespace {

using bench_in_process::Clock;
using bench_in_process::InProcessDaemon;
namespace sim = macos::sim;
using namespace std::chrono_literals;

// What the user sees change: frames, focus, raising, key-window events.
bool window_effect(sim::Call call) {
  switch (call) {
    case sim::Call::SetAttributeValue:
    case sim::Call::PerformAction:
    case sim::Call::SetFrontProcessWithOptions:
    case sim::Call::PostEventRecordTo:
      return true;
    default:
      return false;
  }
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

// From the start of a send: the first window effect, and the client's return.
struct Latency {
  Clock::duration effect{};
  Clock::duration client{};
};

// Sends the command from a client thread while the world runs its frames; none if the send
// fails or nothing changes on the windows within a second.
std::optional<Latency> effect_of(InProcessDaemon& daemon, std::vector<std::string> words) {
  daemon.desktop->clear_call_log();
  std::atomic<bool> sent{false};
  Clock::time_point start{};
  Clock::time_point returned{};
  bool delivered = false;
  std::thread client([&] {
    start = Clock::now();
    delivered = static_cast<bool>(client::send_command(words));
    returned = Clock::now();
    sent.store(true, std::memory_order_release);
  });
  std::optional<Clock::duration> took;
  const auto deadline = Clock::now() + 1s;
  while (!took && Clock::now() < deadline) {
    daemon.app->update();
    if (!sent.load(std::memory_order_acquire)) continue;
    for (const sim::CallRecord& record : daemon.desktop->call_log())
      if (window_effect(record.call) && record.at >= start) {
        took = record.at - start;
        break;
      }
  }
  client.join();
  if (!delivered || !took) return std::nullopt;
  return Latency{*took, returned - start};
}

void BM_CommandToFirstEffectInProcess(benchmark::State& state) {
  InProcessDaemon daemon;
  if (!bench_in_process::started_and_at_rest(state, daemon)) return;
  // The focused window may end the row on either side: after one step east (which moves nothing
  // at the east end) the row alternates west and east from a window that has both neighbours.
  (void)effect_of(daemon, {"window", "focus", "east"});
  if (!daemon.settle(50ms)) {
    state.SkipWithError("the first command did not come to rest");
    return;
  }
  bool east = false;
  std::vector<double> micros;
  std::vector<double> client_micros;
  for (auto _ : state) {
    const auto took = effect_of(daemon, {"window", "focus", east ? "east" : "west"});
    if (!took) {
      state.SkipWithError("a command had no effect on the windows within a second");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(took->effect).count());
    client_micros.push_back(std::chrono::duration<double, std::micro>(took->client).count());
    state.SetIterationTime(std::chrono::duration<double>(took->effect).count());
    east = !east;
    // The next command starts from a world that waits for work, not from a running animation.
    if (!daemon.settle(50ms)) {
      state.SkipWithError("a command did not come to rest");
      break;
    }
  }
  if (micros.empty()) return;
  const double p99 = percentile(micros, 0.99);
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = p99;
  // The client's own call: the look-up of the service and the one-way send.
  state.counters["client_p50_us"] = percentile(client_micros, 0.50);
  if (p99 >= 1000) {
    const std::string why = fmt::format(
        "p99 from the send to the first effect is {:.1f} µs, over 1 ms (p50 {:.1f} µs; the client's call takes "
        "{:.1f} µs at p50)",
        p99, percentile(micros, 0.50), percentile(client_micros, 0.50));
    state.SkipWithError(why.c_str());
  }
}
BENCHMARK(BM_CommandToFirstEffectInProcess)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
}  // namespace drovik::command_effect_bench
