// The event pump's drain: one frame that takes 256 queued events off the channel into the world's
// messages, on the simulated desktop's real clock. Target: well under a microsecond an event
// (under 256 us the frame), so that the pump's 4 ms budget never cuts a drain short.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <benchmark/benchmark.h>

#include "ecs/pump.h"
#include "events/event.h"
#include "events/sender.h"
#include "macos/sim/desktop.h"
#include "macos/sim/model.h"
#include "platform/waker.h"
#include "sources/callbacks.h"
#include "util/channel.h"
#include "world/app.h"

namespace drovik::ecs::pump_bench {
namespace {

// Only the pump, in its place; the systems that read the events have benchmarks of their own.
struct PumpWorld {
  PumpWorld() {
    auto [tx, rx] = util::channel<events::Event>();
    sender = std::make_unique<events::EventSender>(
        events::EventSender{std::move(tx), std::make_shared<platform::EventLoopWaker>()});
    app.add_message<events::Event>();
    app.add_systems(world::Schedule::PreUpdate, world::SystemConfigs(systems::pump_events));
    app.world().insert_main_thread_resource(std::move(rx));
    app.world().insert_main_thread_resource(platform::PlatformCallbacks::create(*sender));
    app.update();  // the first frame checks the tap
  }

  std::size_t taken() {
    world::MessageCursor<events::Event> reader(app.world().message_store<events::Event>(), cursor);
    std::size_t n = 0;
    while (reader.next() != nullptr) ++n;
    return n;
  }

  std::unique_ptr<events::EventSender> sender;
  world::App app;
  std::uint64_t cursor = 0;
};

// Another thread making OS calls on the desktop, as the window resolver, the IPC transport and
// the control socket do in a running daemon: each call holds the desktop's lock for a moment.
class BusyDesktop {
 public:
  BusyDesktop()
      : thread_([this] {
          while (!stop_.load(std::memory_order_relaxed)) {
            {
              macos::sim::Locked l;
              const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5);
              while (std::chrono::steady_clock::now() < until) {
              }
            }
            std::this_thread::yield();
          }
        }) {}
  ~BusyDesktop() {
    stop_.store(true);
    thread_.join();
  }
  BusyDesktop(const BusyDesktop&) = delete;
  BusyDesktop& operator=(const BusyDesktop&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void drain_256(benchmark::State& state, bool busy_desktop) {
  macos::sim::DesktopScope desktop;
  PumpWorld pump;
  std::optional<BusyDesktop> busy;
  if (busy_desktop) busy.emplace();
  // A frame cut short by its 4 ms budget: on a loaded machine the thread may lose the processor
  // for that long now and then, so only a share of them counts against the target.
  std::size_t short_frames = 0;
  std::size_t fewest = 256;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 256; ++i) {
      if (!pump.sender->send(events::Event::MouseDown{{static_cast<double>(i), 0}, {}})) std::abort();
    }
    state.ResumeTiming();
    pump.app.update();
    state.PauseTiming();
    const std::size_t n = pump.taken();
    if (n != 256) {
      ++short_frames;
      fewest = std::min(fewest, n);
    }
    state.ResumeTiming();
  }
  state.counters["events"] = benchmark::Counter(static_cast<double>(state.iterations()) * 256,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["short_frames"] = static_cast<double>(short_frames);
  state.counters["fewest_taken"] = static_cast<double>(fewest);
  if (short_frames * 100 > static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("more than 1% of the frames left events for the next one");
}

void BM_PumpDrains256Events(benchmark::State& state) { drain_256(state, false); }
BENCHMARK(BM_PumpDrains256Events)->Unit(benchmark::kMicrosecond);

// The same while another thread makes OS calls: taking an event must not wait for them.
void BM_PumpDrains256EventsWhileAnotherThreadCallsTheOs(benchmark::State& state) { drain_256(state, true); }
BENCHMARK(BM_PumpDrains256EventsWhileAnotherThreadCallsTheOs)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace drovik::ecs::pump_bench
