// The cost of doing nothing: an idle frame of the world model, and the CPU share of an idle
// daemon whose event pump waits 500 ms per frame.

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>

#include <benchmark/benchmark.h>

#include "ecs/components.h"
#include "ecs/plugin.h"
#include "ecs/resources.h"
#include "events/event.h"
#include "events/sender.h"
#include "macos/sim/desktop.h"
#include "manager/config_watcher.h"
#include "manager/window_manager_os.h"
#include "platform/input/tap_health.h"
#include "platform/waker.h"
#include "sources/callbacks.h"
#include "util/channel.h"
#include "world/app.h"

namespace drovik::ecs::frame_bench {
namespace {

using namespace std::chrono_literals;

// A tap that is always fine, as the daemon's is while nothing goes wrong.
class HealthyTap : public platform::input::TapOwner {
 public:
  platform::input::TapHealth ensure_tap_alive() override { return platform::input::TapHealth::Healthy; }
};

// The world model with its event channel and run-loop owner, and 100 window entities.
struct IdleWorld {
  IdleWorld() {
    auto [tx, rx] = util::channel<events::Event>();
    sender = std::make_unique<events::EventSender>(events::EventSender{std::move(tx), std::make_shared<platform::EventLoopWaker>()});
    app.add_message<events::Event>();
    app.add_plugin(register_systems);
    app.add_plugin(register_triggers{});
    app.world().insert_resource(LowPowerMode{false});
    app.world().insert_main_thread_resource(std::move(rx));
    platform::PlatformCallbacks callbacks = platform::PlatformCallbacks::create(*sender);
    callbacks.set_input_handler(std::make_unique<HealthyTap>());
    app.world().insert_main_thread_resource(std::move(callbacks));
    for (int i = 0; i < 100; ++i) {
      app.world().spawn(Position{{i * 10, 25}}, Bounds{{800, 600}}, WidthRatio{0.5}, LayoutPosition{{i * 800, 0}});
    }
  }

  std::unique_ptr<events::EventSender> sender;
  world::App app;
};

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One frame with nothing queued and nothing moving. The desktop's clock is manual, so the
// run-loop wait moves the clock instead of sleeping; what is measured is the frame's own work.
void BM_IdleFrame(benchmark::State& state) {
  macos::sim::DesktopScope desktop;
  desktop->use_manual_clock(1000s, 1'700'000'000s);
  IdleWorld idle;
  for (int i = 0; i < 30; ++i) idle.app.update();  // the idle wait reaches its ceiling
  for (auto _ : state) idle.app.update();
}
BENCHMARK(BM_IdleFrame)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Ten seconds of an idle daemon on the real clock, once the idle wait has reached 500 ms:
// cpu_percent is the process's CPU time as a share of one core. Each frame is one timed wake-up
// of the main thread; wake_cpu_us is what a bare 500 ms sleep costs on this machine, for
// comparison with cpu_us_per_frame (on virtual machines a timed wake-up alone can cost
// hundreds of microseconds).
void measure_idle_daemon(benchmark::State& state, IdleWorld& idle) {
  for (int i = 0; i < 18; ++i) idle.app.update();
  double cpu = 0;
  double wall = 0;
  double frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    while (std::chrono::steady_clock::now() - start < 10s) {
      idle.app.update();
      ++frames;
    }
    cpu += process_cpu_seconds() - cpu_start;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double sleep_start = process_cpu_seconds();
  for (int i = 0; i < 4; ++i) std::this_thread::sleep_for(500ms);
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["frames"] = frames;
  state.counters["cpu_us_per_frame"] = 1e6 * cpu / frames;
  state.counters["wake_cpu_us"] = 1e6 * (process_cpu_seconds() - sleep_start) / 4;
}

void BM_IdleDaemonCpu(benchmark::State& state) {
  macos::sim::DesktopScope desktop;
  IdleWorld idle;
  measure_idle_daemon(state, idle);
}
BENCHMARK(BM_IdleDaemonCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same with the window manager and a configuration watcher of each kind running: their
// threads block, and the poller wakes once per 3 s.
void BM_IdleDaemonCpuWithWatchers(benchmark::State& state) {
  namespace fs = std::filesystem;
  macos::sim::DesktopScope desktop;
  IdleWorld idle;
  std::string pattern = (fs::temp_directory_path() / "drovik-bench-XXXXXX").string();
  const fs::path dir(::mkdtemp(pattern.data()));
  std::ofstream(dir / "plain.toml") << "a = 1\n";
  std::ofstream(dir / "target.toml") << "a = 1\n";
  fs::create_symlink(dir / "target.toml", dir / "linked.toml");
  auto wm = manager::WindowManagerOS::create(*idle.sender);
  auto plain = wm ? (*wm)->setup_config_watcher(dir / "plain.toml") : std::unexpected(wm.error());
  auto linked = wm ? (*wm)->setup_config_watcher(dir / "linked.toml") : std::unexpected(wm.error());
  if (!wm || !plain || !linked) {
    state.SkipWithError("the window manager or a watcher could not be set up");
  } else {
    measure_idle_daemon(state, idle);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_IdleDaemonCpuWithWatchers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace drovik::ecs::frame_bench
