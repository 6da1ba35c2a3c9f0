// The status item in the daemon's own set-up on the simulated desktop, with the real window
// manager and its threads: the rows made at start-up, a row switch, and menu choices that reach
// the world's event channel as commands.

#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ecs/resources.h"
#include "events/event.h"
#include "events/sender.h"
#include "log/filter.h"
#include "log/setup.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "menubar/support.h"
#include "platform/waker.h"
#include "setup/setup.h"
#include "support/bounded_wait.h"
#include "support/daemon_home.h"
#include "support/resolver_wait.h"
#include "types/commands.h"
#include "util/channel.h"
#include "world/app.h"

namespace drovik::menubar::testing::daemon_test {
namespace {

namespace sim = macos::sim;
using namespace std::chrono_literals;
using types::commands::Command;
using types::commands::Operation;

// A daemon set up as at launch from a TOML configuration in its own folders, on the built-in
// desktop (two windows on the space shown) with a manual clock.
class Daemon {
 public:
  explicit Daemon(const std::string& toml) {
    test_support::write_file(home_.config_folder() / "drovik.toml", toml);
    desktop->use_manual_clock(1000s, 1'700'000'000s);

    auto [tx, rx] = util::channel<events::Event>();
    sender = std::make_unique<events::EventSender>(std::move(tx), std::make_shared<platform::EventLoopWaker>());
    auto made = ecs::setup_app(*sender, std::move(rx));
    if (!made) {
      ADD_FAILURE() << made.error().display();
      return;
    }
    app.emplace(std::move(*made));
    test_support::await_resolver(threads, app->world());
  }
  ~Daemon() {
    app.reset();
    if (std::getenv("DEBUG_LOG") != nullptr) std::fputs(quiet.text().c_str(), stderr);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  void send(Command command) { ASSERT_TRUE(sender->send(events::Event(events::Event::Command{std::move(command)}))); }

  // Runs frames until `done` holds, within the bounded wait; the failure shows the labels.
  ::testing::AssertionResult frames_until(const std::function<bool()>& done) {
    return test_support::wait_until(
        [&] {
          app->update();
          return done();
        },
        [&] {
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
    auto* receiver = app->world().get_main_thread_resource<events::EventReceiver>();
    if (receiver == nullptr) {
      ADD_FAILURE() << "no event receiver";
      return out;
    }
    std::vector<events::Event> others;
    while (auto event = receiver->try_recv()) {
      if (const auto* c = std::get_if<events::Event::Command>(&event->value))
        out.push_back(c->command);
      else
        others.push_back(std::move(*event));
    }
    // What the window manager's threads sent meanwhile goes back to the world.
    for (auto& event : others) EXPECT_TRUE(sender->send(std::move(event)));
    return out;
  }

  log::Capture quiet{*log::Filter::parse("debug")};
  sim::DesktopScope desktop{sim::DesktopDescription::builtin()};
  // After the desktop, so that it goes before it and after the world.
  test_support::AwaitThreads threads;
  std::unique_ptr<events::EventSender> sender;
  std::optional<world::App> app;

 private:
  test_support::DaemonHome home_;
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
