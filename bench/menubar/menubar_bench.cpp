// The status item's refresh in a frame whose inputs did not change: it should only compare
// what it holds (target: under 2 µs) and ask nothing of the status bar.

#include <memory>
#include <stdexcept>

#include <benchmark/benchmark.h>

#include "config/loader.h"
#include "macos/sim/desktop.h"
#include "menubar/manager.h"
#include "platform/waker.h"
#include "util/channel.h"

namespace {

using namespace drovik;

void BM_UnchangedUpdate(benchmark::State& state) {
  macos::sim::DesktopScope desktop;
  auto [tx, rx] = util::channel<events::Event>();
  events::EventSender sender{std::move(tx), std::make_shared<platform::EventLoopWaker>()};
  auto inner = config::load_inner_config(
      "[options]\npreset_column_widths = [0.25, 0.33, 0.5, 0.66, 0.75]\n[decorations.menu.indicator]\nstyle = "
      "\"multi\"\n");
  if (!inner) throw std::runtime_error("configuration");
  const config::Config config(std::move(*inner));
  menubar::MenuBarManager manager(sender, true);
  const std::vector<std::uint32_t> rows{0, 1, 2, 3};
  manager.update(1, rows, config, true, true, 0.5);
  desktop->clear_call_log();
  for (auto _ : state) manager.update(1, rows, config, true, true, 0.5);
  if (!desktop->call_log().empty()) state.SkipWithError("an unchanged update asked something of the status bar");
}
BENCHMARK(BM_UnchangedUpdate);

}  // namespace
