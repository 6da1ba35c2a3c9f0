// The program commands through the daemon's own set-up on the simulated desktop, with the real
// window manager and its threads: commands arrive through the event channel as the client's
// reader sends them, and the frames run as the daemon's runner runs them.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "events/event.h"
#include "events/sender.h"
#include "log/setup.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "macos/sim/system.h"
#include "platform/waker.h"
#include "setup/setup.h"
#include "support/daemon_home.h"
#include "support/resolver_wait.h"
#include "types/commands.h"
#include "util/channel.h"
#include "world/app.h"

namespace drovik::ecs::commands_thread_test {
namespace {

namespace sim = macos::sim;
using namespace std::chrono_literals;
using types::commands::Command;

// A daemon set up as at launch: its own home and configuration folders (with a script, so no
// default one is written to the real home), the built-in desktop on a manual clock (the run
// loop's waits return at once), the real window manager, and the app after a few frames of
// start-up.
class Daemon {
 public:
  Daemon() {
    test_support::write_file(home_.config_folder() / "init.lua", "-- mine\n");
    desktop->use_manual_clock(1000s, 1'700'000'000s);

    auto [tx, rx] = util::channel<events::Event>();
    sender = std::make_unique<events::EventSender>(std::move(tx), std::make_shared<platform::EventLoopWaker>());
    auto made = setup_app(*sender, std::move(rx));
    if (!made) {
      ADD_FAILURE() << made.error().display();
      return;
    }
    app.emplace(std::move(*made));
    test_support::await_resolver(threads, app->world());
    for (int i = 0; i < 5; ++i) frame();
  }
  ~Daemon() {
    app.reset();
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // One frame; the exit it requested, if any.
  std::optional<world::AppExit> frame() {
    app->update();
    return app->should_exit();
  }
  void send(Command command) { ASSERT_TRUE(sender->send(events::Event(events::Event::Command{std::move(command)}))); }

  log::Capture quiet{*log::Filter::parse("off")};
  sim::DesktopScope desktop{sim::DesktopDescription::builtin()};
  // After the desktop, so that it goes before it and after the world.
  test_support::AwaitThreads threads;
  std::unique_ptr<events::EventSender> sender;
  std::optional<world::App> app;

 private:
  test_support::DaemonHome home_;
};

TEST(DaemonCommands, QuitEndsTheRunWithSuccessInTheNextFrame) {
  Daemon daemon;
  ASSERT_TRUE(daemon.app);
  EXPECT_EQ(daemon.frame(), std::nullopt) << "start-up alone does not end the run";
  // A second quit in the same frame changes nothing.
  daemon.send(Command(Command::Quit{}));
  daemon.send(Command(Command::Quit{}));
  EXPECT_EQ(daemon.frame(), std::nullopt) << "the frame of the command still runs to its end";
  EXPECT_EQ(daemon.frame(), world::AppExit::success());
}

TEST(DaemonCommands, RestartStartsTheExecutableOnceAndKeepsRunning) {
  Daemon daemon;
  ASSERT_TRUE(daemon.app);
  sim::set_executable_path(daemon.desktop.desktop(), "/opt/drovik/bin/drovik");
  daemon.send(Command(Command::Restart{}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(daemon.frame(), std::nullopt) << "frame " << i;
  EXPECT_EQ(sim::spawns(daemon.desktop.desktop()),
            (std::vector<sim::Spawn>{{"/opt/drovik/bin/drovik", {"restart"}, std::string(sim::spawn_detached_options), 0}}));
}

}  // namespace
}  // namespace drovik::ecs::commands_thread_test
