// The hot paths of the configuration handle: an accessor (every frame, every pointer event), the
// binding matcher (every key press) and rule matching (every new window). No target of their
// own; an accessor should stay a snapshot load and a few field reads, even while another thread
// replaces the snapshot.

#include <atomic>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "config/config.h"
#include "config/loader.h"
#include "log/setup.h"

namespace {

using drovik::config::Config;

Config realistic() {
  // Loading logs every bound chord.
  drovik::log::set_filter(*drovik::log::Filter::parse("error"));
  std::string text = "[options]\nsliver_width = 8\n[swipe]\nsensitivity = 0.5\n[bindings]\n";
  for (int i = 0; i < 40; ++i) text += fmt::format("window_virtualnum_{} = \"lalt + lcmd - f{}\"\n", i + 1, i % 12 + 1);
  for (int i = 0; i < 50; ++i)
    text += fmt::format("[windows.rule{:02}]\ntitle = \"^(Preferences|Settings) {}\"\nbundle_id = \"org.example.app{}\"\n",
                        i, i, i);
  auto inner = drovik::config::load_inner_config(text);
  if (!inner) std::abort();
  return Config(std::move(*inner));
}

void BM_Accessor(benchmark::State& state) {
  const Config config = realistic();
  for (auto _ : state) benchmark::DoNotOptimize(config.swipe_sensitivity());
}
BENCHMARK(BM_Accessor);

void BM_AccessorWhileReplaced(benchmark::State& state) {
  Config config = realistic();
  const Config other = realistic();
  std::atomic<bool> stop{false};
  std::thread writer([&config, &other, &stop] {
    while (!stop.load(std::memory_order_relaxed)) config.replace_inner_from(other);
  });
  for (auto _ : state) benchmark::DoNotOptimize(config.swipe_sensitivity());
  stop = true;
  writer.join();
}
BENCHMARK(BM_AccessorWhileReplaced);

void BM_FindKeybindMiss(benchmark::State& state) {
  const Config config = realistic();
  for (auto _ : state) benchmark::DoNotOptimize(config.find_keybind(0x04, drovik::platform::Modifiers::LALT));
}
BENCHMARK(BM_FindKeybindMiss);

void BM_FindWindowProperties(benchmark::State& state) {
  const Config config = realistic();
  for (auto _ : state)
    benchmark::DoNotOptimize(config.find_window_properties("Settings 7", "org.example.app7", "AXWindow", "AXStandardWindow"));
}
BENCHMARK(BM_FindWindowProperties);

}  // namespace
