// The login-agent and launcher subcommands as the command line runs them: the descriptor they
// build, the launchctl calls in order, and their failures as IO errors.

#include "main/service_commands.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/setup.h"
#include "macos/sim/desktop.h"
#include "macos/sim/programs.h"
#include "macos/sim/system.h"
#include "main/cli.h"
#include "main/launch.h"
#include "platform/service.h"
#include "support/scratch.h"
#include "util/debug.h"

namespace drovik::main::service_commands_test {
namespace {

namespace fs = std::filesystem;
namespace sim = macos::sim;
using Runs = std::vector<std::vector<std::string>>;

// Expected in the descriptor and the launchctl targets although SetUp sets another Mach service
// name.
constexpr const char* kLabel = "com.drovik.WindowManager";
constexpr const char* kProgram = "/opt/drovik/bin/drovik";

// A home of its own, another Mach service name (which the agent must ignore), and a launchctl
// whose "print" answers whether the agent is loaded.
class ServiceCommandTest : public ::testing::Test {
 public:
  // Sends the home and configuration folders into the scratch folder and scripts launchctl. The
  // script reads the three flags when it is called, so a test may change them between runs; it
  // does not update them itself, and bootstrap or bootout leaves the answer to print as it was.
  void SetUp() override {
    env_.set("HOME", home().string());
    env_.set("DROVIK_MACH_SERVICE", "com.example.elsewhere");
    env_.set("XDG_CONFIG_HOME", (folder_ / "config").string());
    sim::set_executable_path(scope_.desktop(), kProgram);
    sim::script_program(scope_.desktop(), "/bin/launchctl", [this](const std::vector<std::string>& args) {
      // Status 0 tells the code under test that the agent is loaded, 113 that it is not.
      if (args.at(0) == "print") return sim::ProgramAnswer::exit(loaded_ ? 0 : 113);
      if (args.at(0) == "bootstrap" && bootstrap_fails_) return sim::ProgramAnswer::exit(5, "Input/output error\n");
      if (args.at(0) == "bootout" && bootout_fails_) return sim::ProgramAnswer::exit(5, "Boot-out failed: 5\n");
      return sim::ProgramAnswer::exit(0);
    });
  }

  fs::path home() const { return folder_ / "home"; }
  fs::path plist() const { return home() / "Library/LaunchAgents" / (std::string(kLabel) + ".plist"); }
  static std::string uid() { return std::to_string(::getuid()); }

  // Runs the subcommand the way the process entry does.
  Result<void> run(const std::string& subcommand) {
    std::ostringstream out, err;
    auto parsed = parse_command_line({"drovik", subcommand}, out, err);
    EXPECT_TRUE(std::holds_alternative<Drovik>(parsed)) << err.str();
    // Turns the two-layer outcome of dispatch into one Result: an error is passed on to the
    // caller, while a status other than 0 is recorded as a test failure here.
    auto status = dispatch(std::get<Drovik>(parsed));
    if (!status) return fail(std::move(status.error()));
    EXPECT_EQ(*status, 0);
    return {};
  }

  // Runs come in the order they were made, without the program name. Clear the call log first to
  // see one command's runs only.
  Runs launchctl_runs() {
    Runs out;
    for (const sim::ProgramRun& run : sim::program_runs(scope_.desktop()))
      if (run.program == "/bin/launchctl") out.push_back(run.args);
    return out;
  }

  // Declared first and so destroyed last: the folder is still there while the simulated desktop
  // and the environment are put away.
  test_support::TempFolder folder_;
  test_support::ScopedEnv env_;
  sim::DesktopScope scope_;
  log::Capture log_{*log::Filter::parse("info")};
  // What the launchctl script answers: whether print finds the agent, and whether bootstrap or
  // bootout is refused with status 5.
  bool loaded_ = false;
  bool bootstrap_fails_ = false;
  bool bootout_fails_ = false;
};

TEST_F(ServiceCommandTest, TheDescriptorNamesTheLabelTheRealUserAndThisExecutable) {
  auto service = service_descriptor();
  ASSERT_TRUE(service) << service.error().text();
  EXPECT_EQ(service->name, kLabel);
  EXPECT_EQ(service->user_id, uid());
  // launchctl names a user's graphical session by the user id and an agent in it by adding the
  // label; for uid 501 that gives gui/501 and gui/501/com.drovik.WindowManager.
  EXPECT_EQ(service->domain_target, "gui/" + uid());
  EXPECT_EQ(service->service_target, "gui/" + uid() + "/" + kLabel);
  EXPECT_EQ(service->plist_path, plist().string());
  EXPECT_EQ(service->error_log_path, "/tmp/" + std::string(kLabel) + "_" + uid() + ".err.log");
  EXPECT_EQ(service->output_log_path, "/tmp/" + std::string(kLabel) + "_" + uid() + ".out.log");
  EXPECT_EQ(service->program, kProgram);
  EXPECT_EQ(service->home, home().string());
}

TEST_F(ServiceCommandTest, EachCommandCallsTheAgentOperationsInOrder) {
  // print, kill, enable and kickstart address the agent by its service target; bootout and
  // bootstrap take the domain and the path of the plist as two arguments.
  const std::vector<std::string> print{"print", "gui/" + uid() + "/" + kLabel};
  const std::vector<std::string> bootout{"bootout", "gui/" + uid(), plist().string()};
  const std::vector<std::string> kill{"kill", "SIGTERM", "gui/" + uid() + "/" + kLabel};
  const std::vector<std::string> enable{"enable", "gui/" + uid() + "/" + kLabel};
  const std::vector<std::string> bootstrap{"bootstrap", "gui/" + uid(), plist().string()};
  const std::vector<std::string> kickstart{"kickstart", "gui/" + uid() + "/" + kLabel};
  // plist_before and loaded set the scene, runs and plist_after are the outcome. The first two are
  // independent: a plist may exist with nothing loaded, in which case stopping falls back from
  // bootout to a SIGTERM. start first writes the plist when there is none, as its row without an
  // agent shows.
  const struct {
    std::string command;
    bool plist_before;
    bool loaded;
    Runs runs;
    bool plist_after;
  } cases[] = {
      {"install", false, false, {}, true},
      {"uninstall", true, true, {print, bootout}, false},
      {"uninstall", false, false, {}, false},
      // Rewritten from the current descriptor and left stopped.
      {"reinstall", true, false, {print, kill}, true},
      {"reinstall", false, false, {}, true},
      {"start", false, false, {print, enable, bootstrap}, true},
      {"start", true, true, {print, kickstart}, true},
      {"stop", true, true, {print, bootout}, true},
      // Not loaded: the SIGTERM finds nothing, which is no failure, and start loads the agent.
      {"restart", true, false, {print, kill, print, enable, bootstrap}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (c.plist_before ? " over an agent" : " without an agent"));
    // The rows share one fixture, so each starts from a home that does not exist.
    fs::remove_all(home());
    if (c.plist_before) {
      fs::create_directories(plist().parent_path());
      // Not a property list, so the comparison below passes for reinstall only if the file was
      // written again.
      std::ofstream(plist()) << "old";
    }
    loaded_ = c.loaded;
    scope_->clear_call_log();
    const auto result = run(c.command);
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
    EXPECT_EQ(launchctl_runs(), c.runs);
    EXPECT_EQ(fs::exists(plist()), c.plist_after);
    // Leaves install and reinstall, whose file must match the current descriptor byte for byte;
    // for start, stop and restart only the file's existence is checked.
    if (c.plist_after && c.command != "start" && c.command != "stop" && c.command != "restart") {
      auto service = service_descriptor();
      ASSERT_TRUE(service);
      EXPECT_EQ(test_support::read_file(plist()), platform::service::agent_property_list(*service));
    }
  }
}

TEST_F(ServiceCommandTest, FailuresAreIOErrorsAndStopTheSequence) {
  const std::string target = "gui/" + uid() + "/" + kLabel;
  // runs lists the launchctl calls made up to the failure, which shows where the sequence broke
  // off. An empty text means that only the kind of error is compared.
  const struct {
    const char* name;
    std::string command;
    std::function<void(ServiceCommandTest&)> arrange;
    std::string text;
    Runs runs;
  } cases[] = {
      {"no home", "install", [](ServiceCommandTest& t) { t.env_.set("HOME", std::nullopt); },
       "Cannot find home directory.", {}},
      {"no executable path", "stop",
       [](ServiceCommandTest& t) { t.scope_->inject_fault(sim::Call::ExecutablePath, sim::Fault::error(1)); },
       "Cannot find current executable path.", {}},
      // The stop cannot run launchctl, so the start is not attempted.
      {"launchctl missing", "restart",
       [](ServiceCommandTest& t) {
         // Only launchctl is made to fail. The attempt is still recorded as a run, so print
         // appears in the expected list although it did not start.
         t.scope_->inject_fault(sim::Call::RunProgram, sim::Fault::error(ENOENT).named("/bin/launchctl"));
       },
       "", {{"print", "gui/" + uid() + "/" + kLabel}}},
      {"bootstrap refused", "start", [](ServiceCommandTest& t) { t.bootstrap_fails_ = true; },
       "launchctl bootstrap gui/" + uid() + " " + (home() / "Library/LaunchAgents").string() + "/" + kLabel +
           ".plist failed with exit status: 5: Input/output error",
       {{"print", target}, {"enable", target}, {"bootstrap", "gui/" + uid(), plist().string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv env;
    env.set("HOME", home().string());
    // Faults and recorded calls would otherwise carry over from the row before.
    scope_->clear_faults();
    scope_->clear_call_log();
    bootstrap_fails_ = false;
    c.arrange(*this);
    const auto result = run(c.command);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::Kind::IO);
    if (!c.text.empty()) {
      EXPECT_EQ(result.error().text(), c.text);
    }
    EXPECT_EQ(launchctl_runs(), c.runs);
    // Undoes the row that takes HOME away; the path helpers build on folder_ and do not notice,
    // but the next command would.
    env_.set("HOME", home().string());
  }
  // What the process entry then writes.
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(util::debug_string(run("uninstall").error()), "IO(\"Cannot find home directory.\")");
}

// After a failed start the agent is stopped and the daemon fails; when the agent cannot be
// stopped, the daemon ends successfully instead, since keep-alive restarts it only after a
// failure, and the log says why.
TEST_F(ServiceCommandTest, AFailedStartNeverLeavesTheAgentToStartItAgain) {
  const std::string target = "gui/" + uid() + "/" + kLabel;
  const Runs print_bootout{{"print", target}, {"bootout", "gui/" + uid(), plist().string()}};
  // The status is what the daemon ends with: 1 where the agent is out of the way, 0 where that
  // could not be done or found out. reason is compared only for status 0.
  const struct {
    const char* name;
    std::function<void(ServiceCommandTest&)> arrange;
    int status;
    Runs runs;
    std::string reason;
  } cases[] = {
      {"stopped", [](ServiceCommandTest& t) { t.loaded_ = true; }, 1, print_bootout, ""},
      {"not loaded", [](ServiceCommandTest&) {}, 1, {{"print", target}, {"kill", "SIGTERM", target}}, ""},
      {"boot-out refused",
       [](ServiceCommandTest& t) {
         t.loaded_ = true;
         t.bootout_fails_ = true;
       },
       0, print_bootout,
       "launchctl bootout gui/" + uid() + " " + plist().string() + " failed with exit status: 5: Boot-out failed: 5"},
      {"launchctl missing",
       [](ServiceCommandTest& t) {
         t.scope_->inject_fault(sim::Call::RunProgram, sim::Fault::error(ENOENT).named("/bin/launchctl"));
       },
       0,
       {{"print", target}},
       "unable to run launchctl to check whether the service is loaded: "},
      {"no descriptor",
       [](ServiceCommandTest& t) { t.scope_->inject_fault(sim::Call::ExecutablePath, sim::Fault::error(1)); },
       0,
       {},
       "Cannot find current executable path."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scope_->clear_faults();
    scope_->clear_call_log();
    loaded_ = bootout_fails_ = false;
    c.arrange(*this);
    // Opened for each row so that the searches below see this row's log lines only.
    log::Capture capture(*log::Filter::parse("info"));
    EXPECT_EQ(stop_agent_after_failed_start(), c.status);
    EXPECT_EQ(launchctl_runs(), c.runs);
    const std::string text = capture.text();
    if (c.status == 0) {
      EXPECT_NE(text.find("ERROR drovik: "), std::string::npos) << text;
      // Searched as a prefix: for the missing launchctl the reason ends after the colon, and the
      // system's own wording behind it is not compared.
      EXPECT_NE(text.find("could not stop the login agent: " + c.reason), std::string::npos) << text;
      EXPECT_NE(text.find("\nExiting with status 0 so that it does not start Drovik again."), std::string::npos)
          << text;
    } else {
      EXPECT_NE(text.find("service stopped"), std::string::npos) << text;
      EXPECT_EQ(text.find("could not stop"), std::string::npos) << text;
    }
  }
}

TEST_F(ServiceCommandTest, LauncherCommandsInstallAndRemoveTheBundle) {
  const fs::path bundle = home() / "Applications/Drovik.app";
  ASSERT_TRUE(run("install-app"));
  EXPECT_TRUE(fs::exists(bundle / "Contents/Info.plist"));
  // exec puts the program in place of the shell, and the single quotes keep a path with spaces in
  // one piece.
  EXPECT_EQ(test_support::read_file(bundle / "Contents/MacOS/DrovikLauncher"),
            "#!/bin/sh\nexec '" + std::string(kProgram) + "' start\n");
  ASSERT_TRUE(run("uninstall-app"));
  EXPECT_FALSE(fs::exists(bundle));
  // Nothing to remove is no failure.
  EXPECT_TRUE(run("uninstall-app"));

  // A foreign application of the same name stays.
  fs::create_directories(bundle / "Contents");
  // One foreign identifier in Info.plist is enough for both commands to refuse. Reading the file
  // back shows that the refusal left it alone.
  std::ofstream(bundle / "Contents/Info.plist") << "<string>com.example.other</string>\n";
  for (const char* command : {"uninstall-app", "install-app"}) {
    SCOPED_TRACE(command);
    const auto result = run(command);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Error::Kind::IO);
    EXPECT_EQ(result.error().text(), "refusing to replace application not owned by Drovik: " + bundle.string());
    EXPECT_EQ(test_support::read_file(bundle / "Contents/Info.plist"), "<string>com.example.other</string>\n");
  }

  // Left to the end, since the commands above need HOME to find the bundle.
  env_.set("HOME", std::nullopt);
  const auto homeless = run("install-app");
  ASSERT_FALSE(homeless);
  EXPECT_EQ(util::debug_string(homeless.error()), "IO(\"Cannot find home directory.\")");
}

}  // namespace
}  // namespace drovik::main::service_commands_test
