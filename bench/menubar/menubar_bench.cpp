// The status item's refresh in a frame whose inputs did not change: it should only compare
// what it holds (target: under 2 µs) and ask nothing of the status bar.

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/loader.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "macos/sim/desktop.h"
#include "manager/display/display.h"
#include "menubar/manager.h"
#include "menubar/visibility.h"
#include "platform/waker.h"
#include "util/channel.h"
#include "world/app.h"

namespace {

using namespace drovik;

config::Config bench_config() {
  auto inner = config::load_inner_config(
      "[options]\npreset_column_widths = [0.25, 0.33, 0.5, 0.66, 0.75]\n[decorations.menu.indicator]\nstyle = "
      "\"multi\"\n");
  if (!inner) throw std::runtime_error("configuration");
  return config::Config(std::move(*inner));
}

events::EventSender bench_sender() {
  auto [tx, rx] = util::channel<events::Event>();
  return events::EventSender{std::move(tx), std::make_shared<platform::EventLoopWaker>()};
}

// The manager alone, handed what it already shows.
void BM_UnchangedUpdate(benchmark::State& state) {
  macos::sim::DesktopScope desktop;
  const events::EventSender sender = bench_sender();
  const config::Config config = bench_config();
  menubar::MenuBarManager manager(sender, true);
  const std::vector<std::uint32_t> rows{0, 1, 2, 3};
  manager.update(1, rows, config, true, true, 0.5);
  desktop->clear_call_log();
  for (auto _ : state) manager.update(1, rows, config, true, true, 0.5);
  if (!desktop->call_log().empty()) state.SkipWithError("an unchanged update asked something of the status bar");
}
BENCHMARK(BM_UnchangedUpdate);

// A whole frame of a world with four rows and a focused window whose size is written again
// unchanged: the run condition fires and update_menu_bar runs, with nothing new to show.
void BM_FrameWithTheConditionFiredAndNothingChanged(benchmark::State& state) {
  macos::sim::DesktopScope desktop;
  const events::EventSender sender = bench_sender();
  world::App app;
  world::World& w = app.world();
  app.add_plugin(menubar::register_menu_bar_update);
  w.insert_resource(bench_config());
  w.insert_resource(menubar::MenuBarVisibility{});
  w.spawn(manager::display::Display{1, {{0, 0}, {1920, 1080}}, 25, std::nullopt, 0}, ecs::ActiveDisplayMarker{});
  constexpr std::uint64_t kSpace = 10;
  for (std::uint32_t row = 0; row < 4; ++row) {
    const world::Entity strip = w.spawn(ecs::layout::LayoutStrip(kSpace, row));
    if (row == 1) w.insert(strip, ecs::ActiveWorkspaceMarker{});
  }
  const world::Entity focused = w.spawn(ecs::Bounds{{960, 600}}, ecs::FocusedMarker{});
  menubar::insert_menu_bar_manager(w, sender, config::Config());
  app.update();

  // The frame does react to the focused window's size.
  desktop->clear_call_log();
  w.insert(focused, ecs::Bounds{{480, 600}});
  app.update();
  if (desktop->call_log().empty()) state.SkipWithError("a new width was not shown");
  w.insert(focused, ecs::Bounds{{960, 600}});
  app.update();

  desktop->clear_call_log();
  for (auto _ : state) {
    w.insert(focused, ecs::Bounds{{960, 600}});
    app.update();
  }
  if (!desktop->call_log().empty()) state.SkipWithError("an unchanged frame asked something of the status bar");
}
BENCHMARK(BM_FrameWithTheConditionFiredAndNothingChanged);

}  // namespace
