// The run-loop owner starts every OS event source in its order, announces the end of the first
// process scan last, and releases the sources in its order, leaving no callback behind.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "macos/sim/calls.h"
#include "sources/callbacks.h"
#include "sources/sources_fixture.h"

namespace drovik::platform::testing::callbacks_test {
namespace {

using macos::sim::Call;
using macos::sim::Desktop;
using macos::sim::Fault;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Keeping the owner in an optional lets a test end its life in mid-test with reset() and
// afterwards still question the simulated desktop and the events that arrived.
class Owner : public Sources {
 public:
  std::optional<PlatformCallbacks> callbacks{PlatformCallbacks::create(sender)};

  // Index of the first call of that name in the log; the log's size when there is none.
  static std::size_t first(const std::vector<std::string>& log, std::string_view name) {
    // A name that is missing yields log.size(), so a comparison with log.size() tells whether the
    // call was made at all.
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), name) - log.begin());
  }
};

TEST_F(Owner, SourcesStartInOrderAndProcessesLoadedComesLast) {
  // Calls made before set-up would shift the indices and spoil the two counts below, so the log
  // starts empty here.
  desktop->clear_call_log();
  ASSERT_TRUE(callbacks->setup_handlers(config::Config()));
  const std::vector<std::string> log = calls();
  const std::vector<std::size_t> order = {
      first(log, "cg::event_tap_create"),
      first(log, "skylight::register_connection_notify_proc"),
      first(log, "cg::display_register_reconfiguration_callback"),
      first(log, "carbon::install_event_handler"),
      first(log, "ax::observer_add_notification"),
      first(log, "appkit::NotificationCenter::add_observer"),
  };
  // is_sorted alone is not enough: a missing last name gives log.size(), which still sorts last.
  // With the last index checked to be below log.size(), the sorted order proves that the earlier
  // names were found too.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_LT(order.back(), log.size());
  EXPECT_EQ(std::count(log.begin(), log.end(), "skylight::register_connection_notify_proc"), 4);
  EXPECT_EQ(std::count(log.begin(), log.end(), "appkit::NotificationCenter::add_observer"), 11);
  const std::vector<std::string> events = sent();
  ASSERT_EQ(events.size(), 6u);
  // Five of the six events report applications found by the first scan, which leaves index 5 for
  // the closing ProcessesLoaded.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_THAT(events[i], StartsWith("ApplicationLaunched"));
  EXPECT_EQ(events.back(), "ProcessesLoaded");
}

TEST_F(Owner, AFailedProcessSourceEndsSetUpAndTheDropReleasesWhatStarted) {
  // The event handler is installed after the tap, the connection notifications and the display
  // callback, so this fault leaves a half-started owner with something to release.
  desktop->inject_fault(Call::InstallEventHandler, Fault::error(-50));
  auto failed = callbacks->setup_handlers(config::Config());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "Permission denied: drovik::platform::process::ProcessHandler::start: Error registering process event "
            "handler.");
  EXPECT_THAT(sent().back(), StartsWith("ApplicationLaunched"));  // no ProcessesLoaded
  // From here on, a call found in the log can only come from the drop.
  desktop->clear_call_log();
  callbacks.reset();
  const std::vector<std::string> log = calls();
  EXPECT_LT(first(log, "cg::event_tap_enable"), log.size());
  EXPECT_LT(first(log, "cg::display_remove_reconfiguration_callback"), log.size());
  // A new display and a key press would each reach a callback that had survived the drop.
  desktop->add_display(side_display());
  desktop->press_key(4, 0);
  EXPECT_THAT(pumped(), IsEmpty());
}

TEST_F(Owner, TheDropReleasesInOrderAndLeavesNoCallbackBehind) {
  ASSERT_TRUE(callbacks->setup_handlers(config::Config()));
  // The start-up events are read off here, or the IsEmpty at the end would meet them.
  sent();
  // Queued before the drop, delivered after it: each must find its registration gone.
  desktop->launch_application(app("Queued"));
  desktop->create_space(1);
  desktop->sleep_and_wake(false);
  desktop->clear_call_log();
  callbacks.reset();
  const std::vector<std::string> log = calls();
  const std::vector<std::size_t> order = {
      first(log, "carbon::remove_event_handler"),
      first(log, "cg::event_tap_enable"),
      first(log, "appkit::NotificationCenter::remove_observer"),
      first(log, "ax::observer_remove_notification"),
      first(log, "cg::display_remove_reconfiguration_callback"),
  };
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_LT(order.back(), log.size());

  // With the owner gone, the desktop now goes through applications, spaces, connection
  // notifications, displays, Mission Control, sleep and appearance, and a single leftover
  // registration among them would show up as an event.
  desktop->launch_application(app("Later"));
  desktop->activate_application(502);
  desktop->hide_application(503);
  desktop->create_space(1);
  desktop->post_connection_notification(1328, std::vector<std::uint8_t>(8, 1));
  desktop->add_display(side_display());
  desktop->show_mission_control(Desktop::MissionControl::AllWindows);
  desktop->sleep_and_wake(true);
  desktop->set_dark_appearance(true);
  EXPECT_THAT(pumped(), IsEmpty());
}

TEST_F(Owner, AMovedFromOwnerReleasesNothing) {
  ASSERT_TRUE(callbacks->setup_handlers(config::Config()));
  sent();
  // Moving out of the optional leaves it engaged with a moved-from owner, so the reset below
  // really runs that object's destructor. The registrations must survive it, as they now belong to
  // `moved`.
  PlatformCallbacks moved = std::move(*callbacks);
  callbacks.reset();
  desktop->activate_application(502);
  // One activation still yields three events, which shows that the process source was not released
  // with the emptied owner.
  EXPECT_THAT(pumped(), ElementsAre(StartsWith("ApplicationDeactivated"), StartsWith("ApplicationActivated"),
                                    StartsWith("ApplicationFrontSwitched")));
  EXPECT_NE(moved.input_handler(), nullptr);
}

}  // namespace
}  // namespace drovik::platform::testing::callbacks_test
