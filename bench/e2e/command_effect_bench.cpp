// A command from the client to its first effect on the windows, in one process: the daemon's own
// world (set up as at launch, on a row of 20 windows of the simulated desktop) runs its frames on
// the main thread, the IPC reader on its own, and a client thread sends `window focus east` or
// `west` with the real client, one-way, while the world waits for work. The latency runs from
// the start of the send to the first window effect in the desktop's call log, whose time stamps
// share the steady clock (target: p99 under 1 ms).

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "client/client.h"
#include "events/event.h"
#include "events/sender.h"
#include "log/setup.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "platform/waker.h"
#include "reader/reader.h"
#include "setup/setup.h"
#include "support/mach_namespace.h"
#include "util/channel.h"
#include "world/app.h"

namespace drovik {
namespace {

namespace sim = macos::sim;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A home of its own for the daemon (configuration, state), with an empty script so that no
// default one is written; removed afterwards.
class Home {
 public:
  Home() {
    std::string pattern = (std::filesystem::temp_directory_path() / "drovik-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    for (const char* name : {"DROVIK_CONFIG", "DROVIK_LUA", "XDG_CONFIG_DIRS"}) ::unsetenv(name);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "config/drovik");
    std::ofstream(root_ / "config/drovik/init.lua") << "-- quiet\n";
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

 private:
  std::filesystem::path root_;
};

// One display, ten applications sharing 20 windows on its shown space.
sim::DesktopDescription row_of_twenty() {
  std::string apps;
  for (int a = 0; a < 10; ++a) {
    std::string windows;
    for (int w = a; w < 20; w += 10)
      windows += fmt::format(R"({}{{"id": {}, "title": "w{}", "frame": [{}, 100, 600, 500], "space": 1}})",
                             windows.empty() ? "" : ",", 1000 + w, w, 100 + w);
    apps += fmt::format(R"({}{{"pid": {}, "name": "App{}", "bundle_id": "bench.app{}", "windows": [{}]}})",
                        apps.empty() ? "" : ",", 600 + a, a, a, windows);
  }
  const std::string text = fmt::format(
      R"({{"displays": [{{"id": 1, "bounds": [0, 0, 1920, 1080], "spaces": [1], "current_space": 1}}],
          "applications": [{}], "frontmost": 600, "pointer": [960, 540]}})",
      apps);
  auto description = sim::DesktopDescription::parse(text, "bench");
  if (!description) std::abort();
  return std::move(*description);
}

// What the user sees change: frames, focus, raising, key-window events.
bool window_effect(sim::Call call) {
  switch (call) {
    case sim::Call::SetAttributeValue:
    case sim::Call::PerformAction:
    case sim::Call::SetFrontProcessWithOptions:
    case sim::Call::PostEventRecordTo:
      return true;
    default:
      return false;
  }
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1))];
}

class InProcessDaemon {
 public:
  InProcessDaemon() {
    ::setenv("DROVIK_MACH_SERVICE", test_support::unique_service_name("bench").c_str(), 1);
    auto [tx, rx] = util::channel<events::Event>();
    const events::EventSender sender{std::move(tx), std::make_shared<platform::EventLoopWaker>()};
    if (!reader::CommandReader::start(sender, types::wire::service_name())) {
      error = "the service name could not be claimed";
      return;
    }
    auto made = ecs::setup_app(sender, std::move(rx));
    if (!made) {
      error = made.error().display();
      return;
    }
    app.emplace(std::move(*made));
  }

  // Frames until `quiet` passes without any call logged, within 10 s; false if it never does.
  bool settle(Clock::duration quiet) {
    const auto deadline = Clock::now() + 10s;
    auto last_change = Clock::now();
    std::size_t seen = desktop->call_log().size();
    while (Clock::now() < deadline) {
      app->update();
      const std::size_t now = desktop->call_log().size();
      if (now != seen) {
        seen = now;
        last_change = Clock::now();
      } else if (Clock::now() - last_change >= quiet) {
        return true;
      }
    }
    return false;
  }

  // From the start of a send: the first window effect, and the client's return.
  struct Latency {
    Clock::duration effect{};
    Clock::duration client{};
  };

  // Sends the command from a client thread while the world runs its frames; none if the send
  // fails or nothing changes on the windows within a second.
  std::optional<Latency> effect_of(std::vector<std::string> words) {
    desktop->clear_call_log();
    std::atomic<bool> sent{false};
    Clock::time_point start{};
    Clock::time_point returned{};
    bool delivered = false;
    std::thread client([&] {
      start = Clock::now();
      delivered = static_cast<bool>(client::send_command(words));
      returned = Clock::now();
      sent.store(true, std::memory_order_release);
    });
    std::optional<Clock::duration> took;
    const auto deadline = Clock::now() + 1s;
    while (!took && Clock::now() < deadline) {
      app->update();
      if (!sent.load(std::memory_order_acquire)) continue;
      for (const sim::CallRecord& record : desktop->call_log())
        if (window_effect(record.call) && record.at >= start) {
          took = record.at - start;
          break;
        }
    }
    client.join();
    if (!delivered || !took) return std::nullopt;
    return Latency{*took, returned - start};
  }

  log::Capture quiet{*log::Filter::parse("off")};
  Home home;
  sim::DesktopScope desktop{row_of_twenty()};
  std::optional<world::App> app;
  std::string error;
};

void BM_CommandToFirstEffectInProcess(benchmark::State& state) {
  InProcessDaemon daemon;
  if (!daemon.app) {
    state.SkipWithError(daemon.error.c_str());
    return;
  }
  if (!daemon.settle(300ms)) {
    state.SkipWithError("start-up did not come to rest");
    return;
  }
  // The focused window may end the row on either side: after one step east (which moves nothing
  // at the east end) the row alternates west and east from a window that has both neighbours.
  (void)daemon.effect_of({"window", "focus", "east"});
  if (!daemon.settle(50ms)) {
    state.SkipWithError("the first command did not come to rest");
    return;
  }
  bool east = false;
  std::vector<double> micros;
  std::vector<double> client_micros;
  for (auto _ : state) {
    const auto took = daemon.effect_of({"window", "focus", east ? "east" : "west"});
    if (!took) {
      state.SkipWithError("a command had no effect on the windows within a second");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(took->effect).count());
    client_micros.push_back(std::chrono::duration<double, std::micro>(took->client).count());
    state.SetIterationTime(std::chrono::duration<double>(took->effect).count());
    east = !east;
    // The next command starts from a world that waits for work, not from a running animation.
    if (!daemon.settle(50ms)) {
      state.SkipWithError("a command did not come to rest");
      break;
    }
  }
  if (micros.empty()) return;
  const double p99 = percentile(micros, 0.99);
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = p99;
  // The client's own call: the look-up of the service and the one-way send.
  state.counters["client_p50_us"] = percentile(client_micros, 0.50);
  if (p99 >= 1000) {
    const std::string why = fmt::format(
        "p99 from the send to the first effect is {:.1f} µs, over 1 ms (p50 {:.1f} µs; the client's call takes "
        "{:.1f} µs at p50)",
        p99, percentile(micros, 0.50), percentile(client_micros, 0.50));
    state.SkipWithError(why.c_str());
  }
}
BENCHMARK(BM_CommandToFirstEffectInProcess)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
}  // namespace drovik
