// Programs run to their end on the simulated desktop: scripted tools, the unscripted defaults,
// start failures, and the call log.

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "macos/sim/desktop.h"
#include "macos/sim/programs.h"
#include "macos/system.h"

namespace drovik::macos::programs_test {
namespace {

using system::ExitStatus;

// Each case runs a program through the system call and compares both the answer and the log entry
// it leaves. The two scripted paths answer as their scripts say, launchctl and tccutil exit with 0
// and no text, and /bin/sh fails to start.
TEST(RunProgram, AnswersFromScriptsOrTheDefaults) {
  sim::DesktopScope scope;
  sim::script_program(scope.desktop(), "/usr/bin/codesign", [](const std::vector<std::string>& args) {
    // The two texts swap places on the way: the second argument of exit comes back as the last
    // member of ProgramOutput. So exit(1, "bad\n") is expected as exited(1), "", "bad\n".
    return args.size() == 1 && args[0] == "ok" ? sim::ProgramAnswer::exit(0, "", "signed\n")
                                               : sim::ProgramAnswer::exit(1, "bad\n");
  });
  sim::script_program(scope.desktop(), "/opt/tool", [](const std::vector<std::string>&) {
    return sim::ProgramAnswer::killed(15);
  });
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::optional<system::ProgramOutput> output;  // none: the start fails with ENOENT
  } cases[] = {
      {"/usr/bin/codesign", {"ok"}, system::ProgramOutput{ExitStatus::exited(0), "signed\n", ""}},
      {"/usr/bin/codesign", {"other"}, system::ProgramOutput{ExitStatus::exited(1), "", "bad\n"}},
      {"/bin/launchctl", {"print", "gui/501"}, system::ProgramOutput{ExitStatus::exited(0), "", ""}},
      {"/usr/bin/tccutil", {}, system::ProgramOutput{ExitStatus::exited(0), "", ""}},
      {"/opt/tool", {"x"}, system::ProgramOutput{ExitStatus::signaled(15), "", ""}},
      {"/bin/sh", {"-c", "true"}, std::nullopt},
  };
  std::vector<sim::ProgramRun> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto ran = system::run_program(c.program, c.args);
    if (c.output) {
      ASSERT_TRUE(ran);
      EXPECT_EQ(*ran, *c.output);
    } else {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error(), Error::from_errno(ENOENT));
    }
    // The log records how the start went, not how the program ended: codesign leaving with status
    // 1 is still logged with 0, while /bin/sh is logged with ENOENT although it never ran.
    expected.push_back({c.program, c.args, c.output ? 0 : ENOENT});
  }
  EXPECT_EQ(sim::program_runs(scope.desktop()), expected);
}

// The fault is bound to one program and to one use. The launchctl run before it neither fails nor
// uses it up, the first tccutil run fails with EACCES, and the second starts again.
TEST(RunProgram, AFaultIsAStartFailureOfTheNamedProgram) {
  sim::DesktopScope scope;
  scope->inject_fault(sim::Call::RunProgram, sim::Fault::error(EACCES).named("/usr/bin/tccutil").once());
  EXPECT_TRUE(system::run_program("/bin/launchctl", {}));
  EXPECT_EQ(system::run_program("/usr/bin/tccutil", {}).error(), Error::from_errno(EACCES));
  EXPECT_TRUE(system::run_program("/usr/bin/tccutil", {}));
  // A script can drive the desktop while it runs.
  sim::script_program(scope.desktop(), "/bin/launchctl", [&](const std::vector<std::string>&) {
    scope->set_trusted(false);
    return sim::ProgramAnswer::exit(0);
  });
  EXPECT_TRUE(system::run_program("/bin/launchctl", {}));
  const auto runs = sim::program_runs(scope.desktop());
  // Two launchctl runs with two tccutil runs between them, so index 1 is the start that failed.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[1].start_error, EACCES);
}

}  // namespace
}  // namespace drovik::macos::programs_test
