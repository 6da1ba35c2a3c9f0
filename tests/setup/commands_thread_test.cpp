// The program commands through the daemon's own set-up on the simulated desktop, with the real
// window manager and its threads: commands arrive through the event channel as the client's
// reader sends them, and the frames run as the daemon's runner runs them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "macos/sim/system.h"
#include "support/in_process_daemon.h"
#include "support/scratch.h"
#include "types/commands.h"
#include "world/app.h"

namespace drovik::ecs::commands_thread_test {
namespace {

namespace sim = macos::sim;
using types::commands::Command;

// A daemon set up as at launch: its own home and configuration folders (with a script, so no
// default one is written to the real home), the built-in desktop on a manual clock (the run
// loop's waits return at once), the real window manager, and the app after a few frames of
// start-up.
class Daemon : public test_support::InProcessDaemon {
 public:
  Daemon() {
    test_support::write_file(home.config_folder() / "init.lua", "-- mine\n");
    use_manual_clock();
    if (!start_or_fail()) return;
    for (int i = 0; i < 5; ++i) frame();
  }

  // One frame; the exit it requested, if any.
  std::optional<world::AppExit> frame() {
    app->update();
    return app->should_exit();
  }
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
