// The window-server, display, process, Mission Control and workspace sources, each on its own.

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/filter.h"
#include "log/setup.h"
#include "macos/sim/calls.h"
#include "manager/process/process_os.h"
#include "sources/display.h"
#include "sources/mission_control.h"
#include "sources/notify.h"
#include "sources/process/process_handler.h"
#include "sources/sources_fixture.h"
#include "sources/workspace/workspace_observer.h"

namespace drovik::platform::testing::sources_test {
namespace {

using macos::sim::Call;
using macos::sim::Desktop;
using macos::sim::Fault;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Unwraps the result of a start function. On an error it records the message as a test failure and
// then throws, because the ASSERT macros cannot be used in a function that returns a value and the
// test must not go on without its guard.
template <class T>
T started(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().display();
    throw std::runtime_error("not started");
  }
  return std::move(*r);
}

// Counts overlapping matches as well, since each search resumes one character after the last hit:
// "aa" occurs twice in "aaa". The tests pass "\n" to count log lines.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// ---- window-server notifications

TEST(KnownCGSEventTest, AcceptsExactlyTheKnownCodesAndShowsTheirNames) {
  std::size_t known = 0;
  // The scan should find 41 codes; the one with every bit set lies far outside its range and is
  // added by hand below.
  for (std::uint32_t code = 0; code < 5000; ++code) known += notify::known_cgs_event(code).has_value() ? 1 : 0;
  EXPECT_EQ(known + 1, 42u);  // and the code with every bit set
  EXPECT_EQ(fmt::format("{}", *notify::known_cgs_event(0xFFFFFFFF)), "All");
  EXPECT_EQ(fmt::format("{}", *notify::known_cgs_event(1700)), "TransitionDidFinish");
  // 1330 directly follows the known codes 1326 to 1329, so a check by range instead of by exact
  // code would let it through.
  EXPECT_FALSE(notify::known_cgs_event(1330));
}

// These tests cover both ways into the handler: bytes passed straight to handle, and notifications
// of the simulated window server that arrive through start and the run loop.
class Notify : public Sources {};

TEST_F(Notify, PayloadsOfEachCode) {
  const macos::sim::SpaceId user = desktop->spaces(1).front();
  const macos::sim::WindowId w = desktop->windows().front();
  desktop->enter_full_screen(w);
  // Read only after the window went full screen, because that moves it to a space of the
  // full-screen type.
  const macos::sim::SpaceId full_screen = desktop->window(w)->space;
  // Writes the low n bytes of v, lowest first; with n = 7 the top byte is missing. The modulo
  // keeps the shift below 64 bits, beyond which it would be undefined, so a longer n repeats the
  // bytes.
  const auto le = [](std::uint64_t v, std::size_t n) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * (i % 8))));
    return out;
  };
  std::vector<std::uint8_t> window_payload = le(user, 8);
  // The window id follows the 8-byte space id as four little-endian bytes: 0x00000539 is 1337, and
  // the whole payload is 12 bytes long.
  for (std::uint8_t b : {0x39, 0x05, 0x00, 0x00}) window_payload.push_back(b);
  struct Case {
    std::uint32_t code;
    std::vector<std::uint8_t> payload;
    std::vector<std::string> sent;
    std::string logged;
  };
  // A space or window-destroyed payload that is one byte short is dropped without an event or a
  // log line, whereas a short 806 payload is still logged, with None as its window. 1327 sends an
  // event for a user space (type 0) but only logs a full-screen one (type 4). A complete 1326
  // payload does both, sending the window and logging the space.
  const std::vector<Case> cases = {
      {1328, le(0x0102030405060708, 7), {}, ""},
      {1328, le(0x0102030405060708, 8), {"SpaceDestroyed { space_id: 72623859790382856 }"}, ""},
      {1328, {}, {}, ""},
      {1327, le(user, 8), {fmt::format("SpaceCreated {{ space_id: {} }}", user)}, ""},
      {1327, le(full_screen, 8), {}, fmt::format("SpaceCreated space = {}, space_type = 4", full_screen)},
      {1327, le(user, 7), {}, ""},
      {1329, le(user, 8), {}, fmt::format("SpaceCurrentChanged space = {}, space_type = 0", user)},
      {1326, std::vector<std::uint8_t>(window_payload.begin(), window_payload.end() - 1), {}, ""},
      {1326, window_payload, {"WindowDestroyed { window_id: 1337, source: SpaceNotification }"},
       fmt::format("SpaceWindowDestroyed space = {}, window_id = 1337", user)},
      {1330, le(1, 8), {}, "Unknown event received: 1330"},
      {806, le(77, 4), {}, "WindowMoved window_id = Some(77)"},
      {806, le(77, 3), {}, "WindowMoved window_id = None"},
      {1401, {}, {}, "Unhandled event WorkspaceDidChange: None"},
  };
  // The handler is called directly and the run loop is never turned here, so what sent() returns
  // was sent during handle itself.
  notify::NotifyHandler handler(sender, macos::skylight::main_connection_id());
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("code {} with {} bytes", c.code, c.payload.size()));
    // A new capture for each case keeps the text to that case's lines; the filter silences the
    // other modules.
    log::Capture capture(*log::Filter::parse("drovik::platform::notify=debug,off"));
    // An empty vector may still return a non-null data pointer, so the null payload is passed
    // explicitly.
    handler.handle(c.code, c.payload.empty() ? nullptr : c.payload.data(), c.payload.size());
    EXPECT_EQ(sent(), c.sent);
    const std::string text = capture.text();
    if (c.logged.empty()) EXPECT_EQ(text, "");
    else {
      EXPECT_THAT(text, HasSubstr(c.logged));
      EXPECT_EQ(count(text, "\n"), 1u) << text;
    }
  }
}

TEST_F(Notify, TheDesktopsSpaceChangesArrive) {
  auto guard = started(notify::NotifyHandler::start(sender, macos::skylight::main_connection_id()));
  const macos::sim::SpaceId space = desktop->create_space(1);
  EXPECT_THAT(pumped(), ElementsAre(fmt::format("SpaceCreated {{ space_id: {} }}", space)));
  const macos::sim::WindowId moved = 101;
  desktop->move_window_to_space(moved, space);
  desktop->switch_space(space);
  desktop->destroy_space(space);
  // Nothing closes window 101, yet it is reported as destroyed twice while its space changes and
  // goes away. The source field tells that these reports come from space notifications. Switching
  // the space adds no event, since 1329 is only logged.
  EXPECT_THAT(pumped(), ElementsAre("WindowDestroyed { window_id: 101, source: SpaceNotification }",
                                    "WindowDestroyed { window_id: 101, source: SpaceNotification }",
                                    fmt::format("SpaceDestroyed {{ space_id: {} }}", space)));
  desktop->quit_application(503);
  EXPECT_THAT(pumped(), ElementsAre("WindowDestroyed { window_id: 301, source: SpaceNotification }"));
}

// The window server keeps its registrations, so a handler whose guard is gone (or whose start
// failed half-way) is still called: it must be alive and send nothing.
TEST_F(Notify, AHandlerWithoutItsGuardStaysAliveAndQuiet) {
  // The tests compare against this starting count because handlers kept by earlier tests in the
  // same process may already be in it.
  const std::size_t kept = notify::kept_notify_handlers();
  {
    auto guard = started(notify::NotifyHandler::start(sender, macos::skylight::main_connection_id()));
    // Happens while the guard is alive but is not pumped until it is gone, so the empty result
    // below also covers notifications still under way.
    desktop->create_space(1);
  }
  desktop->create_space(1);
  // Eight bytes make a complete payload for 1328, so the silence cannot be put down to a short
  // one.
  desktop->post_connection_notification(1328, std::vector<std::uint8_t>(8, 1));
  EXPECT_THAT(pumped(), IsEmpty());
  EXPECT_EQ(notify::kept_notify_handlers(), kept + 1);

  // The fault applies to 1328 alone, so the registrations made before it succeed and start fails
  // half-way.
  desktop->inject_fault(Call::RegisterConnectionNotifyProc, Fault::error(1000).about(1328));
  auto failed = notify::NotifyHandler::start(sender, macos::skylight::main_connection_id());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Generic error: drovik::platform::notify::NotifyHandler::start: MacOS Error Code: 1000");
  desktop->create_space(1);  // 1327 was registered before the refusal
  EXPECT_THAT(pumped(), IsEmpty());
  // The failed start adds one more kept handler, because the registration of 1327 still refers to
  // it.
  EXPECT_EQ(notify::kept_notify_handlers(), kept + 2);
}

// ---- display reconfiguration

TEST(DisplayEventTest, TheFirstTestedFlagDecides) {
  // Several flags can be set at once, and the order of the tests decides. 0x30 holds both add
  // (0x10) and remove (0x20) and counts as added; 0x1002 holds moved (0x2) and a changed desktop
  // shape (0x1000) and counts as moved. Flags without any of these four, such as 0x40C or 0, fall
  // through to configured.
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0x30, "DisplayAdded { display_id: 4 }"},      {0x20, "DisplayRemoved { display_id: 4 }"},
      {0x1002, "DisplayMoved { display_id: 4 }"},    {0x1000, "DisplayResized { display_id: 4 }"},
      {0x1, "DisplayConfigured { display_id: 4 }"},  {0x0, "DisplayConfigured { display_id: 4 }"},
      {0x40C, "DisplayConfigured { display_id: 4 }"}};
  for (const auto& [flags, event] : cases)
    EXPECT_EQ(util::debug_string(display::display_event(4, flags)), event) << fmt::format("{:#x}", flags);
}

class Display : public Sources {};

TEST_F(Display, EveryCallbackOfTheDesktopBecomesOneEvent) {
  auto guard = started(display::DisplayHandler::start(sender));
  const auto id = desktop->add_display(side_display());
  desktop->set_display_bounds(id, {{1920, 0}, {1440, 900}});
  desktop->reconfigure_display(id, 0x1002);
  desktop->remove_display(id);
  // Adding, resizing and removing a display each call back twice: first an announcement, which
  // becomes DisplayConfigured, then the change itself. reconfigure_display passes its flags on in
  // a single callback, so 0x1002 yields just DisplayMoved, and the four actions make seven events.
  EXPECT_THAT(pumped(), ElementsAre("DisplayConfigured { display_id: 2 }", "DisplayAdded { display_id: 2 }",
                                    "DisplayConfigured { display_id: 2 }", "DisplayResized { display_id: 2 }",
                                    "DisplayMoved { display_id: 2 }", "DisplayConfigured { display_id: 2 }",
                                    "DisplayRemoved { display_id: 2 }"));
}

TEST_F(Display, TheGuardRemovesTheCallbackAndWhatItHadQueued) {
  auto guard = started(display::DisplayHandler::start(sender));
  // Left in the queue on purpose: the guard has to discard it, while the display added after the
  // reset must not be heard at all.
  desktop->reconfigure_display(1, 0x1);
  guard.reset();
  desktop->add_display(side_display());
  EXPECT_THAT(pumped(), IsEmpty());
  // Status 0 shows that the removal was accepted; at(0) throws if it was never attempted.
  EXPECT_EQ(desktop->call_log(Call::DisplayRemoveReconfigurationCallback).at(0).status, 0);
}

TEST_F(Display, ARefusedRegistrationIsPermissionDenied) {
  desktop->inject_fault(Call::DisplayRegisterReconfigurationCallback, Fault::error(1000));
  auto failed = display::DisplayHandler::start(sender);
  ASSERT_FALSE(failed);
  // The desktop's error code is carried into the message, so a refused registration can be told
  // from other denials.
  EXPECT_EQ(failed.error().display(), "Permission denied: registering display handler callback: CGError(1000)");
}

// ---- process events

class Processes : public Sources {
 public:
  // Initialised after the Sources base, so the sender it is given already exists. The process
  // handler and each launch event share ownership of it, which is why some tests check its use
  // count.
  std::shared_ptr<workspace::WorkspaceObserver> observer = workspace::WorkspaceObserver::create(sender);
  // Looks up the serial number when called, so call it while the process is running.
  std::string launched(macos::sim::Pid pid) {
    return "ApplicationLaunched { psn: " + psn_text(pid) + ", observer: WorkspaceObserver }";
  }
};

TEST_F(Processes, EveryRunningProcessIsReportedBeforeStartReturns) {
  auto guard = started(process::ProcessHandler::start(sender, observer));
  const macos::sim::Pid own = desktop->program_pid();
  // Read with sent() and not pumped(): the launches must be there without a turn of the run loop.
  EXPECT_THAT(sent(), ElementsAre(launched(own), launched(501), launched(502), launched(503),
                                  launched(desktop->dock_pid())));
  // Five events and the handler hold the observer.
  EXPECT_EQ(observer.use_count(), 1 + 1);
}

TEST_F(Processes, LaunchQuitAndEveryFrontChangeArrive) {
  auto guard = started(process::ProcessHandler::start(sender, observer));
  // Discards the launches that start reports for the processes already running.
  sent();
  const macos::sim::Pid editor = desktop->launch_application(app("Editor"));
  // Both texts are built before the editor quits, so they do not depend on looking up a process
  // that has gone.
  const std::string editor_launched = launched(editor);
  const std::string editor_psn = psn_text(editor);
  desktop->activate_application(502);  // by the user
  desktop->quit_application(editor);
  macos::skylight::set_front_process_with_options(desktop->psn(503), 0, 0);  // by the program
  EXPECT_THAT(pumped(), ElementsAre(editor_launched, "ApplicationFrontSwitched { psn: " + psn_text(502) + " }",
                                    "ApplicationTerminated { psn: " + editor_psn + " }",
                                    "ApplicationFrontSwitched { psn: " + psn_text(503) + " }"));
}

TEST_F(Processes, UnknownKindsAreLoggedOnce) {
  auto guard = started(process::ProcessHandler::start(sender, observer));
  sent();
  log::Capture capture(*log::Filter::parse("drovik::platform::process=error,off"));
  // Calls the handler directly, with a kind it does not know.
  guard->process_handler({0, 4711}, 9);
  // When reading the kind fails, the status takes the place of the kind: the launch below is
  // logged as unknown event 12 and sends nothing. The fault applies once, so later reads are not
  // affected.
  desktop->inject_fault(Call::GetEventKind, Fault::error(12).once());
  desktop->launch_application(app("Editor"));
  EXPECT_THAT(pumped(), IsEmpty());
  const std::string text = capture.text();
  EXPECT_EQ(count(text, "\n"), 2u) << text;
  EXPECT_THAT(text, HasSubstr("Unknown process event: 9"));
  EXPECT_THAT(text, HasSubstr("Unknown process event: 12"));
}

TEST_F(Processes, AFailedInstallationFailsStartAndKeepsTheLaunchesSent) {
  // The number of processes on the built-in desktop. It grows with each round, because the Editor
  // launched in one round is already running in the next.
  std::size_t running = 5;
  // Installation can fail with an error status or with a null result, and both must lead to the
  // same error.
  for (const Fault& fault : {Fault::error(-50), Fault::null()}) {
    desktop->inject_fault(Call::InstallEventHandler, fault.once());
    auto failed = process::ProcessHandler::start(sender, observer);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "Permission denied: drovik::platform::process::ProcessHandler::start: Error registering process event "
              "handler.");
    // The running processes are reported before the handler is installed, so their launches are
    // sent even though start fails: 5 in the first round, 6 in the second.
    EXPECT_EQ(sent().size(), running);
    desktop->launch_application(app("Editor"));
    ++running;
    // No handler was installed, so the new launch goes unheard.
    EXPECT_THAT(pumped(), IsEmpty());
  }
}

TEST_F(Processes, TheGuardRemovesTheHandlerAndItsQueuedEvents) {
  auto guard = started(process::ProcessHandler::start(sender, observer));
  sent();
  desktop->launch_application(app("Queued"));
  guard.reset();
  desktop->launch_application(app("Later"));
  EXPECT_THAT(pumped(), IsEmpty());
  EXPECT_EQ(desktop->call_log(Call::RemoveEventHandler).at(0).status, 0);
  // Only the fixture's reference is left: the handler has let go of the observer, and no queued
  // event still holds it.
  EXPECT_EQ(observer.use_count(), 1);
}

// ---- Mission Control

class MissionControl : public Sources {};

TEST_F(MissionControl, EachPresentationAndTheExitArrive) {
  mission_control::MissionControlHandler handler(sender);
  // Constructing the handler does not observe anything yet; observe does the registration and can
  // fail.
  ASSERT_TRUE(handler.observe());
  desktop->show_mission_control(Desktop::MissionControl::AllWindows);
  desktop->show_mission_control(Desktop::MissionControl::FrontWindows);
  desktop->show_mission_control(Desktop::MissionControl::Desktop);
  desktop->exit_mission_control();
  EXPECT_THAT(pumped(), ElementsAre("MissionControlShowAllWindows", "MissionControlShowFrontWindows",
                                    "MissionControlShowDesktop", "MissionControlExit"));
}

TEST_F(MissionControl, OnlyRealRegistrationFailuresAreLogged) {
  // -25209 is the accessibility API's code for a notification that is already registered, so it is
  // not logged as an error. -25204 is a real failure and is.
  desktop->inject_fault(Call::ObserverAddNotification, Fault::error(-25209).named("AXExposeShowAllWindows"));
  desktop->inject_fault(Call::ObserverAddNotification, Fault::error(-25204).named("AXExposeExit"));
  log::Capture capture(*log::Filter::parse("drovik::platform::mission_control=error,off"));
  mission_control::MissionControlHandler handler(sender);
  // Neither refusal fails observe as a whole; the remaining notifications still arrive, as the
  // desktop presentation below shows.
  ASSERT_TRUE(handler.observe());
  EXPECT_EQ(capture.text().find("AXExposeShowAllWindows"), std::string::npos) << capture.text();
  EXPECT_THAT(capture.text(),
              HasSubstr(fmt::format("error registering AXExposeExit for application {}: -25204", desktop->dock_pid())));
  desktop->show_mission_control(Desktop::MissionControl::Desktop);
  EXPECT_THAT(pumped(), ElementsAre("MissionControlShowDesktop"));
}

TEST_F(MissionControl, DroppingStopsObservingAndAnIdleHandlerWarns) {
  {
    mission_control::MissionControlHandler handler(sender);
    ASSERT_TRUE(handler.observe());
    // Still queued when the handler is destroyed at the end of the scope, so it must be dropped,
    // just as the later exit must not be heard.
    desktop->show_mission_control(Desktop::MissionControl::AllWindows);
  }
  desktop->exit_mission_control();
  EXPECT_THAT(pumped(), IsEmpty());
  // Begins after the first handler is gone, so the warning can only come from the idle one, which
  // was destroyed without a call to observe.
  log::Capture capture(*log::Filter::parse("drovik::platform::mission_control=warn,off"));
  { mission_control::MissionControlHandler idle(sender); }
  EXPECT_THAT(capture.text(), HasSubstr("unobserving without observe or element"));
}

class MissionControlWithoutDock : public Sources {
 public:
  // Static because its result is needed for the Sources base, before the object itself exists.
  static macos::sim::DesktopDescription without_dock() {
    auto d = macos::sim::DesktopDescription::builtin();
    d.dock_process = false;
    return d;
  }
  MissionControlWithoutDock() : Sources(without_dock()) {}
};

TEST_F(MissionControlWithoutDock, ObserveFailsWithNotFound) {
  mission_control::MissionControlHandler handler(sender);
  // The handler observes the Dock's process and looks up its pid first, so without a Dock it fails
  // here and not in the constructor.
  auto failed = handler.observe();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "Not found: drovik::platform::mission_control::MissionControlHandler::dock_pid: can not find dock.");
}

// ---- workspace notifications and key-value observation

class Workspace : public Sources {
 public:
  // Runs after the member initialisers, so observer is already set although it is declared below.
  Workspace() { observer->start(); }
  std::shared_ptr<workspace::WorkspaceObserver> observer = workspace::WorkspaceObserver::create(sender);
};

TEST_F(Workspace, EachNotificationBecomesItsEvent) {
  const auto second = desktop->add_display(side_display());
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> sent;
  };
  // The cases run in order on one desktop and build on each other: the first brings 502 to the
  // front, and the key window cases rely on it still being there.
  const std::vector<Case> cases = {
      {"activation",
       [&] { desktop->activate_application(502); },
       {"ApplicationDeactivated { pid: 501 }", "ApplicationActivated { pid: 502 }"}},
      {"hide", [&] { desktop->hide_application(503); }, {"ApplicationHidden { pid: 503 }"}},
      {"unhide", [&] { desktop->unhide_application(503); }, {"ApplicationVisible { pid: 503 }"}},
      // The menu bar follows the front application's key window onto the other display.
      {"key window away",
       [&] {
         // x = 2000 lies on the side display, which spans 1920 to 3200; the next case moves the
         // window back to the main one.
         desktop->move_window(desktop->focused_window(502), {2000, 100});
       },
       {"DisplayChanged"}},
      {"key window back",
       [&] {
         desktop->move_window(desktop->focused_window(502), {100, 100});
       },
       {"DisplayChanged"}},
      {"space", [&] { desktop->switch_space(2); }, {"SpaceChanged"}},
      {"display", [&] { desktop->set_active_display(second); }, {"DisplayChanged"}},
      {"theme", [&] { desktop->set_dark_appearance(true); }, {"ThemeChanged"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    // Pumping after each action ties the events to the action that caused them.
    EXPECT_EQ(pumped(), c.sent);
  }
}

TEST_F(Workspace, MessagesDescribeTheNotification) {
  desktop->sleep_and_wake(false);
  desktop->set_menu_bar_hidden(true);
  desktop->set_dock(1, std::nullopt);
  desktop->restart_dock();
  const std::vector<std::string> got = pumped();
  // Stops the test on a wrong count, because the lines below index the four entries. Each action
  // gives one event, in the order of the calls.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_THAT(got[0], StartsWith("SystemWoke { msg: \"WorkspaceObserver: "));
  EXPECT_THAT(got[0], HasSubstr("NSWorkspaceDidWakeNotification"));
  EXPECT_THAT(got[1], StartsWith("MenuBarHiddenChanged { msg: \"WorkspaceObserver: "));
  EXPECT_THAT(got[2], StartsWith("DockDidChangePref { msg: \"WorkspaceObserver: "));
  EXPECT_THAT(got[3], StartsWith("DockDidRestart { msg: \"WorkspaceObserver: "));
}

TEST_F(Workspace, ItsLastReferenceDeregistersItAndDropsWhatWasQueued) {
  desktop->sleep_and_wake(false);
  log::Capture capture(*log::Filter::parse("drovik::platform::workspace=info,off"));
  // No handler or event shares the observer in this test, so this is its last reference. The
  // wake-up queued above must not reach it any more.
  observer.reset();
  EXPECT_THAT(capture.text(), HasSubstr("deregistering callbacks."));
  desktop->hide_application(503);
  EXPECT_THAT(pumped(), IsEmpty());
}

TEST_F(Workspace, AProcessStillLaunchingIsReportedOnceItFinishes) {
  // The false marks the application as not yet finished launching.
  const macos::sim::Pid pid = desktop->launch_application(app("Slow", false));
  const auto psn = desktop->psn(pid);
  auto process = manager::process::Process::create({psn.high, psn.low}, observer);
  EXPECT_FALSE(process->ready());
  // Observation reports the current value straight away; a 0 means still launching and must not
  // count as a launch.
  EXPECT_THAT(pumped(), IsEmpty());  // the initial value 0
  desktop->finish_launching(pid);
  EXPECT_THAT(pumped(), ElementsAre("ApplicationLaunched { psn: " + psn_text(pid) + ", observer: WorkspaceObserver }"));
  // The observation ends with the report, so later changes cannot report the same launch again.
  EXPECT_THAT(desktop->key_value_observations(pid), IsEmpty());
  EXPECT_FALSE(process->record().observing_finished_launching.load());
}

TEST_F(Workspace, AProcessOfAnotherPolicyIsReportedAtItsFirstChange) {
  const macos::sim::Pid pid =
      desktop->launch_application(app("Agent", true, macos::appkit::ActivationPolicy::Accessory));
  const auto psn = desktop->psn(pid);
  auto process = manager::process::Process::create({psn.high, psn.low}, observer);
  EXPECT_FALSE(process->ready());
  EXPECT_THAT(pumped(), IsEmpty());  // the initial value equals the cached policy
  desktop->set_activation_policy(pid, macos::appkit::ActivationPolicy::Regular);
  EXPECT_THAT(pumped(), ElementsAre("ApplicationLaunched { psn: " + psn_text(pid) + ", observer: WorkspaceObserver }"));
  // 0 is the regular policy: the cached value has followed the change.
  EXPECT_EQ(process->record().policy, 0);
  EXPECT_THAT(desktop->key_value_observations(pid), IsEmpty());
}

TEST_F(Workspace, OtherKeyPathsAndANullContextSendNothing) {
  log::Capture capture(*log::Filter::parse("drovik::platform::workspace=warn,off"));
  const macos::appkit::RunningApplication app = macos::appkit::RunningApplication::with_process_identifier(501);
  macos::appkit::KeyValueChange change;
  // With 0 the second call would send nothing anyway; 1 makes sure that it is the null context
  // that stops it.
  change.new_value = macos::cf::Value::integer(1);
  // Passes a valid context, so the key path alone is the reason for the refusal. The next call
  // does the reverse, with a known key path and no context.
  observer->observe_value_for_key_path("hidden", app, change, observer.get());
  observer->observe_value_for_key_path("finishedLaunching", app, change, nullptr);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_THAT(capture.text(), HasSubstr("unknown key path \"hidden\""));
  EXPECT_THAT(capture.text(), HasSubstr("null pointer passed as context"));
}

}  // namespace
}  // namespace drovik::platform::testing::sources_test
