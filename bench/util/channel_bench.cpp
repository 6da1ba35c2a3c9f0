// Cost of moving values through the unbounded channel with one producer.

#include <cstdint>
#include <thread>

#include <benchmark/benchmark.h>

#include "util/channel.h"

namespace drovik::util::channel_bench {
namespace {

// Send and take on one thread: the cost of the two operations without contention.
void BM_ChannelSendTakeSameThread(benchmark::State& state) {
  auto [tx, rx] = channel<std::uint64_t>();
  std::uint64_t n = 0;
  for (auto _ : state) {
    (void)tx.send(n++);
    benchmark::DoNotOptimize(rx.try_recv());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelSendTakeSameThread);

// One producer thread sends while the benchmark thread takes with blocking receives.
void BM_ChannelOneProducer(benchmark::State& state) {
  const auto batch = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    auto [tx, rx] = channel<std::uint64_t>();
    std::thread producer([batch, sender = std::move(tx)] {
      for (std::uint64_t i = 0; i < batch; ++i) (void)sender.send(i);
    });
    std::uint64_t sum = 0;
    while (auto v = rx.recv()) sum += *v;
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChannelOneProducer)->Arg(100000)->UseRealTime();

}  // namespace
}  // namespace drovik::util::channel_bench
