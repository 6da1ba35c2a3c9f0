// The world's side of the bridge. Targets: the plugin's systems cost under 1 us a frame when the
// script sends and asks nothing (compare with the bare frame); a key bind goes from Command::Lua
// in the world's messages to the bind's command among them in under 50 ms, frames running back
// to back on the real clock.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "ecs/plugin.h"
#include "events/event.h"
#include "log/setup.h"
#include "lua/bridge/plugin.h"
#include "world/app.h"

namespace drovik::lua::plugin_bench {
namespace {

namespace fs = std::filesystem;
namespace w = ::drovik::world;

// A world holding the bridge's systems (no event pump: frames do not wait) and a worker on
// `script`; without a script, the bare world.
struct Bridge {
  explicit Bridge(const std::string* script) {
    app.add_message<events::Event>();
    app.add_plugin(ecs::register_triggers{});
    if (script != nullptr) {
      dir = fs::temp_directory_path() / ("drovik-plugin-bench-" + std::to_string(::getpid()));
      fs::create_directories(dir);
      std::ofstream(dir / "init.lua") << *script;
      auto worker = worker::LuaWorker::spawn(dir / "init.lua", std::make_shared<std::atomic<std::uint64_t>>(0));
      if (!worker) std::abort();
      app.world().insert_resource(std::move(*worker));
      app.add_systems(w::Schedule::PreUpdate,
                      w::systems(w::SystemConfigs(serve_lua_queries), w::SystemConfigs(serve_lua_store)));
      app.add_systems(w::Schedule::PreUpdate,
                      w::systems(w::SystemConfigs(drain_lua_outbox), w::SystemConfigs(command_lua_handler)).chain());
      app.add_systems(w::Schedule::Update, dispatch_lua_events);
      app.add_systems(w::Schedule::PostUpdate,
                      w::systems(w::SystemConfigs(serve_lua_queries), w::SystemConfigs(serve_lua_store)));
    }
    app.update();
  }
  ~Bridge() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  log::Capture quiet{*log::Filter::parse("off")};
  fs::path dir;
  w::App app;
};

void BM_FrameWithoutTheBridge(benchmark::State& state) {
  Bridge bare(nullptr);
  for (auto _ : state) bare.app.update();
}
BENCHMARK(BM_FrameWithoutTheBridge);

void BM_IdleBridgeFrame(benchmark::State& state) {
  const std::string script = "drovik.on('window_focused', function() end)";
  Bridge bridge(&script);
  for (auto _ : state) bridge.app.update();
}
BENCHMARK(BM_IdleBridgeFrame);

// Whether the bind's command reached the messages, seen after the bridge's systems.
struct Arrived {
  bool yes = false;
};

void see_bind_command(w::MessageReader<events::Event> events, w::ResMut<Arrived> arrived) {
  while (const events::Event* event = events.next())
    if (const auto* command = std::get_if<events::Event::Command>(&event->value))
      if (std::holds_alternative<types::commands::Command::Window>(command->command.value)) arrived.get_mut().yes = true;
}

void BM_KeyBindRoundTrip(benchmark::State& state) {
  const std::string script = "drovik.bind('alt - h', 'window focus west')";
  Bridge bridge(&script);
  bridge.app.world().insert_resource(Arrived{});
  bridge.app.add_systems(w::Schedule::Update, see_bind_command);
  // Built in place and copied per run: GCC 12 at -O3 warns falsely on moving a whole command variant.
  events::Event bind;
  bind.value.emplace<events::Event::Command>().command.value.emplace<types::commands::Command::Lua>(1u);
  for (auto _ : state) {
    bridge.app.world().get_resource_mut<Arrived>()->get_mut().yes = false;
    bridge.app.world().write_message(events::Event(bind));
    do bridge.app.update();
    while (!bridge.app.world().get_resource<Arrived>()->yes);
  }
}
BENCHMARK(BM_KeyBindRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace drovik::lua::plugin_bench
