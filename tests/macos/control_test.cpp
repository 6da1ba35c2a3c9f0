/*
 * Drives the simulated desktop with JSON request lines and checks the answers as well as what
 * changed. A request is one object with an "op"; answer() runs it and returns an object with
 * either "ok" and a result or "error" and the reason. Ops and direct calls to cg, appkit and
 * skylight act on the same desktop, so a test can cause something on one side and read it on the
 * other. Logs, faults and clock settings last from one request to the next within a test, so
 * several tests clear a log or note a sequence number before they count.
 */
#include "macos/sim/control/ops.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "macos/appkit.h"
#include "macos/coregraphics.h"
#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "macos/skylight.h"
#include "source_paths.h"

namespace drovik::macos::sim::control::control_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// The id goes in as a bare number, since a quoted one is refused.
std::string fmt_window(int id) { return R"({"op": "window", "id": )" + std::to_string(id) + "}"; }

// Holds one desktop per test and two ways to ask it: ask() for answers that may be errors, ok()
// for requests that must succeed.
class ControlTest : public ::testing::Test {
 protected:
  // The built-in description supplies the ids that the requests below take for granted, such as
  // application 501, windows 101 and 201 and display 1.
  DesktopScope scope{DesktopDescription::builtin()};

  // An answer that is not JSON makes the parser throw, which fails the test.
  json ask(const std::string& line) { return json::parse(answer(scope.desktop(), line)); }
  json ok(const std::string& line) {
    json a = ask(line);
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(a.contains("ok")) << line << " -> " << a.dump();
    // A refused request yields null. Reading a number from that null throws, so a test does not
    // run on with a made-up id.
    return a.value("ok", json());
  }
};

// Requests that must be refused, and the words of the refusal.
TEST_F(ControlTest, RefusesBadRequests) {
  // Each row pairs a request with a part of the expected message. Between them they cover text
  // that does not parse, missing and unknown members, wrong types and values out of range. An
  // unknown member is refused rather than ignored, so a misspelt option cannot pass unnoticed. The
  // two id rows with 0 show different upper limits: close_window takes a signed 32-bit range,
  // window an unsigned one.
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "not a JSON request"},
      {"[1]", "one JSON object"},
      {R"({"id": 1})", "needs an \"op\""},
      {R"({"op": "teleport"})", "unknown op \"teleport\""},
      {R"({"op": "close_window"})", "close_window: missing member \"id\""},
      {R"({"op": "close_window", "id": "101"})", "close_window.id: expected an integer"},
      {R"({"op": "close_window", "id": 101, "force": true})", "close_window: unknown member \"force\""},
      {R"({"op": "close_window", "id": 9999})", "9999"},
      {R"({"op": "open_window", "pid": 501, "frame": [0, 0, 0, 10]})",
       "open_window.frame: width and height must be above 0"},
      {R"({"op": "open_window", "pid": 501, "colour": "red"})", "open_window: unknown member \"colour\""},
      {R"({"op": "set_trusted"})", "set_trusted: missing member \"trusted\""},
      {R"({"op": "set_trusted", "trusted": 1})", "trusted: expected true or false"},
      {R"({"op": "set_keyboard_layout", "keyboard": "klingon"})", "keyboard: expected \"us\", \"french\" or null"},
      {R"({"op": "move_window", "id": 101, "origin": [1]})", "move_window.origin: expected an array of 2 numbers"},
      {R"({"op": "window", "id": 4242})", "window: no window 4242"},
      {R"({"op": "wait_quiet", "quiet_ms": -1})", "wait_quiet.quiet_ms: expected an integer from 0 to 600000"},
      {R"({"op": "show_mission_control", "kind": "spaces"})", "show_mission_control.kind: expected \"all_windows\""},
      {R"({"op": "post_connection_notification", "code": 1328, "bytes": [256]})", "bytes: expected an array of bytes"},
      {R"({"op": "set_menu_bar_hidden", "hidden": "yes"})", "set_menu_bar_hidden.hidden: expected true or false"},
      {R"({"op": "press_key", "key_code": 70000})", "press_key.key_code: expected an integer from 0 to 65535"},
      {R"({"op": "swipe", "fingers": 3, "travel": 2})", "swipe.travel: expected a share of the trackpad from -1 to 1"},
      {R"({"op": "swipe", "fingers": 0, "travel": 0.3})", "swipe.fingers: expected an integer from 1 to 10"},
      {R"({"op": "swipe", "fingers": 3, "travel": "far"})", "swipe.travel: expected a number"},
      {R"({"op": "close_window", "id": 0})", "close_window.id: expected an integer from 1 to 2147483647"},
      {R"({"op": "window", "id": 0})", "window.id: expected an integer from 1 to 4294967295"},
      {R"({"op": "mouse_down", "button": "middle", "point": [1, 2]})",
       "mouse_down.button: expected \"left\" or \"right\""},
      {R"({"op": "drag", "point": [1]})", "drag.point: expected an array of 2 numbers"},
      {R"({"op": "mouse_up", "point": [1, 2], "clicks": 2})", "mouse_up: unknown member \"clicks\""},
      {R"({"op": "scroll", "dy": "up"})", "scroll.dy: expected a number"},
      {R"({"op": "scroll", "dy": 1, "count": 0})", "scroll.count: expected an integer from 1 to 1000"},
      {R"({"op": "gesture", "phase": "wiggle", "touches": []})", "gesture.phase: expected \"began\""},
      {R"({"op": "gesture", "phase": "began", "touches": [{"identity": 1, "position": [0.5]}]})",
       "gesture.touches: expected"},
      {R"({"op": "gesture", "phase": "began", "touches": [{"identity": 1, "position": [0.5, 0.5], "phase": "began", "force": 3}]})",
       "gesture.touches: expected"},
      {R"({"op": "gesture", "phase": "began", "touches": [], "fingers": 3})", "gesture: unknown member \"fingers\""},
      {R"({"op": "disable_event_taps", "reason": "bored"})",
       "disable_event_taps.reason: expected \"timeout\" or \"user_input\""},
      {R"({"op": "mouse_up", "point": [1, 2], "disable_taps": "bored"})",
       "mouse_up.disable_taps: expected \"timeout\" or \"user_input\""},
      {R"({"op": "set_backing_scale_factors", "status_bar_window": 0, "main_screen": null})",
       "set_backing_scale_factors.status_bar_window: expected a number above 0 or null"},
      {R"({"op": "inject_fault", "call": "cg::teleport"})", "inject_fault.call: no call named \"cg::teleport\""},
      {R"({"op": "inject_fault", "call": "cg::warp_mouse_cursor_position", "times": 0})",
       "inject_fault.times: expected an integer from 1"},
      {R"({"op": "advance_clock", "ns": -5})", "advance_clock.ns: expected an integer from 0"},
  };
  for (const auto& [request, error] : cases) {
    // Adds the request to any failure message, since all rows share the same checks.
    SCOPED_TRACE(request);
    const json a = ask(request);
    // This has to stop the test: `a` is const, and indexing a const object by a key it lacks is
    // undefined in nlohmann::json.
    ASSERT_TRUE(a.contains("error")) << a.dump();
    EXPECT_THAT(a["error"].get<std::string>(), HasSubstr(error));
  }
}

TEST_F(ControlTest, AnnouncementsAndTheDockRestart) {
  // Read before the restart, to have something to compare the new pid with.
  const Pid dock = scope->dock_pid();
  // These ops are checked for acceptance alone; ok() reports the line if one is refused.
  for (const char* line : {R"({"op": "sleep_and_wake", "invalidate_taps": true})", R"({"op": "set_menu_bar_hidden", "hidden": true})",
                           R"({"op": "change_dock_preferences"})", R"({"op": "show_mission_control", "kind": "desktop"})",
                           R"({"op": "exit_mission_control"})", R"({"op": "reconfigure_display", "id": 1, "flags": 1})",
                           R"({"op": "post_connection_notification", "code": 1328, "bytes": [1, 0, 0, 0, 0, 0, 0, 0]})"})
    ok(line);
  // The op answers with the new Dock's pid, which must differ from the old one and match what the
  // desktop now reports.
  const json restarted = ok(R"({"op": "restart_dock"})");
  EXPECT_NE(restarted.get<Pid>(), dock);
  EXPECT_EQ(restarted.get<Pid>(), scope->dock_pid());
}

TEST_F(ControlTest, DriverCallsChangeTheDesktop) {
  // The desktop picks the id here and returns it as the result, and the rest of the test addresses
  // the window by it.
  const json id = ok(R"({"op": "open_window", "pid": 501, "title": "Notes", "frame": [10, 20, 300, 200]})");
  ASSERT_TRUE(id.is_number_integer());
  json w = ok(fmt_window(id.get<int>()));
  EXPECT_EQ(w["title"], "Notes");
  EXPECT_EQ(w["frame"], json::parse("[10.0, 20.0, 300.0, 200.0]"));
  EXPECT_EQ(w["pid"], 501);

  // Moving must keep the size and resizing must keep the origin, so the two together give [50, 60,
  // 400, 300].
  ok(R"({"op": "move_window", "id": )" + id.dump() + R"(, "origin": [50, 60]})");
  ok(R"({"op": "resize_window", "id": )" + id.dump() + R"(, "size": [400, 300]})");
  ok(R"({"op": "retitle_window", "id": )" + id.dump() + R"(, "title": "Renamed"})");
  w = ok(fmt_window(id.get<int>()));
  EXPECT_EQ(w["frame"], json::parse("[50.0, 60.0, 400.0, 300.0]"));
  EXPECT_EQ(w["title"], "Renamed");

  ok(R"({"op": "close_window", "id": )" + id.dump() + "}");
  // A closed window is an error on lookup, not an empty result.
  EXPECT_TRUE(ask(fmt_window(id.get<int>())).contains("error"));
}

TEST_F(ControlTest, LaunchesApplicationsWithTheirWindowsAndSwitchesFocus) {
  // Here the request chooses the pid and the window ids itself, so the checks below can name them.
  const json pid = ok(R"({"op": "launch_application", "pid": 600, "name": "Mail",
                          "windows": [{"id": 700, "title": "Inbox"}, {"id": 701, "title": "Draft"}]})");
  EXPECT_EQ(pid, 600);
  const json windows = ok(R"({"op": "windows"})");
  // The windows op lists the windows of every application, so those of pid 600 are picked out
  // first. Their order is left open.
  std::vector<int> mail;
  for (const json& w : windows)
    if (w["pid"] == 600) mail.push_back(w["id"].get<int>());
  EXPECT_THAT(mail, ::testing::UnorderedElementsAre(700, 701));

  ok(R"({"op": "focus_window", "id": 700})");
  // Focusing a window also brings its application to the front, though the request names just the
  // window.
  EXPECT_EQ(ok(R"({"op": "frontmost"})"), json::parse(R"({"pid": 600, "window": 700})"));
  ok(R"({"op": "quit_application", "pid": 600})");
  // Quitting an application takes its windows with it.
  EXPECT_TRUE(ask(R"({"op": "window", "id": 700})").contains("error"));
}

TEST_F(ControlTest, DisplaysAndSpaces) {
  // The new display starts at x = 1920 and comes with one space, 10.
  const json display = ok(R"({"op": "add_display", "id": 2, "bounds": [1920, 0, 1280, 800], "spaces": [10]})");
  EXPECT_EQ(display, 2);
  const json space = ok(R"({"op": "create_space", "display": 2})");
  // The request gives no display: the space's id is enough to find the one it belongs to, as the
  // check on displays[1] shows.
  ok(R"({"op": "switch_space", "id": )" + space.dump() + "}");
  const json displays = ok(R"({"op": "displays"})");
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[1]["bounds"], json::parse("[1920.0, 0.0, 1280.0, 800.0]"));
  EXPECT_EQ(displays[1]["current_space"], space);
  // Space 10 from the request and the one created after it.
  EXPECT_EQ(displays[1]["spaces"].size(), 2u);
}

// The log reads from a sequence number on, so a client sees each record once.
TEST_F(ControlTest, CallLogReadsFromASequenceNumber) {
  const json first = ok(R"({"op": "call_log"})");
  // "next" is the number the next record will get, so it can be passed back as "since" to read on
  // without repeats.
  const auto next = first["next"].get<std::uint64_t>();
  // Clearing drops the records but does not restart the numbering, so "next" is the same
  // afterwards. It also shows that reading the log adds no record to it.
  scope->clear_call_log();
  const json later = ok(R"({"op": "call_log", "since": )" + std::to_string(next) + "}");
  EXPECT_EQ(later["next"], next);
  EXPECT_TRUE(later["calls"].empty());
}

// A test's desktop keeps every record; a daemon's keeps a ring of the newest, and the records it
// dropped still count, so a reader that fell behind sees what it missed.
TEST_F(ControlTest, ABoundedCallLogKeepsTheNewestAndCountsTheRest) {
  // Each warp leaves one record in the call log; its status is of no interest here.
  const auto warps = [&](int n) {
    for (int i = 0; i < n; ++i) (void)cg::warp_mouse_cursor_position({static_cast<double>(i), 0});
  };
  scope->clear_call_log();
  // Taken after the clearing, so the sums below hold wherever the numbering stands.
  const auto since = ok(R"({"op": "call_log"})")["next"].get<std::uint64_t>();
  warps(100'010);
  // No limit has been set yet, so the full number of records is still there.
  EXPECT_EQ(scope->call_log().size(), 100'010u);

  // From here on the log is a ring of three, and two more warps push older records out.
  scope->keep_newest_calls(3);
  warps(2);
  const json ring = ok(R"({"op": "call_log", "since": )" + std::to_string(since) + "}");
  const auto next = ring["next"].get<std::uint64_t>();
  // Dropped records keep their numbers: 100,010 warps and then 2 more make 100,012.
  EXPECT_EQ(next, since + 100'012);
  // The count of dropped records equals the number of the oldest one kept. With `since` at 0,
  // "next" is 100012, "dropped" is 100009 and the three calls are numbered 100009 to 100011.
  EXPECT_EQ(ring["dropped"], next - 3);
  ASSERT_EQ(ring["calls"].size(), 3u) << ring.dump();
  EXPECT_EQ(ring["calls"][0]["seq"], next - 3);
  EXPECT_EQ(ring["calls"][2]["seq"], next - 1);
  EXPECT_EQ(scope->call_log().size(), 3u);
}

// Records carry the time they were logged on the machine's monotonic clock, so another process
// can time what it caused.
TEST_F(ControlTest, CallLogRecordsAreStampedOnTheMonotonicClock) {
  // Reads the same clock the records are stamped with, in nanoseconds since its own epoch; times
  // from another clock could not be compared with them.
  const auto ns = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  scope->clear_call_log();
  const std::int64_t before = ns();
  (void)cg::warp_mouse_cursor_position({20, 20});
  // Taken between the two warps, so it bounds the first stamp from above and the second from
  // below.
  const std::int64_t between = ns();
  (void)cg::warp_mouse_cursor_position({30, 30});
  // The "calls" filter leaves out records of other functions. The array is copied out, because the
  // answer it sits in is a temporary.
  const json calls = ok(R"({"op": "call_log", "calls": ["cg::warp_mouse_cursor_position"]})")["calls"];
  ASSERT_EQ(calls.size(), 2u) << calls.dump();
  const auto first = calls[0]["at_ns"].get<std::int64_t>(), second = calls[1]["at_ns"].get<std::int64_t>();
  // The bounds allow equality, since two readings of the clock can fall on the same tick.
  EXPECT_GE(first, before);
  EXPECT_LE(first, between);
  EXPECT_GE(second, between);
}

// Typed keys and swipes reach the desktop's input path; with no event tap they go straight to
// the applications.
TEST_F(ControlTest, InputOpsGoThroughTheInputPath) {
  // The flags 524320 are 0x80020, the form in which the log prints them.
  ok(R"({"op": "press_key", "key_code": 4, "flags": 524320})");
  ok(R"({"op": "swipe", "fingers": 3, "travel": -0.3, "steps": 2})");
  const json log = ok(R"({"op": "input_log"})");
  ASSERT_EQ(log.size(), 5u) << log.dump();
  // "bypassed" marks input that no event tap was there to see.
  EXPECT_EQ(log[0], "key_down 4 flags=0x80020 bypassed");
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_THAT(log[i].get<std::string>(), HasSubstr("bypassed"));
}

// Presses, drags, wheel turns and single gesture events reach the input path as the driver's
// calls give them; a press that reaches the applications focuses the window under it.
TEST_F(ControlTest, MouseWheelAndGestureOpsGoThroughTheInputPath) {
  // Window 101 has the focus at the start, so finding 201 in front at the end proves that the
  // press moved it.
  ASSERT_EQ(ok(R"({"op": "frontmost"})")["window"], 101);
  // Makes the indexes into the log below start at this test's own first event.
  ok(R"({"op": "clear_input_log"})");
  // Only window 201 lies under this point.
  ok(R"({"op": "mouse_down", "point": [1000, 800]})");
  // No button is given here or in the press before it, and the log shows both as left. The flags
  // 1048576 are 0x100000.
  ok(R"({"op": "drag", "point": [300, 310], "flags": 1048576})");
  ok(R"({"op": "mouse_up", "button": "left", "point": [300, 310]})");
  ok(R"({"op": "mouse_down", "button": "right", "point": [5, 6]})");
  // Asking to disable the taps is accepted with none installed, and the event is logged like any
  // other.
  ok(R"({"op": "mouse_up", "button": "right", "point": [7, 8], "disable_taps": "user_input"})");
  // A count of 2 sends two wheel events, which is why log entries 5 and 6 are both scrolls.
  ok(R"({"op": "scroll", "dx": 3, "dy": -2, "momentum": 1, "count": 2, "interval_ms": 1})");
  // One touch gives a device size and the other does not, so both forms are shown to be accepted.
  ok(R"({"op": "gesture", "phase": "began", "touches": [{"identity": 7, "position": [0.4, 0.5], "phase": "began"},
        {"identity": 8, "position": [0.5, 0.5], "phase": "began", "device_size": [300, 200]}]})");
  // A gesture may end with no touches left in the list.
  ok(R"({"op": "gesture", "phase": "ended", "touches": []})");
  const json log = ok(R"({"op": "input_log"})");
  // Five mouse events, two scrolls and two gesture events.
  ASSERT_EQ(log.size(), 9u) << log.dump();
  EXPECT_EQ(log[0], "left_mouse_down (1000, 800) flags=0x0 bypassed");
  EXPECT_EQ(log[1], "left_mouse_dragged (300, 310) flags=0x100000 bypassed");
  EXPECT_EQ(log[2], "left_mouse_up (300, 310) flags=0x0 bypassed");
  EXPECT_EQ(log[3], "right_mouse_down (5, 6) flags=0x0 bypassed");
  EXPECT_EQ(log[4], "right_mouse_up (7, 8) flags=0x0 bypassed");
  EXPECT_THAT(log[5].get<std::string>(), HasSubstr("scroll_wheel"));
  EXPECT_THAT(log[6].get<std::string>(), HasSubstr("scroll_wheel"));
  EXPECT_THAT(log[7].get<std::string>(), HasSubstr("gesture"));
  EXPECT_EQ(ok(R"({"op": "frontmost"})")["window"], 201) << "the press focuses the window under it";

  // With no tap these change nothing, but they are understood.
  ok(R"({"op": "disable_event_taps", "reason": "timeout"})");
  ok(R"({"op": "invalidate_event_taps"})");
}

// Faults injected from outside make the program's OS calls fail until they are used up or cleared.
TEST_F(ControlTest, FaultsInjectedFromOutsideFailTheCalls) {
  // With "times" at 2 the fault covers two calls and the third succeeds again.
  ok(R"({"op": "inject_fault", "call": "cg::warp_mouse_cursor_position", "code": 1001, "times": 2})");
  EXPECT_EQ(cg::warp_mouse_cursor_position({1, 1}), 1001);
  EXPECT_EQ(cg::warp_mouse_cursor_position({1, 1}), 1001);
  EXPECT_EQ(cg::warp_mouse_cursor_position({1, 1}), cg::error_success);
  // Without "times" the fault has no set end, so clear_faults is what lifts it.
  ok(R"({"op": "inject_fault", "call": "cg::warp_mouse_cursor_position", "code": 1001})");
  EXPECT_EQ(cg::warp_mouse_cursor_position({1, 1}), 1001);
  ok(R"({"op": "clear_faults"})");
  EXPECT_EQ(cg::warp_mouse_cursor_position({1, 1}), cg::error_success);
}

// A front switch held late by a fault lands when the scenario says, long before it was due.
TEST_F(ControlTest, AFrontSwitchHeldLateLandsWhenTold) {
  ok(R"({"op": "launch_application", "pid": 600, "name": "Mail", "windows": [{"id": 700, "title": "Inbox"}]})");
  // Saved so that the check after the held switch can show that nothing has moved yet.
  const json before = ok(R"({"op": "frontmost"})");
  // The subject limits the fault to pid 600. The delay of 600,000 ms is ten minutes, so the switch
  // cannot land by itself while the test runs.
  ok(R"({"op": "inject_fault", "call": "skylight::set_front_process_with_options", "subject": 600,
         "late_ms": 600000, "times": 1})");
  // The call still reports success; it is the effect that comes late. A caller therefore cannot
  // take the status as proof that the front application has changed.
  ASSERT_EQ(skylight::set_front_process_with_options(scope->psn(600), 700, skylight::set_front_options_user_generated),
            cg::error_success);
  EXPECT_EQ(ok(R"({"op": "frontmost"})"), before);
  ok(R"({"op": "land_late_changes"})");
  EXPECT_EQ(ok(R"({"op": "frontmost"})"), json::parse(R"({"pid": 600, "window": 700})"));
}

TEST_F(ControlTest, ClocksProcessesAndRegistrationsFromOutside) {
  // The two clocks start from values of their own and move together: 1000 + 250 = 1250 and 5000 +
  // 250 = 5250.
  ok(R"({"op": "use_manual_clock", "monotonic_ns": 1000, "wall_ns": 5000})");
  ok(R"({"op": "advance_clock", "ns": 250})");
  EXPECT_EQ(ok(R"({"op": "monotonic_now"})"), 1250);
  EXPECT_EQ(ok(R"({"op": "wall_now"})"), 5250);
  ok(R"({"op": "set_remote_token_cost", "ns": 10})");

  EXPECT_EQ(ok(R"({"op": "program_pid"})"), scope->program_pid());
  const carbon::ProcessSerialNumber psn = scope->psn(501);
  // A serial number is answered as an array of its high and then its low part.
  EXPECT_EQ(ok(R"({"op": "psn", "pid": 501})"), json::array({psn.high, psn.low}));
  EXPECT_EQ(ok(R"({"op": "focused_window", "pid": 501})"), scope->focused_window(501));
  // The answer here is null, which is distinct from false.
  EXPECT_EQ(ok(R"({"op": "enhanced_user_interface", "pid": 501})"), json(nullptr));
  EXPECT_EQ(ok(R"({"op": "prompt_shown"})"), false);
  EXPECT_EQ(ok(R"({"op": "dock_pid"})"), scope->dock_pid());
  // This test has registered no observers for the application, and the answer for none is an empty
  // array rather than an error.
  EXPECT_EQ(ok(R"({"op": "accessibility_registrations", "pid": 501})"), json::array());
  EXPECT_EQ(ok(R"({"op": "key_value_observations", "pid": 501})"), json::array());
  ok(R"({"op": "set_corner_radii_available", "available": false})");
  // Each factor may be null or a number above 0; the table of bad requests shows that 0 is
  // refused.
  ok(R"({"op": "set_backing_scale_factors", "status_bar_window": null, "main_screen": 1})");
  for (const char* op : {"focus_element", "open_menu", "close_menu"}) ok(std::string(R"({"op": ")") + op + R"(", "id": 101})");
  // The request carries no pid, because the window belongs to the program itself.
  const json own = ok(R"({"op": "open_own_window", "frame": [0, 0, 100, 50]})");
  EXPECT_EQ(ok(fmt_window(own.get<int>()))["pid"], scope->program_pid());
}

// The README's paragraph on the control socket names every op, so a user finds them all.
TEST(ControlOps, TheReadmeNamesEveryOp) {
  // The path to the source tree is fixed when the test is compiled, so the test needs that tree in
  // place when it runs.
  const std::string readme = [] {
    std::ifstream in(std::string(DROVIK_SOURCE_DIR) + "/README.md");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  // A file that could not be opened reads as empty text. Stopping here gives one clear failure
  // instead of one for every op.
  ASSERT_FALSE(readme.empty());
  // The names come from the op table itself, so a newly added op fails this test until the README
  // names it.
  for (const std::string_view name : op_names()) {
    std::string quoted(1, '`');  // appended, not added: GCC 12 at -O3 warns falsely on "`" + string
    // The closing backquote matters: without it the mention of `windows` would also count as one
    // of `window`.
    quoted.append(name).push_back('`');
    EXPECT_THAT(readme, HasSubstr(quoted)) << "the README does not name the op";
  }
}

TEST_F(ControlTest, WaitQuietAnswersWhenNothingHappens) {
  // Zero milliseconds of quiet is the shortest wait the op accepts, and the timeout caps it at one
  // second.
  const json a = ok(R"({"op": "wait_quiet", "quiet_ms": 0, "timeout_ms": 1000})");
  EXPECT_TRUE(a.contains("effects"));
}

// A view that dims its bounds, clears a rounded hole and strokes its edge, as an overlay does.
class HoleView : public appkit::CustomView {
 public:
  // The same text comes back as "content_view_class" when the program's windows are listed.
  std::string_view class_name() const override { return "HoleView"; }
  // The rectangle passed in is ignored and the whole view is drawn each time.
  void draw_rect(cg::Rect) override {
    appkit::Color::srgb(0, 0, 0, 0.5).set_fill();
    appkit::bezier_path_fill_rect(bounds());
    // In this mode a fill erases what lies beneath it, so the dark colour set above does not show
    // in the hole.
    appkit::set_current_compositing_operation(appkit::compositing_operation_clear);
    appkit::BezierPath::rounded_rect({{10, 20}, {100, 50}}, 6, 6).fill();
    // Must come before the stroke, which would otherwise erase the edge instead of painting it.
    appkit::set_current_compositing_operation(appkit::compositing_operation_source_over);
    // The same rectangle and radius as the hole. A stroke is centred on its path, so a width of 4
    // puts 2 points on each side of the hole's rim.
    appkit::BezierPath edge = appkit::BezierPath::rounded_rect({{10, 20}, {100, 50}}, 6, 6);
    edge.set_line_width(4);
    appkit::set_stroke_color(appkit::Color::srgb(1, 0, 0, 1));
    edge.stroke();
  }
};

// The program's own windows as a scenario reads them: frame, level, view class and the drawing,
// gone once released.
TEST_F(ControlTest, ProgramWindowsShowWhatTheirViewsDrew) {
  EXPECT_EQ(ok(R"({"op": "program_windows"})"), json::array());
  // Style 0 is a window without a border, so its frame equals the content rectangle given here.
  const appkit::Window window = appkit::Window::init_with_content_rect({{0, 180}, {1440, 720}}, 0, 2, false);
  window.set_level(3);
  auto view = std::make_shared<HoleView>();
  // Sets the size that bounds() reports while drawing, which the first fill below is checked
  // against.
  view->frame = {{0, 0}, {1440, 720}};
  window.set_content_view(view);
  window.order_front();

  const json windows = ok(R"({"op": "program_windows"})");
  ASSERT_EQ(windows.size(), 1u);
  const json& w = windows[0];
  EXPECT_EQ(w["id"], window.window_number());
  EXPECT_EQ(w["frame"], json::parse("[0.0, 180.0, 1440.0, 720.0]"));
  EXPECT_EQ(w["level"], 3);
  EXPECT_EQ(w["ordered_in"], true);
  EXPECT_EQ(w["content_view_class"], "HoleView");
  EXPECT_EQ(w["background"], nullptr);
  // One record for each fill or stroke, in drawing order. Setting a colour, mode or line width
  // adds no record of its own but shows in the ones that follow.
  const json& d = w["drawing"];
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0]["kind"], "fill");
  EXPECT_EQ(d[0]["rect"], json::parse("[0.0, 0.0, 1440.0, 720.0]"));
  EXPECT_EQ(d[0]["colors"], json::parse("[[0.0, 0.0, 0.0, 0.5]]"));
  EXPECT_EQ(d[1]["kind"], "rounded_fill");
  // Tells the hole apart from an ordinary fill, which the kind alone would not do.
  EXPECT_EQ(d[1]["operation"], appkit::compositing_operation_clear);
  EXPECT_EQ(d[1]["rect"], json::parse("[10.0, 20.0, 100.0, 50.0]"));
  EXPECT_EQ(d[1]["radius"], 6.0);
  EXPECT_EQ(d[2]["kind"], "rounded_stroke");
  EXPECT_EQ(d[2]["line_width"], 4.0);
  EXPECT_EQ(d[2]["colors"], json::parse("[[1.0, 0.0, 0.0, 1.0]]"));

  // Ordering a window out hides it but keeps it in the list; it leaves the list on release().
  window.order_out();
  EXPECT_EQ(ok(R"({"op": "program_windows"})")[0]["ordered_in"], false);
  window.release();
  EXPECT_EQ(ok(R"({"op": "program_windows"})"), json::array());
  // An op that takes no members still refuses an unknown one.
  EXPECT_THAT(ask(R"({"op": "program_windows", "all": true})")["error"].get<std::string>(),
              HasSubstr("program_windows: unknown member \"all\""));
}

}  // namespace
}  // namespace drovik::macos::sim::control::control_test
