// Round trips of a state query from a client to the IPC reader and back, with a world that
// answers each one at once: the latency a `drovik query` sees beyond the world's own work.
// Next to the latencies, the process's processor time and thread switches per round trip. The
// switches count the hand-offs between threads, which the machine's load hardly changes; the
// processor time and the tail of the latencies grow with the load, as woken threads wait for a
// processor. Pinned to one processor (taskset -c N) a run pays no wake-ups across processors,
// which make most of that tail on a loaded machine.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include "events/sender.h"
#include "macos/mach.h"
#include "reader/reader.h"
#include "support/mach_namespace.h"
#include "transport/transport.h"
#include "util/channel.h"

namespace drovik::reader::transact_bench {
namespace {

namespace mach = macos::mach;
namespace wire = types::wire;
using Clock = std::chrono::steady_clock;

// Processor time of the whole process in microseconds, and the times its threads gave up the
// processor (to wait) or were made to.
struct Usage {
  double cpu_us = 0;
  double switches = 0;
};
Usage usage() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return {us(r.ru_utime) + us(r.ru_stime), static_cast<double>(r.ru_nvcsw + r.ru_nivcsw)};
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
  return samples[at];
}

void BM_QueryRoundTrip(benchmark::State& state) {
  const std::string name = test_support::unique_service_name("bench");
  auto [tx, rx] = util::channel<events::Event>();
  const events::EventSender sender{std::move(tx), std::make_shared<platform::EventLoopWaker>()};
  if (!CommandReader::start(sender, name)) {
    state.SkipWithError("the service name could not be claimed");
    return;
  }
  std::thread world([rx = std::move(rx)]() mutable {
    for (;;) {
      auto event = rx.recv();
      if (!event || event->is<events::Event::Exit>()) return;
      if (auto* q = event->get_if<events::Event::StateQuery>()) {
        types::state::ActiveState active;
        active.display_id = 1;
        (void)q->respond_to.try_send(wire::Response(wire::Response::Query{types::state::QueryPayload::Active{active}}));
      }
    }
  });
  mach::mach_port_t service = mach::port_null;
  if (mach::bootstrap_look_up(mach::bootstrap_port, name.c_str(), &service) != mach::kern_success) {
    state.SkipWithError("the service could not be looked up");
  }
  const wire::Request request(wire::Request::Query{types::state::StateQueryKind::Active});
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  const Usage before = usage();
  for (auto _ : state) {
    if (service == mach::port_null) break;
    const auto start = Clock::now();
    auto response = wire::transact(service, request);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!response) {
      state.SkipWithError(response.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(response);
  }
  const Usage after = usage();
  (void)sender.send(events::Event::Exit{});
  world.join();
  if (service != mach::port_null) mach::mach_port_deallocate(mach::task_self, service);
  const double p99 = percentile(micros, 0.99);
  const auto trips = static_cast<double>(std::max<std::size_t>(micros.size(), 1));
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p90_us"] = percentile(micros, 0.90);
  state.counters["p99_us"] = p99;
  state.counters["cpu_us"] = (after.cpu_us - before.cpu_us) / trips;
  state.counters["switches"] = (after.switches - before.switches) / trips;
  if (p99 >= 200) {
    const std::string why = fmt::format(
        "p99 of a round trip is {:.1f} µs, over 200 µs (p50 {:.1f} µs, p90 {:.1f} µs; per round trip {:.1f} µs of "
        "processor time and {:.1f} thread switches)",
        p99, percentile(micros, 0.50), percentile(micros, 0.90), state.counters["cpu_us"].value,
        state.counters["switches"].value);
    state.SkipWithError(why.c_str());
  }
}
BENCHMARK(BM_QueryRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace drovik::reader::transact_bench
