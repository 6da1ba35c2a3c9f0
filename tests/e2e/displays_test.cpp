// Displays unplugged and plugged again on the simulated desktop, and windows the desktop moves to
// another space, as the state query and the window frames show them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e::displays_test {
namespace {

using nlohmann::json;

std::optional<json> state(const Daemon& d) {
  const auto run = d.query();
  if (run.status != 0) return std::nullopt;
  json parsed = json::parse(run.out, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("virtual_workspaces")) return std::nullopt;
  return parsed;
}

// Start-up is over once a window has the focus.
bool started(const Daemon& d) {
  const auto s = state(d);
  return s && s->contains("active") && (*s)["active"].value("focused_window_id", json()).is_number();
}

// The window as the daemon files it: the space of its row, whether that row is active, and the
// display and floating flag the daemon reports.
struct Filed {
  std::uint64_t space = 0;
  bool active_row = false;
  int display = 0;
  bool floating = false;
};

std::optional<Filed> filed(const Daemon& d, int window) {
  const auto s = state(d);
  if (!s) return std::nullopt;
  for (const auto& row : (*s)["virtual_workspaces"])
    for (const auto& w : row["windows"]) {
      if (!w.value("window_id", json()).is_number() || w["window_id"].get<int>() != window) continue;
      Filed out;
      out.space = row["native_workspace_id"].get<std::uint64_t>();
      out.active_row = row.value("active", false);
      out.display = w.value("display_id", json()).is_number() ? w["display_id"].get<int>() : 0;
      out.floating = w.value("floating", false);
      return out;
    }
  return std::nullopt;
}

// The window's left edge on the desktop.
std::optional<double> left_edge(const Daemon& d, int window) {
  const auto [text, status] = d.sim({"window", "id=" + std::to_string(window)});
  if (status != 0) return std::nullopt;
  const json answer = json::parse(text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok")) return std::nullopt;
  return answer["ok"]["frame"][0].get<double>();
}

bool on_display(const Daemon& d, int window, int display) {
  const auto f = filed(d, window);
  return f && f->space == 3 && f->display == display && !f->floating;
}

TEST(DisplaysTest, TheRowsOfAnUnpluggedDisplayFollowItsSpaces) {
  Daemon d;
  d.start({}, Daemon::desktop("two_displays.json"));
  ASSERT_TRUE(eventually([&] { return started(d) || !d.running(); }, 20s) && d.running()) << d.stderr_text();
  ASSERT_TRUE(eventually([&] { return on_display(d, 201, 2); })) << d.stderr_text();

  // Unplugged: macOS hands display 2's space to display 1, then the display goes.
  ASSERT_EQ(d.sim({"move_space_to_display", "id=3", "display=1"}).second, 0);
  ASSERT_EQ(d.sim({"remove_display", "id=2"}).second, 0);
  EXPECT_TRUE(eventually([&] { return on_display(d, 201, 1); })) << d.stderr_text();
  EXPECT_TRUE(eventually([&] {
    const auto x = left_edge(d, 201);
    return x && *x < 1920;
  })) << "laid out on display 1\n" << d.stderr_text();

  // Plugged again: the space goes back to it.
  ASSERT_EQ(d.sim({"add_display", "id=2", "bounds=[1920,0,1440,900]", "spaces=[4]"}).second, 0);
  ASSERT_EQ(d.sim({"move_space_to_display", "id=3", "display=2"}).second, 0);
  EXPECT_TRUE(eventually([&] { return on_display(d, 201, 2); })) << d.stderr_text();
  EXPECT_TRUE(eventually([&] {
    const auto x = left_edge(d, 201);
    return x && *x >= 1920;
  })) << "laid out on display 2\n" << d.stderr_text();
  EXPECT_TRUE(d.running()) << d.stderr_text();
}

TEST(DisplaysTest, AWindowMovedToAnotherSpaceJoinsItsRowWhenShown) {
  Daemon d;
  d.start({}, Daemon::desktop("two_displays.json"));
  ASSERT_TRUE(eventually([&] { return started(d) || !d.running(); }, 20s) && d.running()) << d.stderr_text();
  ASSERT_TRUE(eventually([&] {
    const auto f = filed(d, 101);
    return f && f->space == 1;
  })) << d.stderr_text();

  ASSERT_EQ(d.sim({"move_window_to_space", "id=101", "space=2"}).second, 0);
  ASSERT_EQ(d.sim({"switch_space", "id=2"}).second, 0);
  EXPECT_TRUE(eventually([&] {
    const auto f = filed(d, 101);
    return f && f->space == 2 && f->active_row && !f->floating;
  })) << d.stderr_text();
}

// A display plugged in while the daemon runs takes the focused window with `window nextdisplay`;
// unplugged again (macOS first hands its space to the remaining display), the window comes back
// to the remaining display, still tiled.
TEST(DisplaysTest, AWindowSentToAPluggedDisplayReturnsWhenItIsUnplugged) {
  Daemon d;
  d.start({}, Daemon::desktop("startup.json"));
  ASSERT_TRUE(eventually([&] { return started(d) || !d.running(); }, 20s) && d.running()) << d.stderr_text();
  const auto first = state(d);
  ASSERT_TRUE(first);
  const int moving = (*first)["active"]["focused_window_id"].get<int>();

  ASSERT_EQ(d.sim({"add_display", "id=2", "bounds=[1920,0,1440,900]", "spaces=[3]"}).second, 0);
  // The daemon has a row for the new display's space once it has taken the display in.
  ASSERT_TRUE(eventually([&] {
    const auto s = state(d);
    if (!s) return false;
    for (const auto& row : (*s)["virtual_workspaces"])
      if (row["native_workspace_id"] == 3) return true;
    return false;
  })) << d.stderr_text();

  const auto sent = d.run({"send-cmd", "window", "nextdisplay"});
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_TRUE(eventually([&] {
    const auto f = filed(d, moving);
    const auto x = left_edge(d, moving);
    return f && f->space == 3 && f->display == 2 && !f->floating && x && *x >= 1920;
  })) << d.stderr_text();
  // The menu bar went along with the window: a display reconfigured afterwards, which makes the
  // daemon ask which display is active, leaves the focus on the window it sent.
  ASSERT_EQ(d.sim({"set_display_bounds", "id=2", "bounds=[1920,0,1440,900]"}).second, 0);
  ASSERT_EQ(d.sim({"set_display_bounds", "id=2", "bounds=[1920,100,1440,900]"}).second, 0);
  EXPECT_TRUE(eventually([&] {
    const auto s = state(d);
    const auto x = left_edge(d, moving);
    return s && (*s)["active"]["focused_window_id"] == moving && x && *x >= 1920;
  })) << d.stderr_text();
  (void)d.sim({"wait_quiet", "quiet_ms=600", "timeout_ms=10000"});
  const auto after = state(d);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)["active"]["focused_window_id"], moving) << d.stderr_text();

  ASSERT_EQ(d.sim({"move_space_to_display", "id=3", "display=1"}).second, 0);
  ASSERT_EQ(d.sim({"remove_display", "id=2"}).second, 0);
  EXPECT_TRUE(eventually([&] {
    const auto f = filed(d, moving);
    const auto x = left_edge(d, moving);
    return f && f->display == 1 && !f->floating && x && *x < 1920;
  })) << d.stderr_text();

  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0) << d.stderr_text();
}

// A window minimised on a display that is then unplugged is moved onto the remaining display,
// frame and all; brought back from the Dock, it joins a row there and is laid out on that display.
TEST(DisplaysTest, AWindowMinimisedOnAnUnpluggedDisplayIsRestoredOntoTheRemainingOne) {
  Daemon d;
  d.use_config("random_desktop.toml");
  d.start({}, Daemon::desktop("random_desktop.json"));
  ASSERT_TRUE(eventually([&] { return started(d) || !d.running(); }, 20s) && d.running()) << d.stderr_text();
  ASSERT_TRUE(eventually([&] { return on_display(d, 201, 2); })) << d.stderr_text();

  ASSERT_EQ(d.sim({"minimize_window", "id=201"}).second, 0);
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=150"}).second, 0);
  ASSERT_EQ(d.sim({"remove_display", "id=2"}).second, 0);
  // Wholly on display 1, while still in the Dock.
  const auto on_display_one = [&] {
    const auto [text, status] = d.sim({"window", "id=201"});
    const json answer = json::parse(text, nullptr, false);
    if (status != 0 || !answer.is_object() || !answer.contains("ok")) return false;
    const json& frame = answer["ok"]["frame"];
    return frame[0].get<double>() >= 0 && frame[0].get<double>() + frame[2].get<double>() <= 1920;
  };
  EXPECT_TRUE(eventually(on_display_one)) << d.sim({"window", "id=201"}).first;

  // Once the daemon has taken the display's removal in, the window comes back from the Dock.
  ASSERT_EQ(d.sim({"wait_quiet", "quiet_ms=600", "timeout_ms=10000"}).second, 0);
  ASSERT_EQ(d.sim({"restore_window", "id=201"}).second, 0);
  EXPECT_TRUE(eventually([&] {
    const auto f = filed(d, 201);
    return f && f->space == 1 && f->display == 1 && !f->floating && on_display_one();
  })) << d.sim({"window", "id=201"}).first
      << "\n"
      << d.stderr_text();
  EXPECT_TRUE(d.running());
}

}  // namespace
}  // namespace drovik::e2e::displays_test
