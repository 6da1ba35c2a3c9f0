// Event taps on the simulated desktop: input reaches a tap's callback only through its source
// on the running main run loop, and the applications only when the callback passes it on or no
// tap works; the OS's disabling and invalidation; gesture events as AppKit reads them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "macos/cg_event.h"
#include "macos/corefoundation.h"
#include "macos/sim/calls.h"

namespace drovik::macos::event_tap_test {
namespace {

using sim::Call;
using sim::InputFate;

// A tap's owner: records what its callback saw and swallows when told to.
struct TapRecorder {
  // Holds disabling notices as well as input, in the order the callback ran.
  std::vector<cg::EventType> seen;
  // Read on each call, so a test can change it between events while the tap stays in place.
  bool swallow = false;

  // Static so that it fits a plain function pointer; the recorder comes back through user_info.
  // Returning null swallows the event, returning it passes it on.
  static cg::EventRef callback(cg::EventTapProxy proxy, cg::EventType type, cg::EventRef event, void* user_info) {
    EXPECT_NE(proxy, nullptr);
    auto* self = static_cast<TapRecorder*>(user_info);
    self->seen.push_back(type);
    return self->swallow ? nullptr : event;
  }
};

// Other input, such as a right click, is outside this mask and does not wait for the tap.
constexpr cg::EventMask kKeysAndClicks =
    cg::event_mask_bit(cg::EventType::KeyDown) | cg::event_mask_bit(cg::EventType::LeftMouseDown);

// The tap keeps the recorder's address, so the recorder must stay in place for as long as the
// callback can run. The tests declare it before the tap, which makes it outlive the port.
cf::MachPort make_tap(TapRecorder& recorder, cg::EventMask mask = kKeysAndClicks,
                      cg::EventTapOptions options = cg::EventTapOptions::Default) {
  return cg::event_tap_create(cg::EventTapLocation::Hid, cg::EventTapPlacement::HeadInsert, options, mask,
                              &TapRecorder::callback, &recorder);
}

// The default suits testing::pump(); a source added under another mode waits until that mode is
// run.
cf::RunLoopSource add_to_main(const cf::MachPort& tap, std::string_view mode = cf::run_loop_common_modes) {
  cf::RunLoopSource source = cf::mach_port_create_run_loop_source(tap, 0);
  cf::run_loop_add_source(cf::run_loop_get_main(), source, mode);
  return source;
}

// Empties the log as it reads, so each call reports only what was decided since the last one.
// Input still waiting for a callback has no entry yet.
std::vector<InputFate> fates(sim::Desktop& desktop) {
  std::vector<InputFate> out;
  for (const auto& r : desktop.input_log()) out.push_back(r.fate);
  desktop.clear_input_log();
  return out;
}

TEST(EventTaps, InputReachesTheCallbackOnlyThroughItsSourceOnTheRunningRunLoop) {
  testing::SmallDesktop d;
  TapRecorder recorder;
  cf::MachPort tap = make_tap(recorder);
  ASSERT_TRUE(tap);
  EXPECT_TRUE(cg::event_tap_is_enabled(tap));
  // Without a source on the run loop the tap never hears of it.
  d.scope->press_key(4);
  EXPECT_EQ(fates(d.scope.desktop()), std::vector<InputFate>{InputFate::Bypassed});

  // Pumping does not run this mode, so the key stays undecided and the log stays empty until the
  // mode is run by name.
  cf::RunLoopSource source = add_to_main(tap, "private mode");
  d.scope->press_key(4);
  testing::pump();
  EXPECT_TRUE(d.scope->input_log().empty()) << "waits for its mode";
  // Zero seconds makes a single pass that handles what is ready and does not wait.
  cf::run_loop_run_in_mode("private mode", 0, false);
  EXPECT_EQ(fates(d.scope.desktop()), std::vector<InputFate>{InputFate::Delivered});

  // The same source now serves the common modes too, so from here a pump is enough.
  cf::run_loop_add_source(cf::run_loop_get_main(), source, cf::run_loop_common_modes);
  recorder.swallow = true;
  d.scope->press_key(4);
  d.scope->mouse_down(sim::MouseButton::Right, {5, 5});  // not in the mask
  // Only the right click is logged: it bypasses the tap at once, while the key pressed before it
  // still waits for the callback.
  EXPECT_EQ(fates(d.scope.desktop()), std::vector<InputFate>{InputFate::Bypassed});
  testing::pump();
  EXPECT_EQ(fates(d.scope.desktop()), std::vector<InputFate>{InputFate::Swallowed});
  // Two of the three presses so far: the first came before there was a source and never reached
  // the callback.
  EXPECT_EQ(recorder.seen, (std::vector<cg::EventType>{cg::EventType::KeyDown, cg::EventType::KeyDown}));

  // Disabled, or listening only, the tap keeps nothing.
  cg::event_tap_enable(tap, false);
  d.scope->press_key(4);
  // Set to swallow, to show that a listen-only tap's null return is ignored.
  TapRecorder listener{{}, true};
  cf::MachPort listening = make_tap(listener, kKeysAndClicks, cg::EventTapOptions::ListenOnly);
  cf::RunLoopSource listening_source = add_to_main(listening);
  d.scope->press_key(4);
  testing::pump();
  // The first press met only the disabled tap and bypassed it; the second went through the
  // listener and was delivered in spite of the null.
  EXPECT_EQ(fates(d.scope.desktop()), (std::vector<InputFate>{InputFate::Bypassed, InputFate::Delivered}));
  // The listener was created after the first press, so it hears only the second.
  EXPECT_EQ(listener.seen.size(), 1u);
}

TEST(EventTaps, AClickThatReachesTheApplicationsFocusesTheWindowUnderIt) {
  testing::SmallDesktop d;
  sim::ApplicationSpec app;
  app.name = "Viewer";
  const sim::Pid viewer = d.scope->launch_application(app);
  sim::WindowSpec desc;
  // Covers x from 700 to 1100 and y from 30 to 430, so the clicks at (800, 100) land inside it.
  desc.frame = {{700, 30}, {400, 400}};
  const cg::WindowId picture = d.scope->open_window(viewer, desc);
  // Opening the viewer's window may not leave the first one in front, so the starting focus is set
  // explicitly.
  d.scope->focus_window(d.first);
  TapRecorder recorder{{}, true};
  cf::MachPort tap = make_tap(recorder);
  cf::RunLoopSource source = add_to_main(tap);
  d.scope->mouse_down(sim::MouseButton::Left, {800, 100});
  testing::pump();
  EXPECT_EQ(d.scope->frontmost(), d.pid) << "a swallowed click focuses nothing";
  // Swallowing keeps the click from the applications, but the pointer has moved all the same.
  EXPECT_EQ(d.scope->pointer(), (cg::Point{800, 100}));
  // The same click is repeated with only this flag changed, so the change of focus comes from
  // passing the event on.
  recorder.swallow = false;
  d.scope->mouse_down(sim::MouseButton::Left, {800, 100});
  testing::pump();
  EXPECT_EQ(d.scope->frontmost(), viewer);
  EXPECT_EQ(d.scope->windows().front(), picture);
  EXPECT_EQ(d.scope->focused_window(viewer), picture);
}

TEST(EventTaps, TheOsDisablesTapsWithANoticeAndInvalidatesThemSilently) {
  testing::SmallDesktop d;
  TapRecorder recorder{{}, true};
  cf::MachPort tap = make_tap(recorder);
  cf::RunLoopSource source = add_to_main(tap);
  d.scope->disable_event_taps(sim::TapDisableReason::UserInput);
  EXPECT_FALSE(cg::event_tap_is_enabled(tap));
  testing::pump();
  // The notice arrives although its type is not in the tap's mask, and although the tap is already
  // disabled.
  EXPECT_EQ(recorder.seen, std::vector<cg::EventType>{cg::EventType::TapDisabledByUserInput});

  // A disabled tap can be enabled again; an invalidated one, below, is finished along with its
  // source.
  cg::event_tap_enable(tap, true);
  d.scope->press_key(4);
  // Must come before any pump, while the key is still waiting for the callback.
  d.scope->invalidate_event_taps();
  // The key that waited for the callback goes on to the applications.
  EXPECT_EQ(fates(d.scope.desktop()), std::vector<InputFate>{InputFate::Bypassed});
  testing::pump();
  // Still just the earlier notice: neither the key nor the invalidation reached the callback.
  EXPECT_EQ(recorder.seen.size(), 1u);
  EXPECT_FALSE(cf::mach_port_is_valid(tap));
  EXPECT_FALSE(cf::run_loop_source_is_valid(source));
  EXPECT_FALSE(cg::event_tap_is_enabled(tap));
  EXPECT_FALSE(cf::mach_port_create_run_loop_source(tap, 0));
}

// A release the OS makes as it turns the taps off: no tap sees it, the applications do, the button
// is up, and the callback hears only of the disabling.
TEST(EventTaps, AReleaseAsTheTapsTurnOffPassesThemBy) {
  testing::SmallDesktop d;
  TapRecorder recorder;
  // The release is in the mask, so its absence from the recorder below is due to the bypass and
  // not to filtering.
  cf::MachPort tap = make_tap(recorder, kKeysAndClicks | cg::event_mask_bit(cg::EventType::LeftMouseUp));
  cf::RunLoopSource source = add_to_main(tap);
  d.scope->mouse_down(sim::MouseButton::Left, {800, 100});
  testing::pump();
  // Shows that the button is down first; otherwise the later check that it is up would prove
  // nothing.
  EXPECT_TRUE(cg::event_source_button_state(cg::EventSourceStateId::CombinedSessionState, cg::MouseButton::Left));
  (void)fates(d.scope.desktop());

  d.scope->mouse_up_past_taps(sim::MouseButton::Left, {800, 300}, 0, sim::TapDisableReason::Timeout);
  // Checked before pumping, because the release takes effect at once and waits for no callback.
  EXPECT_EQ(fates(d.scope.desktop()), std::vector<InputFate>{InputFate::Bypassed});
  EXPECT_FALSE(cg::event_source_button_state(cg::EventSourceStateId::CombinedSessionState, cg::MouseButton::Left));
  EXPECT_FALSE(cg::event_tap_is_enabled(tap));
  testing::pump();
  EXPECT_EQ(recorder.seen,
            (std::vector<cg::EventType>{cg::EventType::LeftMouseDown, cg::EventType::TapDisabledByTimeout}));
}

TEST(EventTaps, CreationNeedsTrustAndEveryStepCanBeFaulted) {
  testing::SmallDesktop d;
  TapRecorder recorder;
  d.scope->set_trusted(false);
  EXPECT_FALSE(make_tap(recorder));
  d.scope->set_trusted(true);
  // The fault applies to one call, so the next creation with the same arguments succeeds.
  d.scope->inject_fault(Call::EventTapCreate, sim::Fault::null().once());
  EXPECT_FALSE(make_tap(recorder));
  cf::MachPort tap = make_tap(recorder);
  ASSERT_TRUE(tap);
  const auto created = d.scope->call_log(Call::EventTapCreate);
  // Failed attempts are logged too: index 0 is the untrusted one, 1 the faulted one and 2 the
  // success, whose logged value is the event mask.
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created[0].status, 1);
  EXPECT_EQ(created[2].status, 0);
  EXPECT_EQ(created[2].value, cf::Value::integer(static_cast<std::int64_t>(kKeysAndClicks)));

  d.scope->inject_fault(Call::EventTapEnable, sim::Fault::null().once());
  cg::event_tap_enable(tap, false);
  // Enabling returns no status, so the unchanged state is the only sign that the call failed.
  EXPECT_TRUE(cg::event_tap_is_enabled(tap));
  d.scope->inject_fault(Call::MachPortCreateRunLoopSource, sim::Fault::null().once());
  EXPECT_FALSE(cf::mach_port_create_run_loop_source(tap, 0));
  EXPECT_TRUE(cf::mach_port_create_run_loop_source(tap, 0));

  const cg::Event key = cg::event_create();
  d.scope->inject_fault(Call::EventWithCgEvent, sim::Fault::null().once());
  EXPECT_FALSE(appkit::Event::with_cg_event(key.get()));
  EXPECT_TRUE(appkit::Event::with_cg_event(key.get()));
  // One faulted call and one successful call, both logged.
  EXPECT_EQ(d.scope->call_log(Call::EventWithCgEvent).size(), 2u);
}

TEST(EventTaps, ASwipeIsFingersLandingMovingTogetherAndLifting) {
  testing::SmallDesktop d;
  struct Seen {
    std::vector<appkit::Event> events;
    static cg::EventRef callback(cg::EventTapProxy, cg::EventType, cg::EventRef event, void* user_info) {
      // Converts during the callback and stores the AppKit event, so the touches can be examined
      // after the run loop has returned.
      static_cast<Seen*>(user_info)->events.push_back(*appkit::Event::with_cg_event(event));
      return event;
    }
  } seen;
  cf::MachPort tap =
      cg::event_tap_create(cg::EventTapLocation::Hid, cg::EventTapPlacement::HeadInsert, cg::EventTapOptions::Default,
                           cg::event_mask_bit(cg::EventType::Gesture), &Seen::callback, &seen);
  cf::RunLoopSource source = add_to_main(tap);
  // Three fingers travel 0.2 of the width in two steps on a device 400 wide. That makes four
  // events: landing, two moves and lifting.
  d.scope->swipe(3, 0.2, 2, 400);
  testing::pump();
  ASSERT_EQ(seen.events.size(), 4u);
  const std::vector<appkit::EventPhase> phases = {appkit::event_phase_began, appkit::event_phase_changed,
                                                  appkit::event_phase_changed, appkit::event_phase_ended};
  for (std::size_t k = 0; k < seen.events.size(); ++k) {
    const appkit::Event& e = seen.events[k];
    EXPECT_EQ(e.type, appkit::EventType::Gesture);
    EXPECT_EQ(e.phase, phases[k]);
    ASSERT_EQ(e.all_touches().size(), 3u);
    for (std::size_t f = 0; f < 3; ++f) {
      const appkit::Touch& t = e.all_touches()[f];
      EXPECT_EQ(t.identity, seen.events[0].all_touches()[f].identity);
      // Each step adds 0.2 / 2 = 0.1 to the start at 0.4, giving 0.4, 0.5 and 0.6. The lifting
      // event, k = 3, repeats 0.6, so k is capped at 2.
      EXPECT_DOUBLE_EQ(t.normalized_position.x, 0.4 + 0.1 * static_cast<double>(k < 3 ? k : 2));
      EXPECT_EQ(t.device_size.width, 400);
    }
    // Identities tell the fingers of one swipe apart, and the check above keeps each the same from
    // landing to lifting.
    EXPECT_NE(e.all_touches()[0].identity, e.all_touches()[1].identity);
  }
  EXPECT_EQ(seen.events[0].all_touches()[0].phase, appkit::touch_phase_began);
  EXPECT_EQ(seen.events[3].all_touches()[0].phase, appkit::touch_phase_ended);
  // A second swipe has fingers of its own.
  d.scope->swipe(3, 0.2, 1, 400);
  testing::pump();
  // The list still holds the first swipe's four events, so index 4 is the landing of the second.
  EXPECT_NE(seen.events[4].all_touches()[0].identity, seen.events[0].all_touches()[0].identity);
}

}  // namespace
}  // namespace drovik::macos::event_tap_test
