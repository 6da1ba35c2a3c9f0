// A script's edit of the window set reaches the simulated desktop: the set a bind returns becomes
// one layout command, which the world applies.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "macos/sim/desktop.h"
#include "types/commands.h"

#include "script_daemon.h"

namespace drovik::lua::windowset_script_test {
namespace {

using script_daemon::Command;
using script_daemon::ScriptDaemon;
namespace ops = types::commands;

TEST(WindowSetScript, ABindsReturnedSetResizesTheFocusedWindow) {
  ScriptDaemon daemon(R"(
    drovik.bind('alt - h', function(ws) return ws:width(ws:focused(), 0.5) end)
  )");
  ASSERT_TRUE(daemon.app);
  macos::sim::Desktop& desktop = daemon.desktop.desktop();
  const auto focused_frame = [&] {
    const auto window = desktop.window(desktop.focused_window(desktop.frontmost()));
    return window ? window->frame : macos::cg::Rect{{-1, -1}, {0, 0}};
  };
  const auto width_of_focused = [&] { return focused_frame().size.width; };
  // Start-up is over once the focused window stands first in the strip, at the display's left
  // edge; it is then made a quarter wide, so that the script's half shows.
  ASSERT_TRUE(daemon.frames_until([&] { return focused_frame().origin.x == 0.0; }));
  const auto focused = desktop.focused_window(desktop.frontmost());
  daemon.send_command(Command(Command::Window{ops::Operation::SetWidth{0.25}}));
  ASSERT_TRUE(daemon.frames_until([&] { return width_of_focused() == 480.0; }));

  daemon.send_command(Command(Command::Lua{1}));
  EXPECT_TRUE(daemon.frames_until([&] { return width_of_focused() == 960.0; })) << width_of_focused();
  EXPECT_EQ(desktop.focused_window(desktop.frontmost()), focused);
  const std::string layout =
      "Layout([SetWidth { window: " + std::to_string(focused) + ", ratio: 0.5 }])";
  EXPECT_EQ(std::ranges::count(daemon.seen().commands, layout), 1) << util::debug_string(daemon.seen().commands);
}

}  // namespace
}  // namespace drovik::lua::windowset_script_test
