// Quit, restart and print-state through the registered handlers, on the simulated desktop.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/fixture.h"
#include "log/setup.h"
#include "macos/sim/desktop.h"
#include "macos/sim/system.h"
#include "macos/system.h"

namespace drovik::commands::testing {
namespace {

using ::testing::Return;
namespace sim = macos::sim;

TEST(ProgramCommands, QuitAsksOncePerCommandAndIgnoresAFailure) {
  CommandWorld world;
  EXPECT_CALL(*world.window_manager, quit())
      .WillOnce(Return(Result<void>{}))
      .WillOnce(Return(Result<void>(fail(Error::generic("sending on a closed channel")))));
  log::Capture capture(*log::Filter::parse("drovik::commands=info"));
  world.send({Command(Command::Quit{}), Command(Command::Quit{})});
  world.frame();
  world.frame();
  world.frame();
  EXPECT_EQ(capture.text(), "");
}

TEST(ProgramCommands, RestartSpawnsItselfOncePerFrame) {
  sim::DesktopScope scope;
  sim::set_executable_path(scope.desktop(), "/opt/drovik/bin/drovik");
  CommandWorld world;
  world.send({Command(Command::Restart{}), Command(Command::Restart{})});
  world.frame();
  const sim::Spawn expected{"/opt/drovik/bin/drovik", {"restart"}, std::string(sim::spawn_detached_options), 0};
  EXPECT_EQ(sim::spawns(scope.desktop()), std::vector<sim::Spawn>{expected});
  world.frame();
  EXPECT_EQ(sim::spawns(scope.desktop()), (std::vector<sim::Spawn>{expected, expected}));
  world.frame();
  EXPECT_EQ(sim::spawns(scope.desktop()).size(), 2u);
}

TEST(ProgramCommands, RestartFailuresAreLoggedAndStartNothing) {
  struct Case {
    std::string name;
    std::string path;
    std::optional<sim::Fault> spawn_fault;
    std::string logged;
    std::size_t spawns;
  };
  const std::string longest(macos::system::executable_path_capacity - 1, 'p');
  const std::vector<Case> cases = {
      {"path one byte too long", longest + "p", std::nullopt,
       "failed to restart service: Cannot find current executable path.\n", 0},
      {"spawn refused", "/opt/drovik", sim::Fault::error(EACCES), "failed to restart service: Permission denied (os error 13)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DesktopScope scope;
    sim::set_executable_path(scope.desktop(), c.path);
    if (c.spawn_fault) scope.desktop().inject_fault(sim::Call::SpawnDetached, *c.spawn_fault);
    CommandWorld world;
    log::Capture capture(*log::Filter::parse("drovik::commands=error"));
    world.send(Command(Command::Restart{}));
    world.frame();
    const std::string text = capture.text();
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(sim::spawns(scope.desktop()).size(), c.spawns);
  }
  // The longest path that fits with its NUL is used.
  sim::DesktopScope scope;
  sim::set_executable_path(scope.desktop(), longest);
  EXPECT_EQ(macos::system::executable_path(), longest);
}

}  // namespace
}  // namespace drovik::commands::testing
