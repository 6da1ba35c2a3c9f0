// The OS event sources in a running world: started the way set-up starts them, on the world's
// run-loop owner, they report what happens on the desktop through the real frame pump, which
// turns the run loop where their callbacks fire and hands what they sent to the world's Event
// messages. A wake makes the pump check the input tap in the same frame.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "ecs/frame_fixture.h"
#include "log/filter.h"
#include "log/setup.h"
#include "macos/sim/calls.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "util/debug.h"

namespace drovik::ecs::os_sources_world_test {
namespace {

using events::Event;
using macos::sim::Call;
using macos::sim::Desktop;
using macos::sim::InputFate;
using macos::sim::Pid;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A 1280x800 display right of the main one.
macos::sim::DisplaySpec side_display() {
  macos::sim::DisplaySpec wanted;
  wanted.bounds = {{1920, 0}, {1280, 800}};
  return wanted;
}

// A world model with the frame pump and a run-loop owner whose sources were started as set-up
// starts them.
class RunningSources {
 public:
  RunningSources() {
    for (Pid pid : {desktop().program_pid(), 501, 502, 503, desktop().dock_pid()}) remember(pid);
    started = frames.platform().setup_handlers(config::Config());
  }

  Desktop& desktop() { return frames.desktop.desktop(); }

  // A process whose serial number the trace shows by its pid; before it quits.
  Pid remember(Pid pid) {
    psns.emplace_back(desktop().psn(pid), pid);
    return pid;
  }

  // The events that reached the world in one more frame, each as its diagnostic form; the
  // process events with the pid their serial number stands for, a launch and a wake by name.
  std::string frame() {
    frames.frame();
    std::string out;
    for (const Event& e : frames.events()) {
      if (!out.empty()) out += ' ';
      out += text(e);
    }
    return out;
  }

  std::string text(const Event& e) const {
    const auto named = [&](const platform::process::ProcessSerialNumber& psn) {
      for (const auto& [known, pid] : psns)
        if (known.high == psn.high && known.low == psn.low) return fmt::format("{}({})", e.name(), pid);
      return fmt::format("{}(unknown {})", e.name(), psn.low);
    };
    if (const auto* launched = e.get_if<Event::ApplicationLaunched>()) return named(launched->psn);
    if (const auto* ended = e.get_if<Event::ApplicationTerminated>()) return named(ended->psn);
    if (const auto* front = e.get_if<Event::ApplicationFrontSwitched>()) return named(front->psn);
    if (e.is<Event::SystemWoke>()) return std::string(e.name());
    return util::debug_string(e);
  }

  // What became of each input since the last call.
  std::vector<InputFate> fates() {
    std::vector<InputFate> out;
    for (const auto& r : desktop().input_log()) out.push_back(r.fate);
    desktop().clear_input_log();
    return out;
  }

  const macos::sim::DesktopDescription builtin = macos::sim::DesktopDescription::builtin();
  testing::Frames frames{true, &builtin};
  std::vector<std::pair<macos::carbon::ProcessSerialNumber, Pid>> psns;
  Result<void> started;
};

TEST(SourcesInTheWorld, EveryRunningProcessArrivesWithTheObserverThenProcessesLoaded) {
  RunningSources world;
  ASSERT_TRUE(world.started) << world.started.error().display();
  world.frames.frame();
  const std::vector<Event> events = world.frames.events();
  std::vector<std::string> seen;
  for (const Event& e : events) {
    seen.push_back(world.text(e));
    // The observer each new process record registers with is the run-loop owner's.
    if (const auto* launched = e.get_if<Event::ApplicationLaunched>()) {
      EXPECT_EQ(launched->observer.get(), world.frames.platform().workspace_observer().get());
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      fmt::format("ApplicationLaunched({})", world.desktop().program_pid()), "ApplicationLaunched(501)",
                      "ApplicationLaunched(502)", "ApplicationLaunched(503)",
                      fmt::format("ApplicationLaunched({})", world.desktop().dock_pid()), "ProcessesLoaded"}));
}

TEST(SourcesInTheWorld, WhatTheUserDoesReachesTheWorldInTheNextFrame) {
  RunningSources world;
  ASSERT_TRUE(world.started) << world.started.error().display();
  world.frame();
  Desktop& d = world.desktop();
  macos::sim::SpaceId space = 0;
  macos::sim::ApplicationSpec editor;
  editor.name = "Editor";
  // Each step acts on the desktop and gives the trace the world must see next.
  struct Step {
    const char* what;
    std::function<std::string()> act;
  };
  const Step steps[] = {
      {"launch", [&] { return fmt::format("ApplicationLaunched({})", world.remember(d.launch_application(editor))); }},
      {"activation",
       [&] {
         d.activate_application(502);
         return std::string("ApplicationDeactivated { pid: 501 } ApplicationActivated { pid: 502 } "
                            "ApplicationFrontSwitched(502)");
       }},
      {"hide", [&] { d.hide_application(503); return std::string("ApplicationHidden { pid: 503 }"); }},
      {"quit",
       [&] {
         d.quit_application(503);
         return std::string("WindowDestroyed { window_id: 301, source: SpaceNotification } ApplicationTerminated(503)");
       }},
      {"space created",
       [&] {
         space = d.create_space(1);
         return fmt::format("SpaceCreated {{ space_id: {} }}", space);
       }},
      {"space switched", [&] { d.switch_space(space); return std::string("SpaceChanged"); }},
      {"space destroyed",
       [&] {
         d.switch_space(d.spaces(1).front());
         d.destroy_space(space);
         return fmt::format("SpaceChanged SpaceDestroyed {{ space_id: {} }}", space);
       }},
      {"display added",
       [&] {
         const auto id = d.add_display(side_display());
         return fmt::format("DisplayConfigured {{ display_id: {0} }} DisplayAdded {{ display_id: {0} }}", id);
       }},
      {"Mission Control",
       [&] {
         d.show_mission_control(Desktop::MissionControl::AllWindows);
         d.exit_mission_control();
         return std::string("MissionControlShowAllWindows MissionControlExit");
       }},
      {"wake", [&] { d.sleep_and_wake(false); return std::string("SystemWoke"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string expected = step.act();
    EXPECT_EQ(world.frame(), expected);
  }
}

// Across sleep the tap can lose its port, or stay disabled when the OS's notice could not turn it
// back on; keys then bypass it. The frame that takes the wake checks the tap and restores it.
TEST(SourcesInTheWorld, TheFrameThatTakesAWakeBringsTheTapBack) {
  struct Case {
    const char* what;
    std::function<void(Desktop&)> harm;
    std::vector<std::string> warnings;  // none: the tap stayed healthy
    Call restored_by;
  };
  const Case cases[] = {
      {"healthy", [](Desktop&) {}, {}, Call::EventTapCreate},
      {"port lost", [](Desktop& d) { d.invalidate_event_taps(); },
       {"event tap was unusable, rebuilt it", "input tap not healthy (woke=true), recovery: Rebuilt"},
       Call::EventTapCreate},
      {"left disabled",
       [](Desktop& d) {
         d.inject_fault(Call::EventTapEnable, macos::sim::Fault::error(1).once());
         d.disable_event_taps(macos::sim::TapDisableReason::Timeout);
       },
       {"event tap was disabled, re-enabled it", "input tap not healthy (woke=true), recovery: Reenabled"},
       Call::EventTapEnable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningSources world;
    ASSERT_TRUE(world.started) << world.started.error().display();
    Desktop& d = world.desktop();
    world.frame();
    c.harm(d);
    d.press_key(4, 0);
    world.frame();
    const bool harmed = !c.warnings.empty();
    EXPECT_EQ(world.fates(), std::vector<InputFate>{harmed ? InputFate::Bypassed : InputFate::Delivered});

    d.clear_call_log();
    log::Capture capture(*log::Filter::parse("drovik::ecs::systems=warn,drovik::platform::input=warn,off"));
    d.sleep_and_wake(false);
    EXPECT_EQ(world.frame(), "SystemWoke");
    const std::string text = capture.text();
    if (c.warnings.empty()) {
      EXPECT_EQ(text, "");
    }
    for (const std::string& line : c.warnings) EXPECT_THAT(text, HasSubstr(line));
    EXPECT_EQ(d.call_log(c.restored_by).size(), harmed ? 1u : 0u);

    d.press_key(4, 0);
    world.frame();
    EXPECT_EQ(world.fates(), std::vector<InputFate>{InputFate::Delivered});
  }
}

// The world holds the run-loop owner, so dropping the world releases every source: what the
// desktop announces afterwards, queued before the drop or after it, finds no callback on freed
// memory.
TEST(SourcesInTheWorld, DroppingTheWorldReleasesEverySource) {
  RunningSources world;
  ASSERT_TRUE(world.started) << world.started.error().display();
  world.frame();
  Desktop& d = world.desktop();
  d.launch_application(macos::sim::ApplicationSpec{});
  d.create_space(1);
  d.sleep_and_wake(false);
  d.clear_call_log();
  world.frames.app = world::App();
  for (Call call : {Call::RemoveEventHandler, Call::EventTapEnable, Call::NotificationCenterRemoveObserver,
                    Call::ObserverRemoveNotification, Call::DisplayRemoveReconfigurationCallback})
    EXPECT_THAT(d.call_log(call), Not(IsEmpty())) << macos::sim::call_name(call);

  d.activate_application(502);
  d.post_connection_notification(1328, std::vector<std::uint8_t>(8, 1));
  d.add_display(side_display());
  d.show_mission_control(Desktop::MissionControl::Desktop);
  d.sleep_and_wake(true);
  d.press_key(4, 0);
  macos::cf::run_loop_run_in_mode(macos::cf::run_loop_default_mode, 0, false);
  EXPECT_EQ(world.fates(), std::vector<InputFate>{InputFate::Bypassed});
}

}  // namespace
}  // namespace drovik::ecs::os_sources_world_test
