// Reading the arrangement out: the state document and the window set of 500 fake windows in four
// rows (targets: under 1 ms each), and a broadcast frame with subscribers but no relevant event,
// which takes no document (target: under 2 us).
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/query/query.h"
#include "config/config.h"
#include "support/os_fakes.h"
#include "world/world.h"

namespace {

using namespace drovik;
using world::Entity;

// Builds one world of 500 windows and times three readings of it. The two extraction benchmarks
// borrow the query parameters inside a system, so their timed loop holds only the extraction. The
// broadcast benchmark adds the message type, the cache and the subscribers first, then times whole
// runs of the handler. Each benchmark builds its own world before its loop, so set-up is never
// timed.
struct QueryWorld {
  world::World w;

  QueryWorld() {
    w.insert_resource(config::Config());
    manager::display::Display d;
    d.id = 1;
    d.bounds = {{0, 0}, {1920, 1080}};
    d.menubar_height = 25;
    const Entity display = w.spawn(d, ecs::ActiveDisplayMarker{});
    const Entity app = w.spawn(test_support::FakeApplication::make(812, "Notes", "test.sample.Notes"));
    for (std::uint32_t row = 0; row < 4; ++row) {
      ecs::layout::LayoutStrip strip{.id = 1, .virtual_index = row};
      for (int i = 0; i < 125; ++i) {
        // Columns are 400 wide and the display 1920, so most of a row lies off screen: window 124
        // starts at x = 49600.
        const int x = 400 * i;
        const Entity e = w.spawn(test_support::FakeWindow::make(static_cast<int>(1000 + row * 125) + i,
                                                                {{x, 25}, {x + 400, 1080}}),
                                 ecs::Position{{x, 25}}, ecs::Bounds{{400, 1055}}, ecs::LayoutPosition{{x, 0}},
                                 ecs::WidthRatio{0.25});
        w.set_parent(e, app);
        // Windows 1, 6, 11 and so on join the window before them as tabs, giving 100 columns per
        // row, 25 of them tabbed. The window before (0, 5, 10) was always pushed as a Single, so
        // back() exists and std::get cannot throw.
        if (i % 5 == 1) {
          auto& last = std::get<ecs::layout::Single>(strip.columns.back());
          strip.columns.back() = ecs::layout::Column(ecs::layout::Tabs{{last.window, e}});
        } else {
          strip.columns.push_back(ecs::layout::Column(ecs::layout::Single{e}));
        }
        if (row == 0 && i == 0) w.insert(e, ecs::FocusedMarker{});
      }
      // The strip is moved from here, so all its columns must be in place first.
      const Entity s = w.spawn(std::move(strip));
      w.set_parent(s, display);
      if (row == 0) w.insert(s, ecs::ActiveWorkspaceMarker{}, ecs::SelectedVirtualMarker{});
    }
  }
};

template <class F>
void run_with_params(benchmark::State& state, F body) {
  QueryWorld qw;
  // The loop runs inside the system because the parameters exist only as its argument; running the
  // system is thus not part of an iteration.
  const world::SystemId id = qw.w.register_system([&](ecs::state::QueryStateParams p) {
    for (auto _ : state) benchmark::DoNotOptimize(body(p));
  });
  (void)qw.w.run_system(id);
}

void BM_Extract(benchmark::State& state) {
  run_with_params(state, [](const ecs::state::QueryStateParams& p) { return p.extract(); });
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMicrosecond);

void BM_ExtractWindowSet(benchmark::State& state) {
  run_with_params(state, [](const ecs::state::QueryStateParams& p) { return p.extract_window_set(); });
}
BENCHMARK(BM_ExtractWindowSet)->Unit(benchmark::kMicrosecond);

class Silent final : public events::Subscriber {
 public:
  Push push(std::span<const std::uint8_t>, std::uint32_t) override { return {}; }
};

void BM_BroadcastFrameWithoutRelevantEvents(benchmark::State& state) {
  QueryWorld qw;
  // No event is ever written, so the handler finds none to report.
  qw.w.add_message<events::Event>();
  qw.w.insert_resource(commands::query::StateBroadcastCache{});
  commands::query::StateSubscribers subscribers;
  for (int i = 0; i < 4; ++i)
    subscribers.subscribers.push_back({std::make_shared<Silent>(), std::make_shared<std::atomic<bool>>(true)});
  qw.w.insert_resource(std::move(subscribers));
  const world::SystemId id = qw.w.register_system(commands::query::state_event_broadcast_handler);
  (void)qw.w.run_system(id);  // the first run reports the current focus and row
  // Unlike the extraction benchmarks, each iteration includes the cost of running the system.
  for (auto _ : state) (void)qw.w.run_system(id);
}
BENCHMARK(BM_BroadcastFrameWithoutRelevantEvents);

}  // namespace

BENCHMARK_MAIN();
