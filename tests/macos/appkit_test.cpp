/*
 * Checks the AppKit calls against a simulated desktop, from both ends: what the calls return to
 * the program and what the desktop recorded. A test changes the desktop through its scope, then
 * reads the result back with appkit or carbon calls. Key-value changes wait for the run loop, and
 * posted events wait in a queue, so neither is seen until pump() runs, and the order of change,
 * pump and check matters. Faults set on the scope make one chosen call fail while the rest go on
 * working.
 */
#include "macos/appkit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "macos/carbon.h"
#include "macos/haptic.h"
#include "macos/sim/desktop.h"

namespace drovik::macos::appkit_test {
namespace {

using testing::pump;

// The `scope`, `pid` and `display_id` used below come from SmallDesktop. Each test gets a new
// fixture object, so quitting an application or moving the Dock in one test does not reach the
// next.
class ProcessesAndApplications : public ::testing::Test, public testing::SmallDesktop {};

// Records every change it is told of as "key path=value".
class Recorder : public appkit::KeyValueObserver {
 public:
  void observe_value_for_key_path(std::string_view key_path, const appkit::RunningApplication& object,
                                  const appkit::KeyValueChange& change, void* context) override {
    // The tests register the recorder as its own context, so a context that was lost or swapped on
    // the way shows up here.
    EXPECT_EQ(context, this);
    seen.push_back(std::string(key_path) + "=" + change.new_value.description() + " pid " +
                   std::to_string(object.process_identifier()));
  }
  // Kept in order of arrival, because the tests compare the whole list and not just its members.
  std::vector<std::string> seen;
};

TEST_F(ProcessesAndApplications, KeyValueChangesArriveOnTheRunLoopAfterTheInitialValue) {
  sim::ApplicationSpec desc;
  desc.name = "Helper";
  // Starting unfinished and as an accessory leaves both observed keys a change to make later.
  desc.finished_launching = false;
  desc.activation_policy = appkit::ActivationPolicy::Accessory;
  const sim::Pid helper = scope->launch_application(desc);
  const appkit::RunningApplication app = appkit::RunningApplication::with_process_identifier(helper);
  ASSERT_TRUE(app);
  const std::string tail = " pid " + std::to_string(helper);

  Recorder recorder;
  // The initial option makes add_observer report the present value before it returns; the new
  // option puts the value into the change that the recorder reads.
  const auto options = appkit::key_value_observing_option_new | appkit::key_value_observing_option_initial;
  app.add_observer(&recorder, "finishedLaunching", options, &recorder);
  app.add_observer(&recorder, "activationPolicy", options, &recorder);
  // No pump has run yet, so these two entries came from inside the add_observer calls. Accessory
  // is written as 1 and Regular, further down, as 0.
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"finishedLaunching=0" + tail, "activationPolicy=1" + tail}));

  scope->finish_launching(helper);
  scope->set_activation_policy(helper, appkit::ActivationPolicy::Regular);
  // Both properties have changed by now, yet the count stays at 2: delivery needs a turn of the
  // run loop.
  EXPECT_EQ(recorder.seen.size(), 2u);
  pump();
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"finishedLaunching=0" + tail, "activationPolicy=1" + tail,
                                                     "finishedLaunching=1" + tail, "activationPolicy=0" + tail}));
  EXPECT_TRUE(app.is_finished_launching());
  EXPECT_EQ(app.activation_policy(), appkit::ActivationPolicy::Regular);

  // A registration removed before its change is delivered hears nothing.
  scope->set_activation_policy(helper, appkit::ActivationPolicy::Accessory);
  // The change back to Accessory is still pending here. Removal names the same observer, key path
  // and context as the registration did, and it has to come before the pump for the count to stay
  // at 4.
  app.remove_observer(&recorder, "activationPolicy", &recorder);
  app.remove_observer(&recorder, "finishedLaunching", &recorder);
  pump();
  EXPECT_EQ(recorder.seen.size(), 4u);
}

TEST_F(ProcessesAndApplications, EnumerationListsEveryRunningProcessOnce) {
  sim::ApplicationSpec desc;
  desc.name = "Later";
  const sim::Pid later = scope->launch_application(desc);
  scope->quit_application(pid);

  std::vector<std::pair<carbon::Pid, std::string>> found;
  // The walk starts from no_process, and each call moves `psn` on to the next process in place.
  // The call after the last process returns an error and sets `psn` back to no_process.
  carbon::ProcessSerialNumber psn = carbon::no_process;
  while (carbon::get_next_process(psn) == no_err) {
    carbon::Pid p = 0;
    std::optional<std::string> name;
    ASSERT_EQ(carbon::get_process_pid(psn, p), no_err);
    ASSERT_EQ(carbon::copy_process_name(psn, name), no_err);
    // A process without a name becomes "?", so it fails the comparison below rather than reading
    // an empty optional.
    found.emplace_back(p, name.value_or("?"));
  }
  EXPECT_EQ(psn, carbon::no_process);
  // The program itself is listed too, ahead of the process launched later; the application that
  // quit is gone.
  EXPECT_EQ(found, (std::vector<std::pair<carbon::Pid, std::string>>{{scope->program_pid(), "drovik"}, {later, "Later"}}));
  EXPECT_FALSE(appkit::RunningApplication::with_process_identifier(pid));
  carbon::Pid p = 0;
  EXPECT_EQ(carbon::get_process_pid({0, 0xdead}, p), carbon::proc_not_found);
}

TEST_F(ProcessesAndApplications, ScreensGiveVisibleFramesInAppKitCoordinates) {
  scope->set_dock(display_id, sim::Dock{sim::Dock::Side::Bottom, 70});
  sim::DisplaySpec notched;
  notched.bounds = {{1440, 0}, {1512, 982}};
  notched.menu_bar_height = 37;
  notched.safe_area_top = 32;
  notched.dock = sim::Dock{sim::Dock::Side::Left, 64};
  const cg::DirectDisplayId laptop = scope->add_display(notched);

  const std::vector<appkit::Screen> screens = appkit::screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].frame, (cg::Rect{{0, 0}, {1440, 900}}));
  // AppKit measures y upwards from the bottom of the main screen. A bottom Dock of 70 therefore
  // raises the origin to 70, and the height loses the menu bar and the Dock: 900 - 24 - 70 = 806.
  EXPECT_EQ(screens[0].visible_frame, (cg::Rect{{0, 70}, {1440, 900 - 24 - 70}}));
  EXPECT_EQ(screens[0].safe_area_insets, appkit::EdgeInsets{});
  // The display's top is level with the main one but it is taller, so its bottom edge lies below
  // zero: 900 - 982 = -82.
  EXPECT_EQ(screens[1].frame, (cg::Rect{{1440, 900 - 982}, {1512, 982}}));
  // A Dock on the left moves x and narrows the width by 64: 1440 + 64 = 1504 and 1512 - 64 = 1448.
  // The menu bar takes 37 from the height and leaves y alone.
  EXPECT_EQ(screens[1].visible_frame, (cg::Rect{{1504, 900 - 982}, {1448, 982 - 37}}));
  EXPECT_EQ(screens[1].safe_area_insets.top, 32);
  // This entry ties a screen back to the display id that the CoreGraphics calls use.
  EXPECT_EQ(screens[1].device_description.find("NSScreenNumber")->as_int64(), laptop);
}

TEST(ApplicationEvents, PostedEventsEndTheWaitAndComeBackInOrder) {
  sim::DesktopScope scope;
  scope->use_manual_clock(std::chrono::seconds(5), std::chrono::seconds(1'700'000'000));
  const appkit::Application app = appkit::Application::shared();
  const auto event = [](std::int16_t subtype) {
    // The factory returns an optional that is empty on failure; it can be dereferenced here
    // because no fault is set until the end of the test.
    return *appkit::Event::other_event_with_type(appkit::EventType::ApplicationDefined, {}, 0, 0, 0, subtype, 0, 0);
  };
  app.post_event(event(1), false);
  app.post_event(event(2), false);
  // True puts the event at the front of the queue, so 3 overtakes 1 and 2.
  app.post_event(event(3), true);
  // The three pumps that find an event take no clock time. The fourth finds none and waits its ten
  // seconds, so the clock goes from 5 to 15.
  std::vector<std::int16_t> order;
  while (auto e = pump(10)) order.push_back(e->subtype);
  EXPECT_EQ(order, (std::vector<std::int16_t>{3, 1, 2}));
  // The last, empty, wait ran its full time on the manual clock.
  EXPECT_EQ(scope->monotonic_now(), std::chrono::seconds(15));

  // A mask that does not take the event leaves it queued.
  app.post_event(event(4), false);
  // A limit in the distant past means look once and do not wait.
  EXPECT_FALSE(app.next_event_matching_mask(appkit::EventMask{1} << 10, appkit::Date::distant_past(),
                                            appkit::default_run_loop_mode, true));
  EXPECT_EQ(pump()->subtype, 4);

  scope->inject_fault(sim::Call::OtherEventWithType, sim::Fault::null().once());
  EXPECT_FALSE(appkit::Event::other_event_with_type(appkit::EventType::ApplicationDefined, {}, 0, 0, 0, 1, 0, 0));
}

TEST(Machine, ReportsWhatTheDesktopIsSetTo) {
  sim::DesktopScope scope;
  // A light desktop has no value under this key at all, so a reader must take absence as light.
  EXPECT_FALSE(appkit::user_defaults_string_for_key("AppleInterfaceStyle"));
  EXPECT_FALSE(appkit::process_info_is_low_power_mode_enabled());
  scope->set_dark_appearance(true);
  scope->set_low_power_mode(true);
  scope->set_os_version({14, 6, 1});
  EXPECT_EQ(appkit::user_defaults_string_for_key("AppleInterfaceStyle"), "Dark");
  EXPECT_TRUE(appkit::process_info_is_low_power_mode_enabled());
  EXPECT_EQ(appkit::process_info_operating_system_version().major_version, 14);

  const appkit::Pasteboard board = appkit::Pasteboard::general();
  // AppKit expects a pasteboard to be cleared before it is written to.
  board.clear_contents();
  EXPECT_TRUE(board.set_string("[windows.x]", appkit::pasteboard_type_string));
  EXPECT_EQ(scope->pasteboard_string(), "[windows.x]");
  // Without once() this fault stays in force. The earlier text survives the failed write because
  // nothing cleared the board in between.
  scope->inject_fault(sim::Call::PasteboardSetString, sim::Fault::null());
  EXPECT_FALSE(board.set_string("lost", appkit::pasteboard_type_string));
  EXPECT_EQ(board.string_for_type(appkit::pasteboard_type_string), "[windows.x]");
  const auto writes = scope->call_log(sim::Call::PasteboardSetString);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(*writes[1].value.as_string(), "lost");
  // The failed write is logged with its argument, but with status 0: a null fault spoils the
  // result and carries no error code.
  EXPECT_EQ(writes[1].status, 0);
}

TEST(Haptics, EachTickIsLoggedInOrderAndAFaultedOnePlaysNothing) {
  sim::DesktopScope scope;
  const appkit::HapticFeedbackPerformer performer = appkit::HapticFeedbackPerformer::default_performer();
  performer.perform_feedback_pattern(appkit::HapticFeedbackPattern::Generic, appkit::HapticFeedbackPerformanceTime::Now);
  // Set between the first and second tick and used up by the second, so the third plays normally.
  scope->inject_fault(sim::Call::PerformFeedbackPattern, sim::Fault::error(-1).once());
  performer.perform_feedback_pattern(appkit::HapticFeedbackPattern::Alignment,
                                     appkit::HapticFeedbackPerformanceTime::Default);
  performer.perform_feedback_pattern(appkit::HapticFeedbackPattern::LevelChange,
                                     appkit::HapticFeedbackPerformanceTime::DrawCompleted);
  const auto ticks = scope->call_log(sim::Call::PerformFeedbackPattern);
  ASSERT_EQ(ticks.size(), 3u);
  struct Want {
    std::int64_t pattern;
    const char* time;
    std::int32_t status;
  };
  // The rows follow the calls: Generic 0 at Now 1, Alignment 1 at Default 0 with the fault's -1,
  // LevelChange 2 at DrawCompleted 2. The time is compared as text because the log keeps it in its
  // detail string.
  const Want want[] = {{0, "1", 0}, {1, "0", -1}, {2, "2", 0}};
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].value.as_int64(), want[i].pattern) << i;
    EXPECT_EQ(ticks[i].detail, want[i].time) << i;
    EXPECT_EQ(ticks[i].status, want[i].status) << i;
  }
}

}  // namespace
}  // namespace drovik::macos::appkit_test
