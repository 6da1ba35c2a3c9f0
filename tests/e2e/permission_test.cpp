// The daemon without the Accessibility permission: it waits in the menu bar with its
// permission menu, ends at a quit without building anything, and starts by itself once the
// permission is granted. A failed set-up stops the login agent.

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture.h"

namespace drovik::e2e::permission_test {
namespace {

using ::testing::HasSubstr;

// The titles of the first status item's menu; empty while there is none.
std::vector<std::string> menu_titles(const Daemon& d) {
  // The answer is a pair of text and exit status. A failed call, unparsable text and an answer
  // without items all end as an empty list, so callers can poll this while the daemon is still
  // coming up.
  const auto [text, status] = d.sim({"status_items"});
  if (status != 0) return {};
  // With exceptions off, bad text parses to a discarded value, which the `is_object` test below
  // turns away.
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  // `contains` has to come before the indexing: on a const JSON object, `[]` with a missing key is
  // undefined. The `empty` test then guarantees that item 0 exists.
  if (!answer.is_object() || !answer.contains("ok") || answer["ok"].empty()) return {};
  std::vector<std::string> titles;
  // A null title is written as "-", which is how the separators appear in `kPermissionMenu`.
  for (const auto& item : answer["ok"][0]["menu"])
    titles.push_back(item["title"].is_null() ? "-" : item["title"].get<std::string>());
  return titles;
}

// The tests take an init.lua anywhere below the daemon's root as the trace of a built world.
bool any_init_lua(const fs::path& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename() == "init.lua") return true;
  return false;
}

// Compared as a whole list, so a change of wording, order or separators in the menu makes the
// waits below fail.
const std::vector<std::string> kPermissionMenu{
    "Drovik \u2014 Accessibility Required",  "Grant access; Drovik will start automatically", "-",
    "Show Setup Instructions\u2026",          "Open Accessibility Settings\u2026",
    "Reset Permission & Retry\u2026",         "-",
    "Quit Drovik"};

TEST(PermissionTest, WaitsInTheMenuBarAndQuitsWithoutBuildingTheWorld) {
  Daemon d;
  d.start({}, Daemon::desktop("untrusted.json"));
  std::vector<std::string> titles;
  // The wait also ends when the daemon does, so an early exit fails at once instead of after 20 s;
  // the `d.running()` behind it turns that case into a failure.
  ASSERT_TRUE(eventually([&] {
    titles = menu_titles(d);
    return titles == kPermissionMenu || !d.running();
  }, 20s) && d.running())
      << d.stderr_text();

  const auto quit = d.run({"send-cmd", "quit"});
  EXPECT_EQ(quit.status, 0) << quit.err;
  EXPECT_EQ(d.wait(), 0);
  // Searched only after the daemon has ended, when it can no longer create the file.
  EXPECT_FALSE(any_init_lua(d.root())) << "the world was built";
  EXPECT_THAT(d.stderr_text(), HasSubstr("Accessibility permission is required."));
}

TEST(PermissionTest, StartsByItselfOnceTheAccessIsGranted) {
  Daemon d;
  d.start({}, Daemon::desktop("untrusted.json"));
  ASSERT_TRUE(eventually([&] { return menu_titles(d) == kPermissionMenu || !d.running(); }, 20s) && d.running())
      << d.stderr_text();
  // Dropped while waiting, with the warning; the access is granted once the wait has read it.
  EXPECT_EQ(d.run({"send-cmd", "printstate"}).status, 0);
  // If the grant came before the command was read, the daemon could have left the wait already and
  // the warning would not appear.
  ASSERT_TRUE(eventually([&] {
    return d.stderr_text().find("ignoring event while waiting for permission") != std::string::npos;
  })) << d.stderr_text();
  ASSERT_EQ(d.sim({"set_trusted", "trusted=true"}).second, 0);
  std::vector<std::string> titles;
  // Only the first title is compared; the rest of the running menu is left open here.
  EXPECT_TRUE(eventually([&] {
    titles = menu_titles(d);
    return (!titles.empty() && titles.front() == "Drovik \u2014 Running") || !d.running();
  }, 20s))
      << d.stderr_text();
  // The wait above also succeeds when the daemon has ended, so this check tells a start from an
  // exit.
  EXPECT_TRUE(d.running());
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
}

TEST(PermissionTest, ASignalEndsTheWait) {
  Daemon d;
  d.start({}, Daemon::desktop("untrusted.json"));
  ASSERT_TRUE(eventually([&] { return menu_titles(d) == kPermissionMenu || !d.running(); }, 20s) && d.running())
      << d.stderr_text();
  // The permission menu was just seen, so the signal arrives during the wait and not during
  // start-up.
  d.signal(SIGTERM);
  EXPECT_EQ(d.wait(), 0);
  EXPECT_FALSE(any_init_lua(d.root()));
}

// Without separate spaces per display set-up fails; the agent is stopped and the status is 1.
TEST(PermissionTest, AFailedSetUpStopsTheAgent) {
  Daemon d;
  const fs::path calls = d.root() / "exit-calls.json";
  d.start({}, Daemon::desktop("no_separate_spaces.json"), {"DROVIK_SIM_EXIT_CALLS=" + calls.string()});
  // The recorded calls and the log are read after this, once the daemon has finished writing them.
  EXPECT_EQ(d.wait(), 1);

  // The agent is named by its label, not by the corner's own Mach service name; the desktop's
  // launchctl finds it loaded, so it is booted out.
  std::vector<std::string> launchctl;
  const auto answer = nlohmann::json::parse(read_file(calls), nullptr, false);
  ASSERT_TRUE(answer.is_object() && answer.contains("ok")) << read_file(calls);
  // Other recorded calls are skipped and the order is kept, so the comparison below also proves
  // that "print" came before "bootout".
  for (const auto& call : answer["ok"]["calls"])
    if (call["call"] == "system::run_program" && call["name"] == "/bin/launchctl")
      launchctl.push_back(call["text"].get<std::string>());
  // launchd's domain for the user's graphical session: for uid 501 the agent is
  // gui/501/com.drovik.WindowManager. "bootout" takes the domain and the plist path as two
  // arguments.
  const std::string agent = "gui/" + std::to_string(::getuid());
  const std::string run = "system::run_program subject=0 /bin/launchctl ";
  EXPECT_EQ(launchctl, (std::vector<std::string>{
                           run + "(\"print\", \"" + agent + "/com.drovik.WindowManager\") exit=0 -> 0",
                           run + "(\"bootout\", \"" + agent + "\", \"" +
                               (d.root() / "home/Library/LaunchAgents/com.drovik.WindowManager.plist").string() +
                               "\") exit=0 -> 0",
                       }));

  const std::string log = d.stderr_text();
  const auto failed = log.find("Error launching Drovik: ");
  const auto stopping = log.find("stopping service...");
  const auto stopped = log.find("service stopped");
  // `npos` is the largest value, so without these checks a missing "service stopped" would pass
  // the order tests below.
  ASSERT_NE(failed, std::string::npos) << log;
  ASSERT_NE(stopping, std::string::npos) << log;
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(failed, stopping);
  EXPECT_LT(stopping, stopped);
}

// The service and launcher subcommands of the real binary, in the corner's home.
TEST(ServiceCommandsTest, ManageTheAgentAndTheLauncherInTheHome) {
  Daemon d;
  const fs::path plist = d.root() / "home/Library/LaunchAgents/com.drovik.WindowManager.plist";
  const fs::path bundle = d.root() / "home/Applications/Drovik.app";
  // Each row gives what must exist after its command. The steps share one home and build on each
  // other: "uninstall-app" removes the bundle of the step before and must leave the plist in
  // place.
  const struct {
    std::vector<std::string> args;
    bool plist, bundle;
  } steps[] = {
      {{"install"}, true, false},
      {{"install-app"}, true, true},
      {{"uninstall-app"}, true, false},
      {{"uninstall"}, false, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args.front());
    const auto run = d.run(step.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::exists(plist), step.plist);
    EXPECT_EQ(fs::exists(bundle), step.bundle);
    if (step.args.front() == "install") {
      EXPECT_THAT(read_file(plist), HasSubstr("<string>" + Daemon::binary().string() + "</string>"));
    } else if (step.args.front() == "install-app") {
      // The whole script is compared, including the single quotes that keep a path with spaces one
      // word for the shell.
      EXPECT_EQ(read_file(bundle / "Contents/MacOS/DrovikLauncher"),
                "#!/bin/sh\nexec '" + Daemon::binary().string() + "' start\n");
    }
  }

  // The steps above have removed the bundle, so this one is made by hand and owes nothing to
  // "install-app".
  fs::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents/Info.plist") << "<plist/>\n";
  const auto foreign = d.run({"uninstall-app"});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_THAT(foreign.err,
              HasSubstr("Error: IO(\"refusing to replace application not owned by Drovik: " + bundle.string() + "\")"));
  // A refusal must also leave the foreign bundle's content in place, not just report the error.
  EXPECT_TRUE(fs::exists(bundle / "Contents/Info.plist"));

  const auto homeless = d.run({"reinstall"}, {"HOME="});
  EXPECT_EQ(homeless.status, 1);
  EXPECT_THAT(homeless.err, HasSubstr("Error: IO(\"Cannot find home directory.\")"));
}

}  // namespace
}  // namespace drovik::e2e::permission_test
