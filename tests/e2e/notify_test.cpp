// What the daemon hears from the desktop, as its user can tell today: the lines it logs, that it
// keeps running through what the desktop does, that its input tap comes back after sleep, and
// that it will not start when the Dock cannot be watched.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace drovik::e2e::notify_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Starts the daemon with the extra variables given and waits until its start-up has ended (the
// control socket answers before the OS sources are registered, and what the desktop does then
// goes unheard); false, with the reason recorded, when it ended first.
bool started(Daemon& d, const std::vector<std::string>& overrides = {}) {
  d.start({}, std::nullopt, overrides);
  const bool ready = eventually([&] {
    return !d.running() || d.stderr_text().find("Initialization: found") != std::string::npos;
  }, 20s) && d.running();
  if (!ready) ADD_FAILURE() << "the daemon did not start: " << d.stderr_text();
  return ready;
}

// Whether the log shows `line` after its first `from` characters, within the deadline.
bool logs(const Daemon& d, const std::string& line, std::size_t from = 0) {
  return eventually([&] { return d.stderr_text().find(line, from) != std::string::npos; });
}

// Acts as the desktop's user; the request must be accepted.
void act(const Daemon& d, const std::vector<std::string>& args) {
  const auto [out, status] = d.sim(args);
  ASSERT_EQ(status, 0) << args.front() << ": " << out;
}

TEST(NotifyTest, AtDebugLevelTheLogShowsWhatTheDesktopAnnounced) {
  Daemon d;
  if (!started(d, {"DROVIK_LOG=drovik::platform=debug,drovik::ecs::triggers=debug,info"})) return;
  struct Step {
    std::vector<std::string> act;
    std::string line;
  };
  const Step steps[] = {
      {{"switch_space", "id=2"}, "SpaceCurrentChanged space = 2, space_type = 0"},
      {{"close_window", "id=102"}, "SpaceWindowDestroyed space = 1, window_id = 102"},
      {{"enter_full_screen", "id=101"}, "SpaceWindowDestroyed space = 1, window_id = 101"},
      {{"quit_application", "pid=503"}, "SpaceWindowDestroyed space = 2, window_id = 301"},
      {{"add_display", "bounds=[1920,0,1280,800]"}, "display change 2: 16"},
      {{"set_display_bounds", "id=2", "bounds=[1920,0,1440,900]"}, "display change 2: 4096"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.act.front());
    const std::size_t before = d.stderr_text().size();
    act(d, step.act);
    EXPECT_TRUE(logs(d, step.line, before)) << d.stderr_text().substr(before);
    ASSERT_TRUE(d.running()) << d.stderr_text();
  }
  // A front switch reaches the world, whose focus trigger follows it to its process; the
  // application activated is one not in front already, or nothing would switch.
  const std::string front = d.sim({"frontmost"}).first;
  const std::string pid = front.find("502") != std::string::npos ? "501" : "502";
  const std::size_t before = d.stderr_text().size();
  act(d, {"activate_application", "pid=" + pid});
  EXPECT_TRUE(logs(d, "DEBUG drovik::ecs::triggers: ", before)) << front << d.stderr_text().substr(before);

  // The full-screen space was created and logged with its type, not reported as a new space.
  EXPECT_THAT(d.stderr_text(), ::testing::ContainsRegex("SpaceCreated space = [0-9]+, space_type = 4"));
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

// Displays coming and going, sleep, applications and the Dock quitting: the daemon carries on,
// and at exit releases every source without an error from any of them.
TEST(NotifyTest, ItKeepsRunningThroughWhatTheDesktopDoesAndReleasesEverySourceAtExit) {
  Daemon d;
  if (!started(d)) return;
  // The Dock answers {"ok":<its new pid>}.
  const auto [restarted, found] = d.sim({"restart_dock"});
  ASSERT_EQ(found, 0) << restarted;
  const std::string dock = restarted.substr(restarted.find(':') + 1, restarted.find('}') - restarted.find(':') - 1);
  const std::vector<std::vector<std::string>> acts = {
      {"add_display", "bounds=[1920,0,1280,800]"},
      {"reconfigure_display", "id=2", "flags=1"},
      {"remove_display", "id=2"},
      {"sleep_and_wake"},
      {"create_space", "display=1"},
      {"show_mission_control", "kind=all_windows"},
      {"exit_mission_control"},
      {"set_dark_appearance", "dark=true"},
      {"set_menu_bar_hidden", "hidden=true"},
      {"change_dock_preferences"},
      {"hide_application", "pid=502"},
      {"quit_application", "pid=502"},
      {"quit_application", "pid=501"},
      {"launch_application", "name=Editor"},
      {"post_connection_notification", "code=1328"},
      {"quit_application", "pid=" + dock},
  };
  for (const auto& args : acts) act(d, args);
  act(d, {"wait_quiet", "quiet_ms=100"});
  ASSERT_TRUE(d.running()) << d.stderr_text();
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
  const std::string log = d.stderr_text();
  EXPECT_THAT(log, Not(HasSubstr("ERROR drovik::platform")));
  for (const char* released : {"Unregistering process_handler", "Unregistering event_handler",
                               "deregistering callbacks.", "Unregistering display handler"})
    EXPECT_THAT(log, HasSubstr(released));
}

// Across sleep the input tap's port can die; the frame that hears the wake rebuilds it, says so,
// and the desktop sees a new tap.
TEST(NotifyTest, AfterSleepTheInputTapIsRebuilt) {
  Daemon d;
  if (!started(d)) return;
  const auto taps = [&] {
    const std::string log = d.sim({"call_log", R"(calls=["cg::event_tap_create"])"}).first;
    std::size_t n = 0;
    for (auto at = log.find("\"seq\""); at != std::string::npos; at = log.find("\"seq\"", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(taps(), 1u);
  act(d, {"sleep_and_wake", "invalidate_taps=true"});
  EXPECT_TRUE(logs(d, "WARN drovik::platform::input: ")) << d.stderr_text();
  EXPECT_TRUE(logs(d, "input tap not healthy (woke=true), recovery: Rebuilt")) << d.stderr_text();
  EXPECT_TRUE(eventually([&] { return taps() == 2u; }));
  EXPECT_THAT(d.stderr_text(), HasSubstr("event tap was unusable, rebuilt it"));
  ASSERT_TRUE(d.running());
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

// Mission Control is heard through the Dock; without one the daemon says why and stops, having
// released the sources it had started.
TEST(NotifyTest, WithoutADockTheDaemonDoesNotStart) {
  Daemon d;
  d.start({}, Daemon::desktop("no_dock.json"));
  EXPECT_EQ(d.wait(), 1);
  const std::string log = d.stderr_text();
  EXPECT_THAT(log, HasSubstr("Error launching Drovik: Not found: "
                             "drovik::platform::mission_control::MissionControlHandler::dock_pid: can not find dock..\n"
                             "Stopping the service for now. You can restart it again with 'drovik restart'."));
  for (const char* released : {"Unregistering process_handler", "Unregistering event_handler",
                               "Unregistering display handler"})
    EXPECT_THAT(log, HasSubstr(released));
}

}  // namespace
}  // namespace drovik::e2e::notify_test
