// Quit, restart and print-state through the registered handlers, on the simulated desktop.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/fixture.h"
#include "log/setup.h"
#include "macos/sim/desktop.h"
#include "macos/sim/system.h"
#include "macos/system.h"
#include "util/task_pool.h"

namespace drovik::commands::testing {
namespace {

using ::testing::Return;
namespace sim = macos::sim;

TEST(ProgramCommands, QuitAsksOncePerCommandAndIgnoresAFailure) {
  CommandWorld world;
  // Two expected calls and no more: a third call fails the test, and so does a missing one. The
  // second answers with an error, which must not reach the log.
  EXPECT_CALL(*world.window_manager, quit())
      .WillOnce(Return(Result<void>{}))
      .WillOnce(Return(Result<void>(fail(Error::generic("sending on a closed channel")))));
  log::Capture capture(*log::Filter::parse("drovik::commands=info"));
  world.send({Command(Command::Quit{}), Command(Command::Quit{})});
  world.frame();
  world.frame();
  // One frame more than there are commands, to show that no further quit follows.
  world.frame();
  EXPECT_EQ(capture.text(), "");
}

// The handler acts on one restart command in a frame and leaves the second for the next frame.
TEST(ProgramCommands, RestartSpawnsItselfOncePerFrame) {
  // Declared before the world so that the simulated desktop outlives it.
  sim::DesktopScope scope;
  sim::set_executable_path(scope.desktop(), "/opt/drovik/bin/drovik");
  CommandWorld world;
  world.send({Command(Command::Restart{}), Command(Command::Restart{})});
  world.frame();
  const sim::Spawn expected{"/opt/drovik/bin/drovik", {"restart"}, std::string(sim::spawn_detached_options), 0};
  EXPECT_EQ(sim::spawns(scope.desktop()), std::vector<sim::Spawn>{expected});
  world.frame();
  EXPECT_EQ(sim::spawns(scope.desktop()), (std::vector<sim::Spawn>{expected, expected}));
  // Both commands are used up, so a third frame adds no spawn.
  world.frame();
  EXPECT_EQ(sim::spawns(scope.desktop()).size(), 2u);
}

TEST(ProgramCommands, RestartFailuresAreLoggedAndStartNothing) {
  struct Case {
    std::string name;
    std::string path;
    std::optional<sim::Fault> spawn_fault;
    std::string logged;
    // Attempts the simulated desktop recorded, including refused ones: a refused spawn counts 1,
    // while a path that cannot be found ends the restart before any attempt.
    std::size_t spawns;
  };
  // The capacity includes the closing NUL, so the longest usable path has one byte less. One more
  // 'p' gives the first length that fails.
  const std::string longest(macos::system::executable_path_capacity - 1, 'p');
  const std::vector<Case> cases = {
      {"path one byte too long", longest + "p", std::nullopt,
       "failed to restart service: Cannot find current executable path.\n", 0},
      {"spawn refused", "/opt/drovik", sim::Fault::error(EACCES), "failed to restart service: Permission denied (os error 13)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new desktop for each case, so the spawn count starts at zero and an injected fault does
    // not carry over.
    sim::DesktopScope scope;
    sim::set_executable_path(scope.desktop(), c.path);
    if (c.spawn_fault) scope.desktop().inject_fault(sim::Call::SpawnDetached, *c.spawn_fault);
    CommandWorld world;
    log::Capture capture(*log::Filter::parse("drovik::commands=error"));
    world.send(Command(Command::Restart{}));
    world.frame();
    const std::string text = capture.text();
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    // Each failure is reported as one line, whichever step it came from.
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

namespace drovik::commands::testing {
namespace {

// The world's print-state records, each whole (the text after the location prefix).
std::vector<std::string> print_state(CommandWorld& world) {
  // The filter keeps other modules' records out, as the loop below takes each " INFO " for the
  // start of a record. For the same reason no window title used with this helper may contain that
  // text.
  log::Capture capture(*log::Filter::parse("drovik::commands=info"));
  world.send(Command(Command::PrintState{}));
  world.frame();
  std::vector<std::string> records;
  const std::string text = capture.text();
  for (std::size_t at = text.find(" INFO "); at != std::string::npos; at = text.find(" INFO ", at + 1)) {
    // Two ": " separators come before the message, so the body starts after the second one.
    const std::size_t body = text.find(": ", text.find(": ", at) + 2) + 2;
    std::size_t end = text.find(" INFO ", body);
    // A record can span several lines, so its end is the last newline before the next " INFO ",
    // which also leaves out what precedes the level on the next record's line. The last record
    // loses just the final newline of the text. Newlines within a record are kept, as the
    // "Remaining:\n" checks need.
    end = end == std::string::npos ? text.size() - 1 : text.rfind('\n', end);
    records.push_back(text.substr(body, end - body));
  }
  return records;
}

// The row expected for one window. The y, the size, the bundle and the roles are the same for the
// windows it is used for; extra carries its own leading comma, as in ", focused".
std::string line(int id, const std::string& entity, int x, const std::string& extra, const std::string& title = "") {
  return fmt::format("\tid: {}, {}, {}:25, 400x600{}, bundle: com.example.app, role: AXWindow, subrole: "
                     "AXStandardWindow, title: '{}'",
                     id, entity, x, extra, title);
}

TEST(PrintState, RecordsEveryStripThenTheRestThenThreads) {
  CommandWorld world;
  // Window 9 floats; window 2's title is long; window 3's is exactly the limit.
  std::shared_ptr<test_support::FakeWindowState> floating;
  // The frame from (50, 25) to (450, 625) is 400x600, the size that line() writes.
  const world::Entity nine = world.w.spawn(test_support::FakeWindow::make(9, {{50, 25}, {450, 625}}, &floating),
                                           ecs::Unmanaged::Floating);
  world.w.set_parent(nine, world.application);
  // 30 + 35 + 1 + 34 = 100 characters, but 101 bytes, as the accented letter takes two. The cut
  // counts characters: 30 + 35 + 1 leaves room for 4 of the 'c's, which makes 70. A cut at 70
  // bytes would keep 3.
  world.window_states[1]->title = std::string(30, 'a') + std::string(35, 'b') + "\xc3\xa9" + std::string(34, 'c');
  world.window_states[2]->title = std::string(70, 't');
  // The vector counts from zero, so this is window 4; its missing role is printed as an empty
  // field.
  world.window_states[3]->role = std::nullopt;
  const auto e = [&](int n) { return fmt::format("{}", world.win(n)); };

  const std::vector<std::string> records = print_state(world);
  ASSERT_EQ(records.size(), 3u);
  std::vector<std::string> lines = {
      line(1, e(1), 0, ", focused"),
      line(2, e(2), 400, "", std::string(30, 'a') + std::string(35, 'b') + "\xc3\xa9" + std::string(4, 'c')),
      line(3, e(3), 800, "", std::string(70, 't')),
      fmt::format("\tid: 4, {}, 1200:25, 400x600, bundle: com.example.app, role: , subrole: AXStandardWindow, "
                  "title: ''",
                  e(4)),
      line(5, e(5), 1600, ""),
      line(6, e(6), 2000, ""),
      line(7, e(7), 2400, ""),
      line(8, e(8), 2800, "")};
  EXPECT_EQ(records[0], fmt::format("Display 1, active, workspace id 10 ({}), active, selected: {}:\n{}", world.strip,
                                    layout::display_text(world.row()), fmt::join(lines, "\n")));
  // Window 9 is in no strip, so it is missing from the first record and listed here with its
  // marker.
  EXPECT_EQ(records[1], "Remaining:\n" + line(9, fmt::format("{}", nine), 50, ", Floating"));
  EXPECT_EQ(records[2], fmt::format("Running with {} threads", util::compute_pool().threads()));
}

TEST(PrintState, EdgeCases) {
  // No remaining window: the record ends with its newline. Two focus markers: none is shown.
  // A window with no bundle identifier has an empty field.
  CommandWorld world;
  // The fixture has already marked window 1 as focused, so this makes a second marker.
  world.w.insert(world.win(2), ecs::FocusedMarker{});
  world.app_state->bundle_id = std::nullopt;
  const std::vector<std::string> records = print_state(world);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].find("focused"), std::string::npos) << records[0];
  EXPECT_NE(records[0].find("bundle: , role: "), std::string::npos) << records[0];
  EXPECT_EQ(records[1], "Remaining:\n");

  // A strip whose display is gone lists its windows under "Remaining:"; a minimised window too.
  CommandWorld orphan;
  // Without a parent display the strip gets no record of its own, so two records remain: the rest
  // and the threads.
  orphan.w.remove_parent(orphan.strip);
  orphan.w.insert(orphan.win(8), ecs::Unmanaged::Minimized);
  const std::vector<std::string> lines = print_state(orphan);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 11), "Remaining:\n");
  // Window 8 is still listed at its place in the row, 7 * 400 = 2800, with its marker after the
  // size.
  EXPECT_NE(lines[0].find("2800:25, 400x600, Minimized, bundle"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace drovik::commands::testing
