// The input tap through a real tap on the simulated desktop: modifier decoding, the order in
// which key presses meet the pass-through keys, the script's keys and the configured bindings,
// pointer events, the tap's health checks and its life from start to the guard's drop.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input_fixture.h"
#include "log/setup.h"
#include "macos/cg_event.h"
#include "macos/sim/calls.h"

namespace drovik::platform::input::input_tap_test {
namespace {

using macos::sim::Call;
using macos::sim::Fault;
using macos::sim::MouseButton;
using macos::sim::TapDisableReason;
namespace cg = macos::cg;
using macos::sim::InputFate;
using testing::InputTap;
using namespace std::chrono_literals;

// Sides come from the device-dependent bits; the side-less bits for a modifier add nothing to the
// result, and fn counts only when no sided key is held with it.
TEST(GetModifiers, MapsTheDeviceDependentBitsAndFnOnlyWhenAlone) {
  struct Case {
    std::uint64_t flags;
    Modifiers expected;
  };
  // Each device-dependent bit alone gives its own side.
  for (const auto& [bit, side] : kSidedModifierBits) EXPECT_EQ(get_modifiers(bit), side) << std::hex << bit;
  // 0x800100 gives FN, but with 0x20 added it gives LALT alone, and neither 0x800000 nor 0x100 is
  // enough by itself. The four side-less bits together give no modifier. 0x207F has eight bits
  // set, one for each side of the four keys.
  const Case cases[] = {
      {0x800100, Modifiers::FN},
      {0x800100 | 0x20, Modifiers::LALT},
      {0x80000 | 0x20000 | 0x100000 | 0x40000, Modifiers()},
      {0x800000, Modifiers()},
      {0x100, Modifiers()},
      {0x80000 | 0x20 | 0x40 | 0x4, Modifiers::LALT | Modifiers::RALT | Modifiers::RSHIFT},
      // Every side of every key at once.
      {0x207F, Modifiers::LCTRL | Modifiers::RCTRL | Modifiers::LSHIFT | Modifiers::RSHIFT | Modifiers::LCMD |
                   Modifiers::RCMD | Modifiers::LALT | Modifiers::RALT},
  };
  for (const Case& c : cases) EXPECT_EQ(get_modifiers(c.flags), c.expected) << std::hex << c.flags;
}

// The bindings cover a modifier of either side, a modifier of one side, fn, and keys without
// modifiers. The one on "/" serves the key code case: 300 cut down to eight bits is 44, the code
// of that key.
constexpr const char* kBindings =
    "[bindings]\n"
    "window_focus_west = \"alt - h\"\n"
    "window_focus_east = \"lalt - j\"\n"
    "window_center = \"fn - c\"\n"
    "window_balance = \"b\"\n"
    "window_equalize = \"/\"\n";

// These codes must agree with the letters in kBindings, because press_key takes a code while the
// configuration names the key.
constexpr std::int64_t kH = 0x04;
constexpr std::int64_t kJ = 0x26;
constexpr std::int64_t kC = 0x08;
constexpr std::int64_t kB = 0x0B;
// Each value joins the side-less option bit 0x80000 with the sided bits 0x20 for left and 0x40 for
// right, so both options make 0x80060.
constexpr std::uint64_t kLeftOption = 0x80020;
constexpr std::uint64_t kRightOption = 0x80040;
constexpr std::uint64_t kBothOptions = 0x80060;
// Adding a sided bit to this value, as one case does with 0x20, stops it from decoding as fn.
constexpr std::uint64_t kFnAlone = 0x800100;

// One handler serves the whole table, so the cases also show that changes to the pass-through and
// script lists take effect without a restart.
TEST_F(InputTap, KeyPressesMeetPassThroughThenScriptThenConfiguredBindings) {
  struct Case {
    const char* name;
    std::int64_t code;
    std::uint64_t flags;
    PassthroughList passthrough;
    LuaKeybindList script;
    const char* outcome;
  };
  // A chord must match exactly: "alt" accepts left, right or both options, while "lalt" accepts
  // the left one alone, and an extra shift refuses either. Among script chords the list order
  // decides: with the left option held, the entry for 0x05 fails on its key, then ALT with 3
  // matches before LALT with 9 is reached.
  const Case cases[] = {
      {"alt with the left option", kH, kLeftOption, {}, {}, "swallowed | Command Window(Focus(West))"},
      {"alt with the right option", kH, kRightOption, {}, {}, "swallowed | Command Window(Focus(West))"},
      {"alt with both options", kH, kBothOptions, {}, {}, "swallowed | Command Window(Focus(West))"},
      {"lalt with the left option", kJ, kLeftOption, {}, {}, "swallowed | Command Window(Focus(East))"},
      {"lalt refuses the right option", kJ, kRightOption, {}, {}, "delivered"},
      {"lalt refuses both options", kJ, kBothOptions, {}, {}, "delivered"},
      {"held shift refuses a shift-less binding", kH, kLeftOption | 0x20000 | 0x2, {}, {}, "delivered"},
      {"pass-through beats the configuration", kH, kLeftOption, {{0x04, Modifiers::ALT}}, {}, "delivered"},
      {"a pass-through chord of other modifiers", kH, kLeftOption, {{0x04, Modifiers::CMD}}, {},
       "swallowed | Command Window(Focus(West))"},
      {"the script beats the configuration", kH, kLeftOption, {}, {{0x04, Modifiers::ALT, 7}},
       "swallowed | Command Lua(7)"},
      {"of two script chords the first fires", kH, kLeftOption, {},
       {{0x05, Modifiers::ALT, 1}, {0x04, Modifiers::ALT, 3}, {0x04, Modifiers::LALT, 9}},
       "swallowed | Command Lua(3)"},
      {"pass-through beats the script", kH, kLeftOption, {{0x04, Modifiers::ALT}}, {{0x04, Modifiers::ALT, 7}},
       "delivered"},
      {"fn fires with exactly its flags", kC, kFnAlone, {}, {}, "swallowed | Command Window(Center)"},
      {"fn does not fire with another key held", kC, kFnAlone | 0x20, {}, {}, "delivered"},
      {"an fn-less binding never fires with fn", kB, kFnAlone, {}, {}, "delivered"},
      {"an fn-less binding without modifiers", kB, 0, {}, {}, "swallowed | Command Window(Balance)"},
      // 300 is 44 past 256: the key bound to 44 must not fire.
      {"a key code above 255 passes", 300, 0, {}, {}, "delivered"},
      {"an unbound key passes", 0x20, kLeftOption, {}, {}, "delivered"},
  };
  start(kBindings);
  for (const Case& c : cases) {
    // Both lists live outside the handler, so each case sets both, even to empty, and inherits
    // nothing from the case before. The fixture's destructor clears them for the next test.
    set_focused_passthrough(c.passthrough);
    set_lua_keybinds(c.script);
    desktop->press_key(c.code, c.flags);
    EXPECT_EQ(outcome(), c.outcome) << c.name;
  }
}

// The windows stand side by side, the editor's over x 0 to 400 and the browser's over 500 to 900,
// so the x of a click decides which application comes to the front.
TEST_F(InputTap, PointerEventsAlwaysGoOnAndAClickFocusesTheWindowUnderIt) {
  macos::sim::ApplicationSpec app;
  app.name = "Editor";
  const macos::sim::Pid editor = desktop->launch_application(app);
  app.name = "Browser";
  const macos::sim::Pid browser = desktop->launch_application(app);
  macos::sim::DisplaySpec display;
  display.bounds = {{0, 0}, {1000, 800}};
  desktop->add_display(display);
  macos::sim::WindowSpec window;
  window.frame = {{0, 0}, {400, 400}};
  const auto left = desktop->open_window(editor, window);
  window.frame = {{500, 0}, {400, 400}};
  desktop->open_window(browser, window);
  // The editor has to be in front first; otherwise the click at x 600 would prove nothing by
  // finding the browser there.
  desktop->focus_window(left);
  start(kBindings);
  // Even a chord's modifiers do not make the tap keep a pointer event.
  desktop->move_pointer({600, 10});
  EXPECT_EQ(outcome(), "delivered | MouseMoved (600, 10) Modifiers(0x0)");
  desktop->mouse_down(MouseButton::Left, {600, 20}, kLeftOption);
  EXPECT_EQ(outcome(), "delivered | MouseDown (600, 20) Modifiers(LALT)");
  // The change of front application shows that the click took effect on the desktop and was not
  // merely logged as delivered.
  EXPECT_EQ(desktop->frontmost(), browser);
  // Five inputs are queued before one pump, so the expected line lists five fates first and then
  // the five events in input order. The flag 0x10 decodes to RCMD.
  desktop->drag(MouseButton::Left, {610, 30}, 0x10);
  desktop->mouse_up(MouseButton::Left, {610, 30});
  desktop->mouse_down(MouseButton::Right, {10, 10});
  desktop->drag(MouseButton::Right, {12, 10});
  desktop->mouse_up(MouseButton::Right, {12, 10});
  EXPECT_EQ(outcome(),
            "delivered delivered delivered delivered delivered"
            " | MouseDragged (610, 30) Modifiers(RCMD) | MouseUp (610, 30) Modifiers(0x0)"
            " | MouseDown (10, 10) Modifiers(0x0) | MouseDragged (12, 10) Modifiers(0x0)"
            " | MouseUp (12, 10) Modifiers(0x0)");
  EXPECT_EQ(desktop->frontmost(), editor);
}

// A pointer event that cannot be sent makes the handler stop sending altogether, unlike a failed
// command send in the next test.
TEST_F(InputTap, AfterAFailedPointerSendEveryEventGoesOn) {
  start(kBindings);
  set_lua_keybinds({{0x04, Modifiers::ALT, 7}});
  receiver.reset();  // the world goes away
  log::Capture capture(*log::Filter::parse("drovik::platform::input=error"));
  // The move has to come first, since its failed send is what changes the fate of the rest. The
  // two keys and the scroll would otherwise be swallowed: by the script chord, the "b" binding and
  // the option-held wheel.
  desktop->move_pointer({1, 1});
  desktop->press_key(kH, kLeftOption);
  desktop->press_key(kB, 0);
  desktop->scroll(0, 3, kLeftOption);
  pump();
  std::vector<InputFate> fates;
  for (const auto& r : desktop->input_log()) fates.push_back(r.fate);
  EXPECT_EQ(fates, std::vector<InputFate>(4, InputFate::Delivered));
  const std::string text = capture.text();
  EXPECT_NE(text.find("error sending event: Generic error: sending on a closed channel"), std::string::npos) << text;
  // No command error may appear, which shows that the key presses did not even try to send.
  EXPECT_EQ(text.find("Error sending command"), std::string::npos) << text;
}

TEST_F(InputTap, AFailedCommandSendPassesTheKeyOnAndKeepsTheSender) {
  start(kBindings);
  // outcome() still works without a receiver, because sent() returns an empty list then and only
  // the fates remain in the text.
  receiver.reset();
  log::Capture capture(*log::Filter::parse("drovik::platform::input=error"));
  desktop->press_key(kH, kLeftOption);
  desktop->press_key(kH, kLeftOption);
  EXPECT_EQ(outcome(), "delivered delivered");
  const std::string text = capture.text();
  // Both presses tried to send: the sender stayed.
  const std::string line = "Error sending command: Generic error: sending on a closed channel";
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(line, first + 1), std::string::npos) << text;
}

// Start reports two kinds of failure: a tap that cannot be created, whether for lack of trust or
// by a fault, and a tap that cannot be attached to the main run loop.
TEST_F(InputTap, StartFailsWithoutATapOrItsSource) {
  struct Case {
    bool trusted;
    std::optional<Call> faulted;
    const char* error;
  };
  const Case cases[] = {
      {false, std::nullopt,
       "Permission denied: drovik::platform::input::InputHandler::install_tap: Can not create EventTap."},
      {true, Call::EventTapCreate,
       "Permission denied: drovik::platform::input::InputHandler::install_tap: Can not create EventTap."},
      {true, Call::MachPortCreateRunLoopSource,
       "Permission denied: drovik::platform::input::InputHandler::install_tap: Unable to create run loop source"},
      {true, Call::RunLoopGetMain,
       "Permission denied: drovik::platform::input::InputHandler::install_tap: Unable to create run loop source"},
  };
  for (const Case& c : cases) {
    // Each case has its own desktop scope, so its trust setting and faults end with the iteration.
    // They must be in place before start, which installs the tap.
    macos::sim::DesktopScope scope;
    scope->set_trusted(c.trusted);
    if (c.faulted) scope->inject_fault(*c.faulted, Fault::null());
    Result<Guard<InputHandler>> started = InputHandler::start(sender, config::Config());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().display(), c.error);
    // Nothing is left tapping: input reaches the applications directly.
    scope->clear_faults();
    scope->press_key(kH, kLeftOption);
    ASSERT_EQ(scope->input_log().size(), 1u);
    // Bypassed means that no tap handled the input, whereas Delivered would mean that a tap saw it
    // and let it go on. A tap left over from the failed start would therefore show here.
    EXPECT_EQ(scope->input_log().front().fate, InputFate::Bypassed);
  }
}

TEST_F(InputTap, DroppingTheGuardUninstallsTheTap) {
  start(kBindings);
  // The port is fetched before the reset because the handler that hands it out is gone afterwards.
  const macos::cf::MachPort tap = guard->get()->tap();
  log::Capture capture(*log::Filter::parse("drovik::platform::input=info"));
  guard.reset();
  EXPECT_NE(capture.text().find("Unregistering event_handler"), std::string::npos) << capture.text();
  EXPECT_FALSE(macos::cf::mach_port_is_valid(tap));
  desktop->press_key(kH, kLeftOption);
  EXPECT_EQ(outcome(), "bypassed");
}

// Each case breaks a working tap in one way, checks what a single health check reports and logs,
// and then proves with a real key press that the tap works again.
TEST_F(InputTap, TheHealthCheckReenablesOrRebuildsTheTap) {
  using Break = void (*)(InputTap&);
  struct Case {
    const char* name;
    Break breakage;
    TapHealth health;
    const char* line;
  };
  const Case cases[] = {
      {"healthy", [](InputTap&) {}, TapHealth::Healthy, ""},
      {"disabled", [](InputTap& t) { cg::event_tap_enable(t.guard->get()->tap(), false); }, TapHealth::Reenabled,
       "event tap was disabled, re-enabled it"},
      {"disabled, enabling faulted",
       [](InputTap& t) {
         // The tap is disabled before the fault is injected, because this call would otherwise use
         // up the one-time fault. The handler's own attempt to re-enable meets it instead and has
         // to fall back to a rebuild.
         cg::event_tap_enable(t.guard->get()->tap(), false);
         t.desktop->inject_fault(Call::EventTapEnable, Fault::null().once());
       },
       TapHealth::Rebuilt, "event tap was unusable, rebuilt it"},
      {"invalidated", [](InputTap& t) { t.desktop->invalidate_event_taps(); }, TapHealth::Rebuilt,
       "event tap was unusable, rebuilt it"},
      {"invalidated, creation refused",
       [](InputTap& t) {
         t.desktop->invalidate_event_taps();
         // The fault lasts for one call, so the first rebuild fails and the second check in the
         // loop below can succeed.
         t.desktop->inject_fault(Call::EventTapCreate, Fault::null().once());
       },
       TapHealth::Failed,
       "unable to rebuild event tap: Permission denied: "
       "drovik::platform::input::InputHandler::install_tap: Can not create EventTap."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reference points into the guard and is valid only until the reset at the end of the
    // iteration.
    InputHandler& handler = start(kBindings);
    c.breakage(*this);
    // Capturing starts after the breakage, so the text holds what the health check logs and
    // nothing from start-up.
    log::Capture capture(*log::Filter::parse("drovik::platform::input=warn"));
    EXPECT_EQ(handler.ensure_tap_alive(), c.health);
    const std::string text = capture.text();
    if (*c.line == '\0') {
      // A healthy tap must not log a warning, so repeated checks stay quiet.
      EXPECT_EQ(text, "");
    } else {
      const char* level = c.health == TapHealth::Failed ? "ERROR drovik::platform::input: " : "WARN drovik::platform::input: ";
      EXPECT_NE(text.find(level), std::string::npos) << text;
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
    // A failed rebuild leaves no tap: the next check builds one.
    if (c.health == TapHealth::Failed) {
      EXPECT_EQ(handler.ensure_tap_alive(), TapHealth::Rebuilt);
    }
    // Whatever happened, the tap works now, and keys work through it.
    EXPECT_EQ(handler.ensure_tap_alive(), TapHealth::Healthy);
    desktop->press_key(kH, kLeftOption);
    EXPECT_EQ(outcome(), "swallowed | Command Window(Focus(West))");
    // start() installs the new tap before it replaces the old guard, so without this reset two
    // taps would exist for a while in the next iteration.
    guard.reset();
  }
}

TEST_F(InputTap, ATapTheOsDisablesComesBackAtOnce) {
  for (const TapDisableReason reason : {TapDisableReason::Timeout, TapDisableReason::UserInput}) {
    InputHandler& handler = start(kBindings);
    log::Capture capture(*log::Filter::parse("drovik::platform::input=warn"));
    // The handler learns of this through its callback, which runs when the main loop turns. The
    // key press below comes before that turn.
    desktop->disable_event_taps(reason);
    // Disabled, the tap lets keys through until the notification has been handled.
    desktop->press_key(kH, kLeftOption);
    // The pump inside outcome() lets the handler deal with the notification, although the key was
    // already past the tap by then.
    EXPECT_EQ(outcome(), "bypassed");
    EXPECT_NE(capture.text().find("Tap Disabled, re-enabling"), std::string::npos) << capture.text();
    EXPECT_TRUE(cg::event_tap_is_enabled(handler.tap()));
    // Healthy rather than Reenabled shows that the callback had restored the tap by itself, before
    // this check.
    EXPECT_EQ(handler.ensure_tap_alive(), TapHealth::Healthy);
    desktop->press_key(kH, kLeftOption);
    EXPECT_EQ(outcome(), "swallowed | Command Window(Focus(West))");
    guard.reset();
  }
}

// The callback is called directly, with no handler started, to reach the case where its user data,
// the last argument, is null.
TEST(InputCallback, NullUserDataPassesTheEventOn) {
  macos::sim::DesktopScope desktop;
  const cg::Event event = cg::event_create();
  cg::event_set_type(event, cg::EventType::KeyDown);
  log::Capture capture(*log::Filter::parse("drovik::platform::input=error"));
  // Returning the same event pointer is how a tap callback lets an event go on; returning null
  // would drop it.
  EXPECT_EQ(InputHandler::callback(nullptr, cg::EventType::KeyDown, event.get(), nullptr), event.get());
  EXPECT_NE(capture.text().find("Zero passed to Event Handler."), std::string::npos);
}

}  // namespace
}  // namespace drovik::platform::input::input_tap_test
