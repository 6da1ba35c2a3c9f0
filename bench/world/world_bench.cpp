// Frame cost of the kernel and the cost of structural changes.
//
// Targets: a frame of 60 systems over 1,000 entities where nothing changed stays under 20 us;
// with one changed component, the systems filtering on `changed` visit only that entity
// (the `visits_per_changed_system` counter is 1); inserting and removing a marker component
// on one entity stays under 200 ns.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "world/app.h"

namespace drovik::world::world_bench {
namespace {

struct Position {
  int x = 0;
  int y = 0;
};
struct Bounds {
  int w = 0;
  int h = 0;
};
struct Managed {};
struct Marker {};
struct Note {
  int n = 0;
};
struct Config {
  bool enabled = true;
};
struct Visits {
  std::uint64_t changed = 0;
};

constexpr int kEntities = 1000;
constexpr int kChangedSystems = 30;

// 30 systems that act on changed positions, 15 on newly added bounds, 10 that read messages
// and a resource, 5 behind conditions: the shapes the world model's systems have.
App make_app() {
  App app;
  app.add_message<Note>();
  app.insert_resource(Config{});
  app.insert_resource(Visits{});
  for (int i = 0; i < kEntities; ++i) {
    const Entity e = app.world().spawn(Position{i, i}, Bounds{100, 100});
    if (i % 2 == 0) app.world().insert(e, Managed{});
  }
  for (int i = 0; i < kChangedSystems; ++i) {
    app.add_systems(Schedule::PostUpdate,
                    [](Query<Entity, Ref<Position>, With<Managed>, Changed<Position>> moved, ResMut<Visits> visits) {
                      for (auto [e, p] : moved) {
                        benchmark::DoNotOptimize(p->x);
                        ++visits.bypass_change_detection().changed;
                      }
                    });
  }
  for (int i = 0; i < 15; ++i) {
    app.add_systems(Schedule::Update, [](Query<Entity, Ref<Bounds>, Added<Bounds>> added) {
      for (auto [e, b] : added) benchmark::DoNotOptimize(b->w);
    });
  }
  for (int i = 0; i < 10; ++i) {
    app.add_systems(Schedule::PreUpdate, [](MessageReader<Note> notes, Res<Config> config) {
      for (const Note& n : notes) benchmark::DoNotOptimize(n.n + config->enabled);
    });
  }
  for (int i = 0; i < 5; ++i) {
    app.add_systems(Schedule::Update, SystemConfigs([](Query<Ref<Position>, With<Marker>> q) {
                                        benchmark::DoNotOptimize(q.count());
                                      })
                                          .run_if(on_timer(std::chrono::seconds(1)))
                                          .run_if(resource_exists<Config>()));
  }
  app.finish_plugins();
  app.update();  // first runs see everything as added and changed
  return app;
}

void BM_QuietFrame60Systems1000Entities(benchmark::State& state) {
  App app = make_app();
  for (auto _ : state) app.update();
}
BENCHMARK(BM_QuietFrame60Systems1000Entities)->Unit(benchmark::kMicrosecond);

void BM_FrameWithOneChangedPosition(benchmark::State& state) {
  App app = make_app();
  World& w = app.world();
  std::vector<Entity> managed;
  for (auto [e] : w.query<Entity, With<Managed>>()) managed.push_back(e);
  w.get_resource_mut<Visits>()->bypass_change_detection().changed = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    w.get_mut<Position>(managed[next++ % managed.size()])->get_mut().x += 1;
    app.update();
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["visits_per_changed_system"] =
      static_cast<double>(w.get_resource<Visits>()->changed) / (frames * kChangedSystems);
}
BENCHMARK(BM_FrameWithOneChangedPosition)->Unit(benchmark::kMicrosecond);

void BM_InsertRemoveMarker(benchmark::State& state) {
  World w;
  for (int i = 0; i < kEntities; ++i) w.spawn(Position{i, i});
  const Entity e = w.spawn(Position{});
  std::uint32_t n = 0;
  for (auto _ : state) {
    w.insert(e, Marker{});
    w.remove<Marker>(e);
    // Removal notices are dropped once per frame in a running world.
    if ((++n & 4095u) == 0) w.update_messages();
  }
}
BENCHMARK(BM_InsertRemoveMarker);

}  // namespace
}  // namespace drovik::world::world_bench
