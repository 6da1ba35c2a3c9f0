/*
 * Installs, replaces and removes the launcher bundle on real files in a temporary folder, while a
 * simulated desktop stands in for codesign and the executable path. An install builds the bundle
 * in a staging folder, signs it there and only then puts it in place, so the tests take snapshots
 * of the whole tree before and after to show what a refusal or failure leaves untouched. Ownership
 * is decided by the contents of the installed Info.plist, and both install and uninstall depend on
 * it. The last test leaves the simulation and runs the generated script in a real shell.
 */
#include "platform/app_launcher.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/setup.h"
#include "macos/sim/desktop.h"
#include "macos/sim/programs.h"
#include "macos/sim/system.h"
#include "support/scratch.h"
#include "util/release.h"

namespace drovik::platform::app_launcher::app_launcher_test {
namespace {

namespace fs = std::filesystem;
namespace sim = macos::sim;
using test_support::read_file;
using test_support::write_file;

// The 9 is the length of "@RELEASE@". Each pass replaces one placeholder and searches again from
// the start, so the release number must not contain the placeholder itself or the loop would not
// end.
std::string info_golden() {
  std::string text = test_support::golden("platform/Info.plist");
  for (std::size_t at; (at = text.find("@RELEASE@")) != std::string::npos;)
    text.replace(at, 9, util::release_number);
  return text;
}

// Every file under `root` with its bytes, for comparing whole trees.
std::vector<std::pair<std::string, std::string>> tree(const fs::path& root) {
  // Folders are listed as well, so a stray empty one counts as a difference. Permissions are not
  // part of the snapshot and are checked separately.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    out.emplace_back(fs::relative(entry.path(), root).string(),
                     entry.is_regular_file() ? read_file(entry.path()) : std::string("<folder>"));
  // Directory iteration has no specified order; without sorting, two equal trees could compare
  // unequal.
  std::ranges::sort(out);
  return out;
}

class AppLauncherTest : public ::testing::Test {
 protected:
  fs::path applications() const { return folder_ / "home" / "Applications"; }
  fs::path bundle() const { return applications() / "Drovik.app"; }
  fs::path staging() const { return applications() / ".Drovik.app.new"; }
  // Each call makes a new launcher, so nothing carries over between install and uninstall except
  // what is on disk. The executable path appears only as text in the script; the fixture creates
  // no file there.
  AppLauncher launcher() const { return AppLauncher("/opt/drovik/bin/drovik", bundle()); }

  // Every later run of codesign gets this same answer. It is captured by value because the
  // callback outlives this call.
  void script_codesign(sim::ProgramAnswer answer) {
    sim::script_program(scope_.desktop(), "/usr/bin/codesign",
                        [answer](const std::vector<std::string>&) { return answer; });
  }

  test_support::TempFolder folder_;
  sim::DesktopScope scope_;
};

TEST_F(AppLauncherTest, InstallBuildsASignedBundleAndReplacesItsOwn) {
  // A leftover staging folder must be cleared before building, or the stale file would end up in
  // the installed bundle and show in the tree below.
  write_file(staging() / "Contents" / "stale", "left by an interrupted install");
  log::Capture capture(*log::Filter::parse("info"));
  // Under an open creation mask, too, only the user can change what starts the daemon.
  const mode_t kept = ::umask(0);
  // The creation mask belongs to the whole process, so the result is kept and the old mask
  // restored before the assertion, which could leave the test early.
  const Result<void> installed = launcher().install();
  ::umask(kept);
  ASSERT_TRUE(installed) << installed.error().display();
  for (const fs::path& folder : {bundle(), bundle() / "Contents", bundle() / "Contents/MacOS"})
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700)) << folder;
  const auto first = tree(bundle());
  // The second install meets a bundle of its own, which it may replace; the result must be
  // identical to the first.
  ASSERT_TRUE(launcher().install());

  EXPECT_FALSE(fs::exists(staging()));
  // The bundle is the only entry left: no staging folder and no backup of the replaced one.
  EXPECT_EQ(std::distance(fs::directory_iterator(applications()), {}), 1);
  EXPECT_EQ(tree(bundle()), first);
  EXPECT_EQ(tree(bundle()), (std::vector<std::pair<std::string, std::string>>{
                                {"Contents", "<folder>"},
                                {"Contents/Info.plist", info_golden()},
                                {"Contents/MacOS", "<folder>"},
                                {"Contents/MacOS/DrovikLauncher", "#!/bin/sh\nexec '/opt/drovik/bin/drovik' start\n"},
                            }));
  EXPECT_EQ(fs::status(bundle() / "Contents/MacOS/DrovikLauncher").permissions(), fs::perms(0755));

  // The path signed is the staging folder, not the final bundle, which shows that signing comes
  // before the swap. Two installs give two identical runs.
  const sim::ProgramRun sign{"/usr/bin/codesign", {"--force", "--deep", "--sign", "-", staging().string()}, 0};
  EXPECT_EQ(sim::program_runs(scope_.desktop()), (std::vector<sim::ProgramRun>{sign, sign}));
  EXPECT_NE(capture.text().find(" INFO drovik::platform::app_launcher: "), std::string::npos);
  EXPECT_NE(capture.text().find("installed app launcher to `" + bundle().string() + "`"), std::string::npos);
}

TEST_F(AppLauncherTest, AForeignApplicationIsNeitherReplacedNorRemoved) {
  // The marker counts only as a string value in a readable Info.plist. As a key, in a file that is
  // not valid UTF-8, or with no file at all, it proves nothing, and the bundle is treated as
  // someone else's.
  const struct {
    const char* name;
    const char* info;  // null: no Info.plist at all
  } cases[] = {
      {"no marker", "<plist><dict><key>CFBundleIdentifier</key><string>org.example.drovik</string></dict></plist>"},
      {"marker only as a key", "<key>com.drovik.WindowManager.launcher</key>"},
      {"no Info.plist", nullptr},
      {"Info.plist not UTF-8", "<string>com.drovik.WindowManager.launcher</string>\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This also clears the staging folder that the previous case's refused install left behind.
    fs::remove_all(applications());
    write_file(bundle() / "Contents" / "MacOS" / "Drovik", "their program");
    if (c.info) write_file(bundle() / "Contents" / "Info.plist", c.info);
    const auto before = tree(bundle());

    const Result<void> installed = launcher().install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), Error::Kind::IO);
    // Only a readable Info.plist leads to the refusal text. The other two cases fail while reading
    // it, so for them just the error kind is checked.
    if (c.info && std::string_view(c.name) != "Info.plist not UTF-8") {
      EXPECT_EQ(installed.error().text(), "refusing to replace application not owned by Drovik: " + bundle().string());
    }
    EXPECT_EQ(tree(bundle()), before);
    // The signed new bundle waits in the staging folder.
    EXPECT_EQ(read_file(staging() / "Contents" / "Info.plist"), info_golden());

    const Result<void> removed = launcher().uninstall();
    ASSERT_FALSE(removed);
    // Uninstall applies the same ownership check and must report the very same error as install.
    EXPECT_EQ(removed.error(), installed.error());
    EXPECT_EQ(tree(bundle()), before);
  }
}

TEST_F(AppLauncherTest, FailedSigningKeepsTheInstalledBundle) {
  ASSERT_TRUE(launcher().install());
  const auto before = tree(bundle());
  // The output of codesign is trimmed before it joins the message: the leading newline and spaces
  // and the final newline are gone. When the program cannot be started at all, the system error is
  // passed on without the "codesign failed" prefix.
  const struct {
    const char* name;
    sim::ProgramAnswer answer;
    std::string error;
  } cases[] = {
      {"exit 1", sim::ProgramAnswer::exit(1, "\n  code object is not signed at all\n"),
       "codesign failed: code object is not signed at all"},
      {"cannot start", sim::ProgramAnswer::cannot_start(ENOENT), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_codesign(c.answer);
    // A different executable gives a different script, so a bundle replaced despite the failure
    // would show in the tree comparison.
    const Result<void> installed = AppLauncher("/somewhere/else", bundle()).install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text(), c.error);
    EXPECT_EQ(tree(bundle()), before);
  }
}

TEST_F(AppLauncherTest, UninstallRemovesOnlyItsOwnBundleAndIsQuietWithoutOne) {
  {
    // Captured at trace level, so even the least important message about the absent bundle would
    // fail the test.
    log::Capture capture(*log::Filter::parse("trace"));
    ASSERT_TRUE(launcher().uninstall());
    EXPECT_EQ(capture.text(), "");
  }
  ASSERT_TRUE(launcher().install());
  log::Capture capture(*log::Filter::parse("info"));
  ASSERT_TRUE(launcher().uninstall());
  EXPECT_FALSE(fs::exists(bundle()));
  EXPECT_NE(capture.text().find("removed app launcher from `" + bundle().string() + "`"), std::string::npos);
}

TEST_F(AppLauncherTest, TryNewFindsTheHomeAndTheExecutable) {
  test_support::ScopedEnv env;
  const std::string home = (folder_ / "home").string();
  // An empty or relative HOME is refused just like an unset one, since the bundle path is built
  // from it.
  const struct {
    const char* name;
    std::optional<std::string> home;
    bool executable_fault;
    std::optional<std::string> error;
  } cases[] = {
      {"both found", home, false, std::nullopt},
      {"HOME unset", std::nullopt, false, "Cannot find home directory."},
      {"HOME empty", "", false, "Cannot find home directory."},
      {"HOME relative", "home/me", false, "Cannot find home directory."},
      {"no executable path", home, true, "Cannot find current executable path."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.set("HOME", c.home);
    sim::set_executable_path(scope_.desktop(), "/opt/drovik/bin/drovik");
    // The desktop is shared by all cases, so a fault left by an earlier one has to be cleared
    // before the next is set up.
    scope_->clear_faults();
    if (c.executable_fault) scope_->inject_fault(sim::Call::ExecutablePath, sim::Fault::null());
    const Result<AppLauncher> made = AppLauncher::try_new();
    if (c.error) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), Error::io(*c.error));
      continue;
    }
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->executable(), "/opt/drovik/bin/drovik");
    EXPECT_EQ(made->bundle(), fs::path(home) / "Applications" / "Drovik.app");
  }
}

// Runs `/bin/sh script`, waiting at most a few seconds; its exit status.
int run_shell(const fs::path& script) {
  // The child does nothing but replace itself with the shell. If that fails it leaves with 127
  // through _exit, which skips the exit handlers and buffered output copied from the test process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // 500 polls, 20 milliseconds apart, allow about ten seconds before the script is killed and
  // reaped.
  for (int i = 0; i < 500; ++i) {
    // With WNOHANG the call returns 0 while the script still runs. A script ended by a signal has
    // no exit status and yields -1.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ADD_FAILURE() << "the launcher script did not end";
  return -1;
}

TEST(LauncherScript, RunsTheExactExecutableWithStart) {
  test_support::TempFolder folder;
  // A folder name with an apostrophe, and a byte that is not UTF-8.
  const fs::path executable = folder / "Bob's \xff tools" / "drovik";
  write_file(executable, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/ran\"\n");
  fs::permissions(executable, fs::perms(0755));
  const std::string script = launcher_script(executable.native());
  // An apostrophe cannot be escaped inside single quotes. The script has to close the quotes, add
  // the apostrophe in double quotes and open them again, which gives the five characters searched
  // for here.
  EXPECT_NE(script.find("'\"'\"'"), std::string::npos) << script;
  write_file(folder / "launcher", script);

  ASSERT_EQ(run_shell(folder / "launcher"), 0);
  // A single line means exactly one argument was passed, and that the path was not split at its
  // spaces.
  EXPECT_EQ(read_file(executable.parent_path() / "ran"), "start\n");
}

}  // namespace
}  // namespace drovik::platform::app_launcher::app_launcher_test
