// The end of a frame: both animation and commit chains with 200 changed windows (fake windows,
// the commit spread over the compute pool); a frame in which nothing changed, with every system
// that reads or writes window frames; and 100 springs in flight.

#include <chrono>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/frames/animation.h"
#include "ecs/frames/commit.h"
#include "ecs/frames/os_frames.h"
#include "ecs/frames/resize.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/systems/exit_cleanup.h"
#include "events/event.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "support/os_fakes.h"
#include "world/app.h"
#include "world/world.h"

namespace {

using namespace drovik;
using namespace drovik::ecs;
using namespace std::chrono_literals;
using world::SystemConfigs;

// Which systems the frame runs.
enum class Systems { Chains, Everything, SpringsOnly };

// Each benchmark builds one Bench, calls windows() to fill and settle the world, then times
// app.update(). Frame time is read from clock, which the loops advance by 16 ms a frame, so the
// length of an animation step does not depend on how fast the machine runs. The time source
// captures this, so a Bench has to stay where it was built: in a copy, the world would go on
// reading the first object's clock.
struct Bench {
  Bench(double speed, Systems which) : w(app.world()) {
    w.insert_resource(world::RealTime([this] { return clock; }));
    config::InnerConfig inner;
    inner.options.animation_speed = speed;
    app.insert_resource(config::Config(std::move(inner)));
    app.add_message<events::Event>();
    app.add_message<systems::AdoptedCorner>();
    app.add_observer(triggers::record_resize_anchor);
    // With SpringsOnly the commit and verify systems are left out, so the cost of the springs is
    // not hidden under that of moving windows.
    if (which == Systems::SpringsOnly) {
      app.add_systems(world::Schedule::PostUpdate, SystemConfigs(systems::animate_entities));
    } else {
      add_chains();
    }
    if (which == Systems::Everything) {
      app.add_systems(world::Schedule::Update,
                      world::systems(SystemConfigs(systems::window_resized_update_frame),
                                     SystemConfigs(systems::window_moved_update_frame),
                                     SystemConfigs(triggers::window_resize_verifier),
                                     SystemConfigs(triggers::settle_refused_resize),
                                     SystemConfigs(systems::cleanup_on_exit))
                          .chain()
                          .run_if(world::Condition(swipe_idle)));
    }
    manager::display::Display info;
    info.bounds = manager::IRect{{0, 0}, {1920, 1080}};
    const world::Entity display = w.spawn(std::move(info), ActiveDisplayMarker{});
    // The strip stays empty: windows() keeps its entities in a list and does not append them here.
    const world::Entity strip = w.spawn(layout::LayoutStrip(1, 0), Position{}, ActiveWorkspaceMarker{});
    w.set_parent(strip, display);
  }

  void add_chains() {
    // The chain fixes the order: a commit that ran ahead of the animation would work from the
    // previous frame's position.
    app.add_systems(world::Schedule::PostUpdate,
                    world::systems(SystemConfigs(systems::animate_entities), SystemConfigs(systems::commit_window_position),
                                   SystemConfigs(systems::verify_window_position))
                        .chain());
    // Sizes have a chain of their own; no order is declared between it and the position chain.
    app.add_systems(world::Schedule::PostUpdate,
                    world::systems(SystemConfigs(systems::animate_resize_entities),
                                   SystemConfigs(systems::commit_window_size))
                        .chain());
  }

  void windows(int count) {
    for (int i = 0; i < count; ++i) {
      entities.push_back(w.spawn(test_support::FakeWindow::make(i + 1), Position{{10 * i, 0}}, Bounds{{800, 600}},
                                 WidthRatio{}, LayoutPosition{}));
    }
    // Freshly spawned components count as changed, so one untimed frame takes them in. Without it
    // the first measured frame of BM_NothingChanged would find every window new.
    app.update();
  }

  // Declared ahead of app so that it is destroyed after it, since the world's time source reads
  // this field.
  world::Instant clock{};
  world::App app;
  world::World& w;
  std::vector<world::Entity> entities;
};

void BM_ChangedWindowsCommitted(benchmark::State& state) {
  Bench b(1000000.0, Systems::Chains);
  b.windows(static_cast<int>(state.range(0)));
  std::int32_t step = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Step 1 gives y = 1 and width 701, step 49 gives 49 and 749, and step 50 wraps to 0 and 700.
    // Two frames in a row therefore differ in both values, and each window has a move and a resize
    // to commit.
    ++step;
    for (const world::Entity e : b.entities) {
      static_cast<IVec2&>(b.w.get_mut<Position>(e)->get_mut()).y = step % 50;
      static_cast<IVec2&>(b.w.get_mut<Bounds>(e)->get_mut()).x = 700 + step % 50;
    }
    b.clock += 16ms;
    state.ResumeTiming();
    b.app.update();
  }
}
BENCHMARK(BM_ChangedWindowsCommitted)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_NothingChanged(benchmark::State& state) {
  Bench b(1000000.0, Systems::Everything);
  b.windows(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Time still moves on, so the frame is idle because no component changed, not because the
    // clock stood still.
    b.clock += 16ms;
    b.app.update();
  }
}
BENCHMARK(BM_NothingChanged)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_SpringsInFlight(benchmark::State& state) {
  Bench b(20.0, Systems::SpringsOnly);
  b.windows(static_cast<int>(state.range(0)));
  // The target is far beyond any start position (the hundredth window starts at x = 990), so one
  // 16 ms step leaves nearly the whole way to go.
  for (const world::Entity e : b.entities) b.w.insert(e, RepositionMarker{{100000, 500}}, Spring{});
  for (auto _ : state) {
    state.PauseTiming();
    // Back to the start, so that no spring ever arrives.
    for (const world::Entity e : b.entities) {
      // The reset bypasses change detection so that it is not itself seen as a change; only what
      // the animation writes counts.
      b.w.get_mut<Spring>(e)->bypass_change_detection() = Spring{};
      static_cast<IVec2&>(b.w.get_mut<Position>(e)->bypass_change_detection()) = {};
    }
    b.clock += 16ms;
    state.ResumeTiming();
    b.app.update();
  }
}
BENCHMARK(BM_SpringsInFlight)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
