/*
 * Checks the accessibility setup dialog and the actions that follow its answers, against a
 * simulated macOS desktop. A test first prepares the desktop with an executable path, a queued
 * alert response, a fault or a scripted program. It then calls the code and reads back the alerts,
 * the call log and the program runs. The dialog tests use the fixture's desktop, while the table
 * of actions opens a new one for each case.
 */
#include "accessibility_prompt/accessibility_prompt.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/setup.h"
#include "macos/sim/alerts.h"
#include "macos/sim/desktop.h"
#include "macos/sim/programs.h"
#include "macos/sim/system.h"
#include "support/scratch.h"

namespace drovik::accessibility_prompt::accessibility_prompt_test {
namespace {

namespace sim = macos::sim;
namespace appkit = macos::appkit;

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// GoogleTest builds a new fixture for each test, so alerts and logs do not carry over. TESMOR_HOST
// is unset because hosted mode shows no dialog; HostedShowsNothing sets it again.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TESMOR_HOST", std::nullopt);
    sim::set_executable_path(scope_.desktop(), "/Applications/Drovik Tools/drovik");
  }
  test_support::ScopedEnv env_;
  sim::DesktopScope scope_;
};

TEST_F(DialogTest, TextsNameThePermissionOfTheMacOSVersion) {
  // No response is queued, so the simulated alert ends with the abort response, which maps to
  // NotNow. Versions 26 and 27 lie on either side of the change of wording.
  ASSERT_EQ(detail::show_accessibility_setup(26), AccessibilitySetupAction::NotNow);
  ASSERT_EQ(detail::show_accessibility_setup(27), AccessibilitySetupAction::NotNow);
  const std::vector<sim::AlertShown> alerts = sim::alerts_shown(scope_.desktop());
  // Must be an ASSERT, since the lines below index both alerts.
  ASSERT_EQ(alerts.size(), 2u);
  for (const sim::AlertShown& alert : alerts) {
    EXPECT_EQ(alert.message, "Allow Tesmor to Control Windows");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Continue", "Reset Permission & Retry", "Not Now"}));
    EXPECT_EQ(alert.response, appkit::modal_response_abort);
  }
  EXPECT_EQ(alerts[0].informative, test_support::golden("platform/accessibility_setup.txt"));
  // From 27 on the permission has another name, and the old one must not be left anywhere in the
  // text.
  EXPECT_EQ(count(alerts[1].informative, "Device Control and Data Access"), 2u);
  EXPECT_EQ(count(alerts[1].informative, "Accessibility"), 0u);
  // Position 0 means that the text opens with this sentence, not merely that it contains it.
  EXPECT_EQ(alerts[1].informative.find("Tesmor needs Device Control and Data Access permission"), 0u);
}

TEST_F(DialogTest, ActivatesByTheCallOfTheMacOSVersion) {
  // Versions 13 and 14 are the two sides of the switch between activation calls; 27 shows that the
  // newer call stays in use.
  const struct {
    std::uint32_t major;
    sim::Call call;
  } cases[] = {{13, sim::Call::ActivateIgnoringOtherApps}, {14, sim::Call::Activate}, {27, sim::Call::Activate}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.major);
    // The cases share one desktop, so calls of the case before would otherwise be counted again.
    scope_->clear_call_log();
    detail::show_accessibility_setup(c.major);
    const std::vector<sim::CallRecord> log = scope_->call_log();
    // Both activation calls pass the filter, so using the wrong one, or both, fails the comparison
    // as surely as a wrong order does.
    std::vector<sim::Call> calls;
    for (const sim::CallRecord& r : log)
      if (r.call == sim::Call::Activate || r.call == sim::Call::ActivateIgnoringOtherApps ||
          r.call == sim::Call::AlertRunModal)
        calls.push_back(r.call);
    // The daemon comes to the front before its alert shows.
    EXPECT_EQ(calls, (std::vector<sim::Call>{c.call, sim::Call::AlertRunModal}));
    if (c.call == sim::Call::ActivateIgnoringOtherApps) {
      const auto records = scope_->call_log(c.call);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].value, macos::cf::Value::boolean(true));
    }
  }
}

TEST_F(DialogTest, ResponsesMapToActions) {
  // 1000, 1001 and 1002 are AppKit's codes for the first, second and third button, so this table
  // depends on the button order checked in the first test. Other codes, such as 0 or an aborted
  // dialog, must fall back to NotNow, the action that changes nothing.
  const struct {
    appkit::ModalResponse response;
    AccessibilitySetupAction action;
  } cases[] = {
      {1000, AccessibilitySetupAction::Continue}, {1001, AccessibilitySetupAction::Reset},
      {1002, AccessibilitySetupAction::NotNow},   {appkit::modal_response_abort, AccessibilitySetupAction::NotNow},
      {0, AccessibilitySetupAction::NotNow},      {-1000, AccessibilitySetupAction::NotNow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    // Queued before the dialog opens, because the simulated alert takes its answer from here.
    sim::queue_alert_response(scope_.desktop(), c.response);
    EXPECT_EQ(show_accessibility_setup(), c.action);
  }
}

TEST_F(DialogTest, NoPathNamesTheDaemonAlone) {
  scope_->inject_fault(sim::Call::ExecutablePath, sim::Fault::null());
  detail::show_accessibility_setup(15);
  const auto alerts = sim::alerts_shown(scope_.desktop());
  ASSERT_EQ(alerts.size(), 1u);
  // The line ends right after the name, so no path or empty placeholder was put behind it.
  EXPECT_NE(alerts[0].informative.find(", then turn on Tesmor.\n"), std::string::npos) << alerts[0].informative;
}

TEST_F(DialogTest, HostedShowsNothing) {
  env_.set("TESMOR_HOST", "");
  // NotNow alone proves little, as a shown alert without a queued response gives it too. The
  // checks below establish that no alert appeared and that the daemon did not come to the front.
  EXPECT_EQ(show_accessibility_setup(), AccessibilitySetupAction::NotNow);
  EXPECT_TRUE(sim::alerts_shown(scope_.desktop()).empty());
  EXPECT_TRUE(scope_->call_log(sim::Call::Activate).empty());
  EXPECT_TRUE(scope_->call_log(sim::Call::ActivateIgnoringOtherApps).empty());
}

TEST_F(DialogTest, ActionsRunTheResetToolThenAskForTrust) {
  const std::vector<std::string> reset_args{"reset", "Accessibility", "com.drovik.WindowManager"};
  // A reset that fails or cannot start is logged as a warning and trust is still requested; only
  // NotNow stops short of that. The failing tool's stderr has spaces and a line break around it,
  // and the expected log line shows them trimmed.
  const struct {
    const char* name;
    AccessibilitySetupAction action;
    std::optional<sim::ProgramAnswer> tccutil;  // none: tccutil is not run
    std::vector<std::string> lines;
    bool asks_for_trust;
  } cases[] = {
      {"continue", AccessibilitySetupAction::Continue, std::nullopt, {}, true},
      {"reset", AccessibilitySetupAction::Reset, sim::ProgramAnswer::exit(0),
       {" INFO drovik::accessibility_prompt: ", "reset TCC Accessibility entry bundle_id=\"com.drovik.WindowManager\""},
       true},
      {"reset fails", AccessibilitySetupAction::Reset, sim::ProgramAnswer::exit(1, "  tccutil: No such bundle\n"),
       {" WARN drovik::accessibility_prompt: ",
        "tccutil reset Accessibility failed status=\"exit status: 1\" stderr=\"tccutil: No such bundle\""},
       true},
      {"tccutil missing", AccessibilitySetupAction::Reset, sim::ProgramAnswer::cannot_start(ENOENT),
       {" WARN drovik::accessibility_prompt: ",
        "unable to run tccutil to reset Accessibility entry error=No such file or directory (os error 2)"},
       true},
      {"not now", AccessibilitySetupAction::NotNow, std::nullopt, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A desktop for each case keeps the runs and calls of one row out of the next.
    sim::DesktopScope scope;
    scope->set_os_version({27, 0, 0});
    // The system prompt belongs to a process that is not yet trusted, so trust is withheld.
    scope->set_trusted(false);
    if (c.tccutil) {
      const sim::ProgramAnswer answer = *c.tccutil;
      sim::script_program(scope.desktop(), "/usr/bin/tccutil",
                          [answer](const std::vector<std::string>&) { return answer; });
    }
    // Opened before the action so that its lines are caught; the info level lets both INFO and
    // WARN through.
    log::Capture capture(*log::Filter::parse("info"));
    handle_accessibility_setup_action(c.action);

    // Stays empty when no tool is expected, so the comparison also proves that nothing was run. A
    // tool that could not start still counts as a run, with its start error.
    std::vector<sim::ProgramRun> expected_runs;
    if (c.tccutil) expected_runs.push_back({"/usr/bin/tccutil", reset_args, c.tccutil->start_error});
    EXPECT_EQ(sim::program_runs(scope.desktop()), expected_runs);
    // Each fragment is searched for on its own, so their order is not checked.
    for (const std::string& line : c.lines) EXPECT_NE(capture.text().find(line), std::string::npos) << capture.text();
    // The trust request comes after the reset, with the OS's prompt.
    const auto log = scope->call_log();
    const auto request = std::ranges::find(log, sim::Call::IsProcessTrustedWithOptions, &sim::CallRecord::call);
    EXPECT_EQ(request != log.end(), c.asks_for_trust);
    EXPECT_EQ(scope->prompt_shown(), c.asks_for_trust);
    if (c.tccutil && request != log.end()) {
      const auto reset = std::ranges::find(log, sim::Call::RunProgram, &sim::CallRecord::call);
      // Both iterators point into the same log, so the smaller one is the earlier call. A missing
      // reset yields end(), which is not below the request, and fails as well.
      EXPECT_LT(reset, request);
    }
  }
}

}  // namespace
}  // namespace drovik::accessibility_prompt::accessibility_prompt_test
