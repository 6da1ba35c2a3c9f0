#pragma once
// The daemon's own world, set up as at launch with its IPC reader, on a simulated desktop of one
// display and ten applications sharing a row of windows, all in the calling process: for benchmarks
// that drive the desktop and the client directly while the world runs its frames.

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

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

namespace drovik::bench_in_process {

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

// One display, ten applications sharing `count` windows on its shown space.
inline sim::DesktopDescription row_of(int count) {
  std::string apps;
  for (int a = 0; a < 10; ++a) {
    std::string windows;
    for (int w = a; w < count; w += 10)
      windows += fmt::format(R"({}{{"id": {}, "title": "w{}", "frame": [{}, 100, 600, 500], "space": 1}})",
                             windows.empty() ? "" : ",", 1000 + w, w, 100 + w % 1000);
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

// The world runs its frames only when the caller calls `app->update()`.
class InProcessDaemon {
 public:
  explicit InProcessDaemon(int windows = 20) : desktop(row_of(windows)) {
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

  log::Capture quiet{*log::Filter::parse("off")};
  Home home;
  sim::DesktopScope desktop;
  std::optional<world::App> app;
  std::string error;
};

// Whether `daemon` started and came to rest; the benchmark is skipped with the reason otherwise.
inline bool started_and_at_rest(benchmark::State& state, InProcessDaemon& daemon) {
  if (!daemon.app) {
    state.SkipWithError(daemon.error.c_str());
    return false;
  }
  if (!daemon.settle(300ms)) {
    state.SkipWithError("start-up did not come to rest");
    return false;
  }
  return true;
}

}  // namespace drovik::bench_in_process
