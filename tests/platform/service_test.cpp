/*
 * Runs the launch agent's life cycle (property list, install, start, stop, uninstall) against a
 * scripted launchctl and compares the exact commands, files, log lines and error texts. A plain
 * test checks the property list against golden files; the rest share a fixture that builds a
 * descriptor over scratch folders and answers launchctl from a map the tests fill. A test sets its
 * answers and the files on disk, calls one operation, then reads back the recorded program runs.
 * The runs accumulate on the simulated desktop, so a table of cases has to clear them between
 * rows.
 */
#include "platform/service.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/setup.h"
#include "macos/sim/desktop.h"
#include "macos/sim/programs.h"
#include "support/scratch.h"

namespace drovik::platform::service::service_test {
namespace {

namespace fs = std::filesystem;
namespace sim = macos::sim;
using test_support::golden;
using test_support::read_file;
using Runs = std::vector<std::vector<std::string>>;

constexpr const char* kLabel = "com.drovik.WindowManager";

// Fills in the descriptor by hand, so expected paths and targets do not depend on the user running
// the tests. The user id is fixed at 501, which makes the service target "gui/501/" followed by
// the label. Nothing is created on disk here.
Service descriptor(const std::string& home, const std::string& logs, const std::string& program) {
  Service s;
  s.name = kLabel;
  s.user_id = "501";
  s.domain_target = "gui/501";
  s.service_target = "gui/501/" + s.name;
  s.plist_path = home + "/Library/LaunchAgents/" + s.name + ".plist";
  s.error_log_path = logs + "/" + s.name + "_501.err.log";
  s.output_log_path = logs + "/" + s.name + "_501.out.log";
  s.program = program;
  s.home = home;
  return s;
}

TEST(AgentPropertyList, MatchesTheGoldenListsWithValuesEscaped) {
  const struct {
    const char* name;
    const char* home;
    const char* program;
    std::optional<std::string> log_filter;
    std::optional<std::string> config_home;
    const char* golden;
  } cases[] = {
      {"variables unset", "/Users/alice", "/Users/alice/bin/drovik", std::nullopt, std::nullopt,
       "platform/agent_default.plist"},
      // Invalid UTF-8 counts as unset.
      {"variables not UTF-8", "/Users/alice", "/Users/alice/bin/drovik", "\xff", "/x\xc3", "platform/agent_default.plist"},
      {"both set, with markup characters", "/Users/a&b", "/Users/a&b/bin/drovik <dev>", "drovik::ecs=debug,info & more",
       "/Users/a&b/<conf>", "platform/agent_escaped.plist"},
  };
  // The descriptor's log folder is "/tmp" in each row, so the golden text stays the same on every
  // machine. Two rows share one golden file: values that are not UTF-8 must give the same list as
  // unset ones.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv env;
    env.set("DROVIK_LOG", c.log_filter);
    env.set("XDG_CONFIG_HOME", c.config_home);
    env.set("DROVIK_MACH_SERVICE", "elsewhere");  // the agent always uses the label
    EXPECT_EQ(agent_property_list(descriptor(c.home, "/tmp", c.program)), golden(c.golden));
  }
}

// A home and a log folder of their own, and a desktop whose launchctl answers each subcommand
// (the first argument) from `answers`, else with exit 0.
class ServiceTest : public ::testing::Test {
 protected:
  // Both variables are cleared because the property list is built from them: a value in the
  // developer's shell would otherwise end up in the installed list. Only the two top folders are
  // made, so the LaunchAgents folder is missing until something creates it.
  void SetUp() override {
    env_.set("DROVIK_LOG", std::nullopt);
    env_.set("XDG_CONFIG_HOME", std::nullopt);
    fs::create_directories(folder_ / "home");
    fs::create_directories(folder_ / "tmp");
    service_ = descriptor((folder_ / "home").string(), (folder_ / "tmp").string(), "/opt/drovik/bin/drovik");
    // The script looks in answers_ at each call, not once at set-up, so a test may change the
    // answers at any time before it runs an operation. at(0) throws if launchctl is ever run
    // without a subcommand.
    sim::script_program(scope_.desktop(), "/bin/launchctl", [this](const std::vector<std::string>& args) {
      auto it = answers_.find(args.at(0));
      return it == answers_.end() ? sim::ProgramAnswer::exit(0) : it->second;
    });
  }

  // Returns the argument lists in the order they were run, without the program name. The check
  // inside makes a run of any program other than launchctl fail the test that asked.
  Runs launchctl_runs() {
    Runs runs;
    for (const sim::ProgramRun& run : sim::program_runs(scope_.desktop())) {
      EXPECT_EQ(run.program, "/bin/launchctl");
      runs.push_back(run.args);
    }
    return runs;
  }

  // The text need not be a property list: the tests write words such as "mine", and a regular file
  // at this path is enough to count as installed.
  void install_list(const std::string& text) { test_support::write_file(service_.plist_path, text); }

  test_support::ScopedEnv env_;
  test_support::TempFolder folder_;
  sim::DesktopScope scope_;
  std::map<std::string, sim::ProgramAnswer> answers_;
  Service service_;
};

// Each row names an operation, the answers that differ from exit 0, the exact runs expected and
// the error, if any. Exit 113 from print is how a row says "not loaded": start then goes through
// enable and bootstrap instead of kickstart, and stop sends SIGTERM through kill instead of
// bootout.
TEST_F(ServiceTest, StartAndStopRunLaunchctlInOrder) {
  const std::string T = std::string("gui/501/") + kLabel;
  // The bootstrap command holds the path of the list in the scratch folder, known only at run
  // time, so rows call this to build it.
  const auto bootstrap = [this] { return std::vector<std::string>{"bootstrap", "gui/501", service_.plist_path}; };
  const struct {
    const char* name;
    bool installed;
    std::map<std::string, sim::ProgramAnswer> answers;
    // A pointer to a const member function, so that one loop can drive start, stop and uninstall
    // alike.
    Result<void> (Service::*op)() const;
    Runs runs;
    // No value means that the operation must succeed. That holds even when a command failed, as in
    // "stop when not loaded": kill exits with 3 and stop still reports success, while a kill that
    // cannot be started is an error.
    std::optional<std::string> error;
  } cases[] = {
      {"start when loaded", true, {}, &Service::start, {{"print", T}, {"kickstart", T}}, std::nullopt},
      {"start when not loaded", true, {{"print", sim::ProgramAnswer::exit(113)}}, &Service::start,
       {{"print", T}, {"enable", T}, bootstrap()}, std::nullopt},
      {"bootstrap fails",
       true,
       {{"print", sim::ProgramAnswer::exit(113)},
        {"bootstrap", sim::ProgramAnswer::exit(5, "  Bootstrap failed: 5: Input/output error\n")}},
       &Service::start,
       {{"print", T}, {"enable", T}, bootstrap()},
       "launchctl bootstrap gui/501 " + service_.plist_path +
           " failed with exit status: 5: Bootstrap failed: 5: Input/output error"},
      {"kickstart killed, error output not UTF-8",
       true,
       {{"kickstart", sim::ProgramAnswer{macos::system::ExitStatus::signaled(9), "", "bad \xff\n", 0}}},
       &Service::start,
       {{"print", T}, {"kickstart", T}},
       "launchctl kickstart " + T + " failed with signal: 9 (SIGKILL): bad \xef\xbf\xbd"},
      {"enable fails, bootstrap not run",
       true,
       {{"print", sim::ProgramAnswer::exit(113)}, {"enable", sim::ProgramAnswer::exit(1)}},
       &Service::start,
       {{"print", T}, {"enable", T}},
       "launchctl enable " + T + " failed with exit status: 1: "},
      {"kickstart cannot start", true, {{"kickstart", sim::ProgramAnswer::cannot_start(EACCES)}}, &Service::start,
       {{"print", T}, {"kickstart", T}}, "Permission denied (os error 13)"},
      // Still loaded, the agent would start the daemon again: not stopped.
      {"stop when loaded, bootout fails", true, {{"bootout", sim::ProgramAnswer::exit(5, "Boot-out failed")}},
       &Service::stop, {{"print", T}, {"bootout", "gui/501", service_.plist_path}},
       "launchctl bootout gui/501 " + service_.plist_path + " failed with exit status: 5: Boot-out failed"},
      {"stop when not loaded", true,
       {{"print", sim::ProgramAnswer::exit(113)}, {"kill", sim::ProgramAnswer::exit(3)}}, &Service::stop,
       {{"print", T}, {"kill", "SIGTERM", T}}, std::nullopt},
      {"stop when kill cannot start", true,
       {{"print", sim::ProgramAnswer::exit(113)}, {"kill", sim::ProgramAnswer::cannot_start(ENOENT)}}, &Service::stop,
       {{"print", T}, {"kill", "SIGTERM", T}}, "No such file or directory (os error 2)"},
      {"uninstall stops first", true, {}, &Service::uninstall, {{"print", T}, {"bootout", "gui/501", service_.plist_path}},
       std::nullopt},
      {"uninstall without a list", false, {}, &Service::uninstall, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs left by the row before would be counted in this one. The list is removed for the same
    // reason: most rows leave it in place, and "uninstall without a list" must find none.
    scope_->clear_call_log();
    fs::remove(service_.plist_path);
    if (c.installed) install_list("mine");
    answers_ = c.answers;
    // The operation is called through the row's member pointer; the inner parentheses are
    // required, as the call binds tighter than the pointer access.
    const Result<void> result = (service_.*c.op)();
    EXPECT_EQ(launchctl_runs(), c.runs);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), Error::Kind::IO);
      // The whole text is compared, so the treatment of launchctl's error output is covered too:
      // surrounding blanks and the newline are gone, the byte 0xff has become the three bytes of
      // U+FFFD, and with no output the text ends right after the colon and space.
      EXPECT_EQ(result.error().text(), *c.error);
    } else {
      EXPECT_TRUE(result) << result.error().display();
    }
  }
}

// The launchctl script from SetUp is replaced by one that looks at the disk during each call.
// Checking the files only after start returned would not show that they came before the first
// command.
TEST_F(ServiceTest, StartWithNothingInstalledWritesTheListAndEmptyLogsFirst) {
  // Not loaded, so start has to take the enable and bootstrap route, the one that reads the list.
  answers_["print"] = sim::ProgramAnswer::exit(113);
  sim::script_program(scope_.desktop(), "/bin/launchctl", [this](const std::vector<std::string>& args) {
    // By the time launchctl runs, the list and both logs are in place.
    EXPECT_TRUE(fs::is_regular_file(service_.plist_path));
    EXPECT_TRUE(fs::is_regular_file(service_.error_log_path));
    EXPECT_TRUE(fs::is_regular_file(service_.output_log_path));
    auto it = answers_.find(args.at(0));
    return it == answers_.end() ? sim::ProgramAnswer::exit(0) : it->second;
  });
  log::Capture capture(*log::Filter::parse("info"));
  // Under an open creation mask, too, what is made is the user's alone: the log names windows.
  const mode_t kept = ::umask(0);
  // With the mask at 0 no permission bits are taken away, so the modes 0600 and 0700 checked below
  // have to come from the code that makes the files. The mask belongs to the whole process and is
  // put back before an ASSERT can leave the test.
  const Result<void> started = service_.start();
  ::umask(kept);
  ASSERT_TRUE(started) << started.error().display();
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions(); };
  for (const std::string& file : {service_.plist_path, service_.error_log_path, service_.output_log_path})
    EXPECT_EQ(mode(file), fs::perms(0600)) << file;
  // This folder did not exist before start, so its mode was chosen there as well.
  EXPECT_EQ(mode(fs::path(service_.plist_path).parent_path()), fs::perms(0700));

  const std::string T = std::string("gui/501/") + kLabel;
  EXPECT_EQ(launchctl_runs(), (Runs{{"print", T}, {"enable", T}, {"bootstrap", "gui/501", service_.plist_path}}));
  EXPECT_EQ(read_file(service_.plist_path), agent_property_list(service_));
  EXPECT_EQ(fs::file_size(service_.error_log_path), 0u);
  EXPECT_EQ(fs::file_size(service_.output_log_path), 0u);
  const std::string text = capture.text();
  // Each line is searched for on its own; their order in the log is not checked.
  for (const std::string& line :
       {"installed launch agent to `" + service_.plist_path + "`", std::string("check logfile /tmp/") + kLabel +
                                                                       "*.log for potential error messages",
        std::string("starting service..."), std::string("service started")})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // Only the list is left in its folder: no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(service_.plist_path).parent_path()), {}), 1);
}

TEST_F(ServiceTest, InstallKeepsAnExistingListAndRefusesWhatIsNotAFile) {
  install_list("the user's own list");
  {
    // The capture lives in a block of its own, so it has ended before the failing installs below.
    log::Capture capture(*log::Filter::parse("info"));
    ASSERT_TRUE(service_.install());
    EXPECT_EQ(read_file(service_.plist_path), "the user's own list");
    EXPECT_NE(capture.text().find("WARN drovik::platform::service: "), std::string::npos);
    EXPECT_NE(capture.text().find("existing launch agent detected at `" + service_.plist_path +
                                  "`, skipping installation"),
              std::string::npos)
        << capture.text();
  }

  // A folder, or a dangling link, is not an installed list: installing over it fails, and start
  // stops there without running launchctl.
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "folder");
    // Clears the regular file in the first round and the folder in the second. For a link,
    // remove_all would take the link itself and not what it points to.
    fs::remove_all(service_.plist_path);
    if (dangling) fs::create_symlink(folder_ / "nowhere", service_.plist_path);
    else fs::create_directories(service_.plist_path);
    const Result<void> installed = service_.install();
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().text().find("is not a regular file"), std::string::npos) << installed.error().text();
    EXPECT_FALSE(service_.start());
    // If install or start had written through the link, this file would now exist.
    EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
    EXPECT_TRUE(sim::program_runs(scope_.desktop()).empty());
  }
}

TEST_F(ServiceTest, StartRefusesToCreateALogThroughADanglingLink) {
  // The target's folder is made on purpose: creating a file through the link would succeed, so a
  // failure can only come from refusing to follow it.
  const fs::path target = folder_ / "elsewhere" / "planted";
  fs::create_directories(target.parent_path());
  fs::create_symlink(target, service_.error_log_path);
  const Result<void> started = service_.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(),
            "creating " + service_.error_log_path + ": File exists (os error " + std::to_string(EEXIST) + ")");
  EXPECT_FALSE(fs::exists(target));
  // The error log is created before the output log, and start gives up at the first failure.
  EXPECT_FALSE(fs::exists(service_.output_log_path));
  EXPECT_TRUE(sim::program_runs(scope_.desktop()).empty());

  // An existing log, or a link to one, is kept as it is.
  test_support::write_file(target, "old lines\n");
  ASSERT_TRUE(service_.start());
  EXPECT_EQ(read_file(target), "old lines\n");
}

TEST_F(ServiceTest, StopWithoutLaunchctlFailsAndRunsNothingElse) {
  install_list("mine");
  // The program itself cannot be started, which differs from launchctl running and exiting with an
  // error.
  scope_->inject_fault(sim::Call::RunProgram, sim::Fault::error(ENOENT));
  const Result<void> stopped = service_.stop();
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().text().find("No such file or directory (os error 2)"), std::string::npos);
  // The failed attempt is recorded as a run as well, so a count of one shows that stop did not
  // take the failure for "not loaded" and go on to kill.
  ASSERT_EQ(sim::program_runs(scope_.desktop()).size(), 1u);
  EXPECT_EQ(sim::program_runs(scope_.desktop())[0].start_error, ENOENT);

  // Uninstalling goes on after the failed stop: a warning, and the list is gone.
  log::Capture capture(*log::Filter::parse("info"));
  // The fault is still in force, so the stop inside uninstall fails with the same text, which the
  // warning must repeat.
  ASSERT_TRUE(service_.uninstall());
  EXPECT_FALSE(fs::exists(service_.plist_path));
  EXPECT_NE(capture.text().find("failed to stop service: " + stopped.error().text()), std::string::npos)
      << capture.text();
  EXPECT_NE(capture.text().find("removed existing launch agent at `" + service_.plist_path + "`"), std::string::npos);
}

// A missing list is no error for uninstall: it succeeds, runs no command and says so in a warning.
TEST_F(ServiceTest, UninstallWithoutAListOnlyWarns) {
  log::Capture capture(*log::Filter::parse("info"));
  ASSERT_TRUE(service_.uninstall());
  EXPECT_TRUE(sim::program_runs(scope_.desktop()).empty());
  EXPECT_NE(capture.text().find("WARN drovik::platform::service: "), std::string::npos);
  EXPECT_NE(capture.text().find("no launch agent detected at `" + service_.plist_path +
                                "`, skipping uninstallation"),
            std::string::npos)
      << capture.text();
}

}  // namespace
}  // namespace drovik::platform::service::service_test
