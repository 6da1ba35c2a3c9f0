#pragma once
// The daemon's world set up inside a test process as at launch: a home of its own, a simulated
// desktop, the world's event channel, and the set-up with the real window manager (whose threads
// run) or one the test gives. The test writes the configuration into the home, starts the daemon,
// and runs its frames as the daemon's runner runs them.
//
//   test_support::InProcessDaemon daemon("off");
//   test_support::write_file(daemon.home.config_folder() / "init.lua", "-- mine\n");
//   daemon.use_manual_clock();
//   ASSERT_TRUE(daemon.start_or_fail());
//   daemon.send(command);
//   ASSERT_TRUE(daemon.frames_until([&] { return ...; }));
//
// Link drovik_setup (the set-up) and drovik_log (the captured log).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "events/event.h"
#include "events/sender.h"
#include "log/filter.h"
#include "log/setup.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "manager/window_manager.h"
#include "platform/waker.h"
#include "setup/setup.h"
#include "support/bounded_wait.h"
#include "support/daemon_home.h"
#include "support/resolver_wait.h"
#include "types/commands.h"
#include "util/channel.h"
#include "world/app.h"

namespace drovik::test_support {

class InProcessDaemon {
 public:
  // The log keeps what `log_filter` lets through; the desktop starts as described.
  explicit InProcessDaemon(std::string_view log_filter = "off",
                           macos::sim::DesktopDescription description = macos::sim::DesktopDescription::builtin())
      : log(*log::Filter::parse(log_filter)), desktop(std::move(description)) {}
  ~InProcessDaemon() { stop(); }
  InProcessDaemon(const InProcessDaemon&) = delete;
  InProcessDaemon& operator=(const InProcessDaemon&) = delete;

  // A manual clock far from zero: the run loop's waits return at once.
  void use_manual_clock() {
    using namespace std::chrono_literals;
    desktop->use_manual_clock(1000s, 1'700'000'000s);
  }

  // Sets the world up as at launch, from the files in the home by now, on a fresh event channel;
  // with `window_manager`, on that one instead of the real one. The error is the set-up's refusal.
  Result<void> start(std::unique_ptr<manager::WindowManagerApi> window_manager = nullptr) {
    auto [tx, rx] = util::channel<events::Event>();
    sender = std::make_unique<events::EventSender>(std::move(tx), std::make_shared<platform::EventLoopWaker>());
    Result<world::App> made = window_manager ? ecs::setup_app_with(*sender, std::move(rx), std::move(window_manager))
                                             : ecs::setup_app(*sender, std::move(rx));
    if (!made) return fail(std::move(made.error()));
    app.emplace(std::move(*made));
    await_resolver(threads, app->world());
    return {};
  }
  // The same, for a test that needs the daemon running: a refusal fails the test and says why.
  bool start_or_fail() {
    Result<void> started = start();
    if (!started) ADD_FAILURE() << started.error().display();
    return started.has_value();
  }
  // Ends the world and waits for its threads, so that the daemon can start again on the same
  // home and desktop.
  void stop() {
    app.reset();
    threads.wait();
  }

  world::World& world() { return app->world(); }
  void frame() { app->update(); }

  void send(events::Event event) { ASSERT_TRUE(sender->send(std::move(event))); }
  void send(types::commands::Command command) { send(events::Event(events::Event::Command{std::move(command)})); }

  // The events waiting in the world's channel, taken out of it.
  std::vector<events::Event> take_events() {
    std::vector<events::Event> out;
    if (auto* receiver = world().get_main_thread_resource<events::EventReceiver>())
      while (auto event = receiver->try_recv()) out.push_back(std::move(*event));
    return out;
  }

  // Runs frames until `done` holds, within the bounded wait; the failure adds what `seen` says.
  ::testing::AssertionResult frames_until(const std::function<bool()>& done, const std::function<std::string()>& seen) {
    return wait_until(
        [&] {
          frame();
          return done();
        },
        seen);
  }
  ::testing::AssertionResult frames_until(const std::function<bool()>& done) {
    return frames_until(done, [this] { return "log: " + log.text(); });
  }

  // First, so that the variables are set before anything reads them and the folder goes last.
  DaemonHome home;
  log::Capture log;
  macos::sim::DesktopScope desktop;
  // After the desktop, so that it goes before it and after the world.
  AwaitThreads threads;
  std::unique_ptr<events::EventSender> sender;
  std::optional<world::App> app;
};

}  // namespace drovik::test_support
