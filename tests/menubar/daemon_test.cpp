// The status item in the daemon's own set-up on the simulated desktop, with the real window
// manager and its threads: the rows made at start-up, a row switch, and menu choices that reach
// the world's event channel as commands.

#include <functional>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ecs/resources.h"
#include "events/event.h"
#include "menubar/support.h"
#include "support/in_process_daemon.h"
#include "support/scratch.h"
#include "types/commands.h"
#include "world/app.h"

namespace drovik::menubar::testing::daemon_test {
namespace {

using types::commands::Command;
using types::commands::Operation;

// A daemon set up as at launch from a TOML configuration in its own folders, on the built-in
// desktop (two windows on the space shown) with a manual clock.
class Daemon : public test_support::InProcessDaemon {
 public:
  explicit Daemon(const std::string& toml) : InProcessDaemon("debug") {
    test_support::write_file(home.config_folder() / "drovik.toml", toml);
    use_manual_clock();
    start_or_fail();
  }
  ~Daemon() {
    stop();
    if (std::getenv("DEBUG_LOG") != nullptr) std::fputs(log.text().c_str(), stderr);
  }

  // Runs frames until `done` holds, within the bounded wait; the failure shows the labels.
  ::testing::AssertionResult frames_until(const std::function<bool()>& done) {
    return InProcessDaemon::frames_until(done, [&] {
      std::vector<std::string> menu;
      const auto items = desktop->status_items();
      if (items.size() == 1)
        for (const auto& entry : items[0].menu)
          if (entry.enabled) menu.push_back(entry.title);
      return fmt::format("labels {}, enabled {}", labels(), menu);
    });
  }

  // The labels of the status image, "b" after a bold one.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    const auto items = desktop->status_items();
    if (items.size() != 1 || !items[0].image) return out;
    std::vector<DrawOp> ops;
    collect_drawn(items[0].image->drawing, DrawOp::Kind::Label, ops);
    for (const DrawOp& op : ops)
      out.push_back(op.text + (op.font.weight == macos::appkit::Font::Weight::Bold ? " b" : ""));
    return out;
  }
  bool enabled(std::string_view title) {
    const auto items = desktop->status_items();
    if (items.size() != 1) return false;
    for (const auto& entry : items[0].menu)
      if (entry.title == title) return entry.enabled;
    return false;
  }
  // Clicks the menu item and lets the main run loop deliver it; the commands then waiting in
  // the world's event channel, taken out of it.
  std::vector<Command> choose(std::string_view title) {
    desktop->choose_menu_item(title);
    run_main_loop_once();
    std::vector<Command> out;
    std::vector<events::Event> others;
    for (events::Event& event : take_events()) {
      if (const auto* c = std::get_if<events::Event::Command>(&event.value))
        out.push_back(c->command);
      else
        others.push_back(std::move(event));
    }
    // What the window manager's threads sent meanwhile goes back to the world.
    for (auto& event : others) EXPECT_TRUE(sender->send(std::move(event)));
    return out;
  }
};

TEST(MenuBarDaemon, RowsOfStartUpARowSwitchAndMenuChoices) {
  Daemon daemon(
      "default_workspaces = 3\n[options]\npreset_column_widths = [0.25, 0.5]\n[decorations.menu.indicator]\nstyle = "
      "\"multi\"\n");
  ASSERT_TRUE(daemon.app);
  const std::vector<std::string> first{"1 b", "2", "3"};
  // The labels show before start-up has ended; the row switch comes after it.
  ASSERT_TRUE(daemon.frames_until([&] {
    return daemon.labels() == first && daemon.app->world().get_resource<ecs::Initializing>() == nullptr;
  }));

  daemon.send(Command::Window{Operation::Virtual{types::commands::Direction::South}});
  const std::vector<std::string> second{"1", "2 b", "3"};
  ASSERT_TRUE(daemon.frames_until([&] { return daemon.labels() == second; }));

  // Back on the first row, whose windows one is focused: the width presets are offered.
  daemon.send(Command::Window{Operation::Virtual{types::commands::Direction::North}});
  ASSERT_TRUE(daemon.frames_until([&] { return daemon.labels() == first && daemon.enabled("50%"); }));
  const auto chosen = daemon.choose("50%");
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], Command(Command::Window{Operation::SetWidth{0.5}}));

  const auto hide = daemon.choose("Hide Menu Bar");
  ASSERT_EQ(hide.size(), 1u);
  EXPECT_EQ(hide[0], Command(Command::MenuBar{false}));
  // Handed to the world, it hides the item.
  daemon.send(hide[0]);
  EXPECT_TRUE(daemon.frames_until([&] { return !daemon.desktop->status_items().at(0).visible; }));
}

}  // namespace
}  // namespace drovik::menubar::testing::daemon_test
