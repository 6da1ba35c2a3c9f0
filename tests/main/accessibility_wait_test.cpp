// The daemon's wait for the Accessibility permission on an untrusted simulated desktop: the
// permission menu, what ends the wait, what it drops and what it leaves for the world, and the
// menu's permission actions.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "events/sender.h"
#include "log/setup.h"
#include "macos/appkit.h"
#include "macos/corevideo.h"
#include "macos/sim/alerts.h"
#include "macos/sim/desktop.h"
#include "macos/sim/model.h"
#include "macos/sim/programs.h"
#include "main/accessibility_wait.h"
#include "menubar/manager.h"
#include "platform/waker.h"
#include "support/bounded_wait.h"
#include "support/scratch.h"
#include "util/channel.h"

namespace drovik::main::accessibility_wait_test {
namespace {

namespace sim = macos::sim;
namespace appkit = macos::appkit;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using types::commands::Command;

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// What the user sees of a menu: each item's title and whether it is enabled; a separator is
// ("-", false).
std::vector<std::pair<std::string, bool>> shown(const std::vector<sim::MenuItemSnapshot>& menu) {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& item : menu) out.emplace_back(item.separator ? "-" : item.title, !item.separator && item.enabled);
  return out;
}

class WaitTest : public ::testing::Test {
 public:
  WaitTest() {
    auto [tx, rx] = util::channel<events::Event>();
    sender_.emplace(events::EventSender{std::move(tx), std::make_shared<platform::EventLoopWaker>()});
    receiver_.emplace(std::move(rx));
    env_.set("TESMOR_HOST", std::nullopt);
    scope_->set_trusted(false);
  }

  // Runs the wait on this, the main, thread while `act` runs beside it. A wait still running
  // after the bound gets an Exit, so a wait that would never end fails the test instead of
  // hanging it.
  bool wait(const std::function<void()>& act = {}, std::uint32_t macos_major = 15) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (!ended.wait_for(lock, test_support::kWaitLimit, [&] { return done; })) {
        watchdog_fired_ = true;
        (void)sender_->send(events::Event::Exit{});
      }
    });
    std::thread actor;
    if (act) actor = std::thread(act);
    const bool result = detail::wait_for_accessibility(*sender_, *receiver_, macos_major);
    if (actor.joinable()) actor.join();
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    ended.notify_all();
    watchdog.join();
    EXPECT_FALSE(watchdog_fired_) << "the wait did not end by itself";
    return result;
  }

  // Waits (on the acting thread) until the permission menu is in the menu bar; its snapshot.
  sim::StatusItemSnapshot permission_item() {
    std::vector<sim::StatusItemSnapshot> items;
    EXPECT_TRUE(test_support::wait_until(
        [&] {
          items = scope_->status_items();
          return !items.empty() && !items.front().menu.empty() && items.front().image.has_value();
        },
        [&] { return std::to_string(items.size()) + " status items"; }));
    return items.empty() ? sim::StatusItemSnapshot{} : items.front();
  }

  void send(events::Event event) { ASSERT_TRUE(sender_->send(std::move(event))); }

  test_support::ScopedEnv env_;
  sim::DesktopScope scope_;
  log::Capture log_{*log::Filter::parse("info")};
  std::optional<events::EventSender> sender_;
  std::optional<events::EventReceiver> receiver_;
  std::atomic<bool> watchdog_fired_{false};
};

TEST_F(WaitTest, ShowsThePermissionMenuOfTheMacOSVersionUntilQuit) {
  const struct {
    std::uint32_t major;
    std::string permission;
  } cases[] = {{26, "Accessibility"}, {27, "Device Control and Data Access"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.major);
    scope_->clear_call_log();
    std::optional<sim::StatusItemSnapshot> item;
    EXPECT_FALSE(wait(
        [&] {
          item = permission_item();
          scope_->choose_menu_item("Quit Drovik");
        },
        c.major));
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->visible);
    EXPECT_FALSE(item->autoenables_items);
    const std::vector<std::pair<std::string, bool>> expected{
        {"Drovik \u2014 " + c.permission + " Required", false},
        {"Grant access; Drovik will start automatically", false},
        {"-", false},
        {"Show Setup Instructions\u2026", true},
        {"Open " + c.permission + " Settings\u2026", true},
        {"Reset Permission & Retry\u2026", true},
        {"-", false},
        {"Quit Drovik", true},
    };
    EXPECT_EQ(shown(item->menu), expected);
    std::vector<std::optional<std::string>> actions;
    for (const auto& entry : item->menu) {
      actions.push_back(entry.action);
      EXPECT_EQ(entry.key_equivalent, "");
      if (entry.action) {
        EXPECT_EQ(entry.target_class, menubar::MenuActionTarget::kClassName);
      }
    }
    EXPECT_EQ(actions, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt,
                                                                 "showAccessibilityInstructions:",
                                                                 "openAccessibilitySettings:",
                                                                 "resetAccessibilityPermission:", std::nullopt,
                                                                 "quitDrovik:"}));
    // The "!" in the menu-bar font, drawn into the item's image.
    ASSERT_TRUE(item->image);
    ASSERT_EQ(item->image->drawing.size(), 1u);
    EXPECT_EQ(item->image->drawing[0].text, "!");
    EXPECT_EQ(item->image->drawing[0].font, appkit::Font::menu_bar_font_of_size(0));
    EXPECT_TRUE(item->image->template_image);
    // Gone once the wait is over.
    EXPECT_TRUE(scope_->status_items().empty());
  }
  // The prompt once per wait, the warning once per wait, each naming the permission.
  EXPECT_EQ(sim::alerts_shown(scope_.desktop()).size(), 2u);
  const std::string log = log_.text();
  for (const auto& c : cases)
    EXPECT_EQ(count(log, c.permission + " permission is required. Drovik will remain in the menu bar and start "
                                        "automatically once access is granted."),
              1u);
  EXPECT_EQ(count(log, "ignoring event"), 0u);
}

// Grants the access at the first display refresh at or after `at` on the desktop's clock, and
// remembers when.
struct GrantAt {
  std::chrono::nanoseconds at;
  std::optional<std::chrono::nanoseconds> granted;

  static macos::corevideo::Return tick(const macos::corevideo::DisplayLink&, const macos::corevideo::TimeStamp& now,
                                       const macos::corevideo::TimeStamp&, std::uint64_t, std::uint64_t&,
                                       void* context) {
    auto* self = static_cast<GrantAt*>(context);
    const std::chrono::nanoseconds time(now.host_time);
    if (!self->granted && time >= self->at) {
      self->granted = time;
      sim::desktop().set_trusted(true);
    }
    return macos::corevideo::return_success;
  }
};

TEST_F(WaitTest, GrantingTheAccessEndsTheWaitWithoutARestart) {
  // On the manual clock the wait's pumps move time on instead of sleeping, and a display link
  // grants the access 300 ms in: the bound is read on that clock, never on a loaded machine's.
  scope_->use_manual_clock(0ns, 1'000'000'000'000'000ns);
  sim::DisplaySpec display;
  display.bounds = {{0, 0}, {1440, 900}};
  scope_->add_display(display);
  GrantAt grant{300ms, std::nullopt};
  macos::corevideo::DisplayLink link;
  ASSERT_EQ(macos::corevideo::display_link_create_with_active_cg_displays(link), macos::corevideo::return_success);
  ASSERT_EQ(macos::corevideo::display_link_set_output_callback(link, GrantAt::tick, &grant),
            macos::corevideo::return_success);
  ASSERT_EQ(macos::corevideo::display_link_start(link), macos::corevideo::return_success);

  EXPECT_TRUE(wait());
  ASSERT_EQ(macos::corevideo::display_link_stop(link), macos::corevideo::return_success);
  ASSERT_TRUE(grant.granted);
  EXPECT_LE(scope_->monotonic_now(), *grant.granted + 1500ms) << "the wait noticed the access too late";
  EXPECT_TRUE(scope_->status_items().empty());
  EXPECT_EQ(sim::alerts_shown(scope_.desktop()).size(), 1u);
}

TEST_F(WaitTest, ExitOrQuitEndsTheWait) {
  const struct {
    const char* name;
    std::function<void(WaitTest&)> act;
  } cases[] = {
      {"exit event", [](WaitTest& t) { t.send(events::Event::Exit{}); }},
      {"quit command", [](WaitTest& t) { t.send(events::Event::Command{Command::Quit{}}); }},
      {"menu item", [](WaitTest& t) {
         (void)t.permission_item();
         t.scope_->choose_menu_item("Quit Drovik");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(wait([&] { c.act(*this); }));
    EXPECT_TRUE(scope_->status_items().empty());
    EXPECT_FALSE(receiver_->try_recv());
  }
  EXPECT_EQ(count(log_.text(), "ignoring event"), 0u);
}

// Every queued event is taken in the turn after the pump, so an exit behind many others ends the
// wait at once instead of a second per event.
TEST_F(WaitTest, TakesEveryQueuedEventInOneTurn) {
  scope_->use_manual_clock(0ns, 1'000'000'000'000'000ns);
  for (int i = 0; i < 50; ++i) send(events::Event::Command{Command::PrintState{}});
  send(events::Event::Exit{});
  send(events::Event::Command{Command::PrintState{}});
  EXPECT_FALSE(wait());
  // One pump of at most a second.
  EXPECT_LE(scope_->monotonic_now(), std::chrono::nanoseconds(1s));
  const std::string log = log_.text();
  EXPECT_EQ(count(log, "ignoring event while waiting for permission"), 50u);
  EXPECT_THAT(log, HasSubstr("event=Command { command: PrintState }"));
  EXPECT_EQ(count(log, "pane=\"Accessibility\""), 50u);
  // What came after the exit is left in the channel.
  auto rest = receiver_->try_recv();
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->is<events::Event::Command>());
}

TEST_F(WaitTest, EventsQueuedWhenAccessComesAreLeftForTheWorld) {
  send(events::Event::Command{Command::PrintState{}});
  // Trust arrives inside the first pump, before any event is taken.
  {
    std::lock_guard lock(scope_->model().mutex);
    scope_->model().deliver(nullptr, [this] { scope_->set_trusted(true); });
  }
  EXPECT_TRUE(wait());
  auto left = receiver_->try_recv();
  ASSERT_TRUE(left);
  ASSERT_TRUE(left->is<events::Event::Command>());
  EXPECT_EQ(left->get_if<events::Event::Command>()->command, Command{Command::PrintState{}});
  EXPECT_EQ(count(log_.text(), "ignoring event"), 0u);
}

// Hosted, the host explains permissions: no status item and no alert, but the same wait.
TEST_F(WaitTest, HostedWaitsWithoutStatusItemOrAlert) {
  env_.set("TESMOR_HOST", "");
  std::size_t items_seen = 1;
  EXPECT_FALSE(wait([&] {
    // The warning comes after the menu would have been built.
    EXPECT_TRUE(test_support::wait_until([&] { return count(log_.text(), "permission is required") == 1; },
                                         [] { return std::string("no warning"); }));
    items_seen = scope_->status_items().size();
    send(events::Event::Exit{});
  }));
  EXPECT_EQ(items_seen, 0u);
  EXPECT_TRUE(sim::alerts_shown(scope_.desktop()).empty());
  EXPECT_EQ(count(log_.text(), "Accessibility permission is required."), 1u);
}

// ---- the permission actions of the menu

class PermissionActionTest : public ::testing::Test {
 public:
  PermissionActionTest() {
    auto [tx, rx] = util::channel<events::Event>();
    receiver_.emplace(std::move(rx));
    target_ = menubar::MenuActionTarget::create(
        events::EventSender{std::move(tx), std::make_shared<platform::EventLoopWaker>()});
    env_.set("TESMOR_HOST", std::nullopt);
    scope_->set_trusted(false);
  }
  void choose(std::string_view selector) { target_->perform(selector, item_); }

  test_support::ScopedEnv env_;
  sim::DesktopScope scope_;
  log::Capture log_{*log::Filter::parse("info")};
  std::optional<events::EventReceiver> receiver_;
  std::shared_ptr<menubar::MenuActionTarget> target_;
  appkit::MenuItem item_ = appkit::MenuItem::create("x", std::nullopt, "");
};

TEST_F(PermissionActionTest, OpenSettingsStartsOpenWithTheAccessibilityPage) {
  choose("openAccessibilitySettings:");
  scope_->inject_fault(sim::Call::RunProgram, sim::Fault::error(EACCES).named("/usr/bin/open").once());
  choose("openAccessibilitySettings:");
  const std::vector<std::string> link{"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"};
  EXPECT_EQ(sim::program_runs(scope_.desktop()),
            (std::vector<sim::ProgramRun>{{"/usr/bin/open", link, 0}, {"/usr/bin/open", link, EACCES}}));
  const auto runs = scope_->call_log(sim::Call::RunProgram);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].detail, sim::started_not_awaited);
  const std::string log = log_.text();
  EXPECT_EQ(count(log, "unable to open permission settings"), 1u);
  EXPECT_THAT(log, HasSubstr("pane=\"Accessibility\""));
  EXPECT_THAT(log, HasSubstr("error="));
  EXPECT_FALSE(receiver_->try_recv());
}

TEST_F(PermissionActionTest, SetupInstructionsShowTheDialogOnlyOnTheMainThread) {
  sim::queue_alert_response(scope_.desktop(), appkit::alert_first_button_return);
  choose("showAccessibilityInstructions:");
  std::thread([&] { choose("showAccessibilityInstructions:"); }).join();
  // One dialog; its Continue asks the OS for trust with the prompt.
  EXPECT_EQ(sim::alerts_shown(scope_.desktop()).size(), 1u);
  const auto asks = scope_->call_log(sim::Call::IsProcessTrustedWithOptions);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].value, macos::cf::Value::boolean(true));
  EXPECT_EQ(count(log_.text(), "unable to show setup instructions outside the main thread"), 1u);
}

TEST_F(PermissionActionTest, ResetRunsTccutilThenAsksAgain) {
  choose("resetAccessibilityPermission:");
  EXPECT_EQ(sim::program_runs(scope_.desktop()),
            (std::vector<sim::ProgramRun>{
                {"/usr/bin/tccutil", {"reset", "Accessibility", "com.drovik.WindowManager"}, 0}}));
  EXPECT_EQ(scope_->call_log(sim::Call::IsProcessTrustedWithOptions).size(), 1u);
  EXPECT_TRUE(sim::alerts_shown(scope_.desktop()).empty());
}

}  // namespace
}  // namespace drovik::main::accessibility_wait_test
