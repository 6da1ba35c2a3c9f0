/*
 * Runs the daemon as a real process and checks its exit status, its stderr and its answers to
 * desktop requests. Each Daemon object stands for one run. Tests that need it serving call
 * start_ready, act, then send a signal and wait for status 0. Tests of a launch that must fail, or
 * of a plain command line, call start and go straight to wait.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace drovik::e2e::daemon_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(DaemonTest, StopsCleanlyOnEachSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // A run ends with its signal, so each pass needs a fresh daemon.
    Daemon d;
    if (!d.start_ready()) {
      // Waiting for the exit first lets the failure message carry all the daemon wrote; FAIL then
      // leaves the whole test, not just this pass.
      ASSERT_TRUE(d.wait());
      FAIL() << d.stderr_text();
    }
    d.signal(sig);
    EXPECT_EQ(d.wait(), 0);
    EXPECT_THAT(d.stderr_text(), Not(HasSubstr("ERROR")));
  }
}

TEST(DaemonTest, AWindowOpenedAsTheUserReadsBack) {
  Daemon d;
  if (!d.start_ready({}, Daemon::desktop("two_displays.json"))) {
    ASSERT_TRUE(d.wait());
    FAIL() << d.stderr_text();
  }
  const auto [opened, status] = d.sim({"open_window", "pid=501", "title=Notes"});
  ASSERT_EQ(status, 0) << opened;
  const auto [windows, listed] = d.sim({"windows"});
  EXPECT_EQ(listed, 0);
  // This matches raw text, so it also relies on the answer having no space after the colon.
  EXPECT_THAT(windows, HasSubstr("\"title\":\"Notes\""));
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

// The scenarios make their desktop requests in their own process; drovik-sim gives each the same
// answer, with the status its usage promises: 0 done, 1 refused or unreachable, 2 misused.
TEST(DaemonTest, DrovikSimAnswersAsTheScenariosRequestsAreAnswered) {
  Daemon d, never_started;
  if (!d.start_ready({}, Daemon::desktop("two_displays.json"))) {
    ASSERT_TRUE(d.wait());
    FAIL() << d.stderr_text();
  }
  struct Case {
    const Daemon* daemon;
    std::vector<std::string> args;
    int status;
  };
  // The same "frontmost" request gives 0 from the running daemon and 1 from the one never started.
  // An unknown operation is refused with 1, while a stray word or an empty request is misuse, 2.
  const Case cases[] = {
      {&d, {"frontmost"}, 0},
      {&d, {"focus_window", "id=999999"}, 1},
      {&d, {"no_such_op"}, 1},
      {&d, {"windows", "junk"}, 2},
      {&d, {}, 2},
      {&never_started, {"frontmost"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto tool = c.daemon->sim_tool_run(c.args);
    EXPECT_EQ(tool.second, c.status) << tool.first;
    // Compares text and status together. Each request is made twice, so a case added here must
    // answer the same when repeated.
    EXPECT_EQ(c.daemon->sim(c.args), tool);
  }
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

TEST(DaemonTest, RefusesDisplaysWithoutSeparateSpaces) {
  Daemon d;
  d.start({}, Daemon::desktop("no_separate_spaces.json"));
  ASSERT_TRUE(d.wait());
  EXPECT_EQ(d.wait(), 1);
  EXPECT_THAT(d.stderr_text(),
              HasSubstr("Error launching Drovik: Invalid configuration: Option 'display has separate spaces' "
                        "disabled..\nStopping the service for now. You can restart it again with 'drovik restart'."));
}

// A folder where the configuration file should be stops the launch; it is never read as an empty file.
TEST(DaemonTest, AFolderInPlaceOfTheConfigurationStopsTheLaunch) {
  Daemon d;
  const fs::path folder = d.root() / "drovik.toml";
  fs::create_directories(folder);
  d.start({}, Daemon::desktop("startup.json"), {"DROVIK_CONFIG=" + folder.string()});
  EXPECT_EQ(d.wait(), 1);
  EXPECT_THAT(d.stderr_text(),
              HasSubstr("Error launching Drovik: IO error: " + folder.string() + ": Is a directory (os error 21)."));
}

// A bad description ends the process before anything else, naming the file and the line.
TEST(DaemonTest, ABadDescriptionEndsTheProcess) {
  Daemon d;
  const fs::path bad = d.root() / "bad.json";
  std::ofstream(bad) << "{\n  \"displays\": [{\"bounds\": [0, 0, 10]}]\n}\n";
  d.start({}, bad);
  EXPECT_EQ(d.wait(), 1);
  EXPECT_EQ(d.stderr_text(),
            "simulated desktop: " + bad.string() + ": line 2: displays[0].bounds: expected an array of 4 numbers\n");

  Daemon missing;
  missing.start({}, missing.root() / "absent.json");
  EXPECT_EQ(missing.wait(), 1);
  EXPECT_THAT(missing.stderr_text(), HasSubstr("simulated desktop: "));
}

TEST(DaemonTest, CommandLineStatuses) {
  struct Case {
    std::vector<std::string> args;
    // "--version" succeeds alone but is a usage error after "start".
    int status;
  } cases[] = {{{"--version"}, 0}, {{"query"}, 2}, {{"start", "--version"}, 2}, {{"\xff"}, 2}, {{"send-cmd", "x"}, 1}};
  for (const Case& c : cases) {
    // front() needs at least one argument in every case.
    SCOPED_TRACE(c.args.front());
    Daemon d;
    d.start(c.args);
    EXPECT_EQ(d.wait(), c.status) << d.stderr_text();
  }
}

}  // namespace
}  // namespace drovik::e2e::daemon_test
