/*
 * Follows a process record from creation through its readiness checks to its destruction, watching
 * which key-value registrations the simulated desktop holds. A check that fails registers for the
 * change it waits for and sets an atomic flag; a later successful check, or destruction, uses that
 * flag to decide whether to remove the registration. The tests compare the desktop's list of
 * registrations and its log of removals, which is cleared just before the step under test.
 */
#include "manager/process/process_os.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop.h"
#include "log/filter.h"
#include "log/setup.h"

namespace drovik::manager::process::process_os_test {
namespace {

namespace appkit = macos::appkit;
namespace sim = macos::sim;
using test_support::Desktop;

// Stands in for the workspace observer: the readiness checks only register it.
class QuietObserver : public appkit::KeyValueObserver {
 public:
  // Does nothing on purpose: with no reaction to a change, a flag or registration that goes away
  // was cleared by the readiness check or by the test itself.
  void observe_value_for_key_path(std::string_view, const appkit::RunningApplication&, const appkit::KeyValueChange&,
                                  void*) override {}
};

// The pid is kept beside the process because tests still question the desktop about it after the
// process has been reset.
struct Launched {
  sim::Pid pid = 0;
  std::unique_ptr<ProcessOS> process;
};

// Starts an application with the given policy and launch state, then builds the process from its
// serial number, as two halves. Faults meant for creation must be injected before this call.
Launched launch(Desktop& d, appkit::ActivationPolicy policy, bool finished) {
  sim::ApplicationSpec wanted;
  wanted.name = "Helper";
  wanted.activation_policy = policy;
  wanted.finished_launching = finished;
  const sim::Pid pid = d.scope->launch_application(wanted);
  const macos::carbon::ProcessSerialNumber psn = d.scope->psn(pid);
  return {pid, Process::create({psn.high, psn.low}, std::make_shared<QuietObserver>())};
}

// Lists the live registrations of the process, and also checks that their context pointer is its
// own record. It reads l.process to do so, so call it before the process is reset.
std::vector<std::string> key_paths(Desktop& d, const Launched& l) {
  std::vector<std::string> out;
  for (const sim::KeyValueObservation& o : d.scope->key_value_observations(l.pid)) {
    EXPECT_EQ(o.context, &l.process->record());
    out.push_back(o.key_path);
  }
  return out;
}

using Paths = std::vector<std::string>;

TEST(ProcessOS, CreationReadsPidNameAndRunningApplication) {
  Desktop d;
  Launched l = launch(d, appkit::ActivationPolicy::Regular, true);
  EXPECT_EQ(l.process->pid(), l.pid);
  EXPECT_EQ(l.process->name(), "Helper");
  ASSERT_TRUE(l.process->application().has_value());
  EXPECT_EQ(l.process->application()->process_identifier(), l.pid);
  // Still 2 although the application is Regular: creation does not store the real policy. The
  // readiness check does, as the tests below see it become 0 for Regular and 1 for Accessory.
  EXPECT_EQ(l.process->record().policy, 2);

  // Whatever the OS does not give stays empty: no error, no pid, no name, no application.
  d.scope->inject_fault(sim::Call::GetProcessPid, sim::Fault::error(-600));
  d.scope->inject_fault(sim::Call::CopyProcessName, sim::Fault::error(-600));
  const macos::carbon::ProcessSerialNumber psn = d.scope->psn(l.pid);
  std::unique_ptr<ProcessOS> blind = Process::create({psn.high, psn.low}, nullptr);
  EXPECT_EQ(blind->pid(), 0);
  EXPECT_EQ(blind->name(), "");
  // A pid of 0 leads to no running application, and without one the process is not observable.
  EXPECT_FALSE(blind->application().has_value());
  EXPECT_FALSE(blind->is_observable());
  EXPECT_EQ(blind->record().policy, 2);
}

TEST(ProcessOS, ReadinessRegistersEachKeyPathOnceAndRemovesItWhenReady) {
  Desktop d;
  {
    SCOPED_TRACE("regular and launched");
    Launched l = launch(d, appkit::ActivationPolicy::Regular, true);
    EXPECT_TRUE(l.process->ready());
    // A process that is ready at the first check never registers, so there is nothing to clean up
    // later.
    EXPECT_EQ(key_paths(d, l), Paths{});
    EXPECT_EQ(l.process->record().policy, 0);
  }
  {
    SCOPED_TRACE("accessory, then forced");
    Launched l = launch(d, appkit::ActivationPolicy::Accessory, true);
    log::Capture capture(*log::Filter::parse("drovik::manager::process=debug,off"));
    EXPECT_FALSE(l.process->ready());
    EXPECT_EQ(key_paths(d, l), Paths{"activationPolicy"});
    // The flag set by the first check stops a second registration. The list below would otherwise
    // hold "activationPolicy" twice, and one removal would leave one behind.
    EXPECT_FALSE(l.process->ready());
    EXPECT_EQ(key_paths(d, l), Paths{"activationPolicy"});
    EXPECT_EQ(l.process->record().policy, 1);
    const std::string text = capture.text();
    const std::string line = "Helper (" + std::to_string(l.pid) +
                             ") is not observable, subscribing to activationPolicy changes";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    // Starts one character past the first match, so it finds a second occurrence and not the same
    // one again.
    EXPECT_NE(text.find(line, text.find(line) + 1), std::string::npos) << "the second check logs again";
    EXPECT_NE(text.find("observing activationPolicy for Helper"), std::string::npos) << text;

    // Forcing makes the process ready while its policy is still Accessory, and the check that
    // succeeds also takes the registration back.
    l.process->force_manage(true);
    EXPECT_TRUE(l.process->ready());
    EXPECT_EQ(key_paths(d, l), Paths{});
  }
  {
    SCOPED_TRACE("still launching");
    Launched l = launch(d, appkit::ActivationPolicy::Regular, false);
    EXPECT_FALSE(l.process->ready());
    EXPECT_FALSE(l.process->ready());
    EXPECT_EQ(key_paths(d, l), Paths{"finishedLaunching"});
    // The observer ignores this change, so the registration is still there until ready() removes
    // it.
    d.scope->finish_launching(l.pid);
    EXPECT_TRUE(l.process->ready());
    EXPECT_EQ(key_paths(d, l), Paths{});
  }
  {
    SCOPED_TRACE("no running application");
    // Placed before launch, because the running application is looked up while the process is
    // being created.
    d.scope->inject_fault(sim::Call::RunningApplicationWithProcessIdentifier, sim::Fault::null().once());
    Launched l = launch(d, appkit::ActivationPolicy::Regular, true);
    EXPECT_FALSE(l.process->application().has_value());
    EXPECT_FALSE(l.process->ready());
    EXPECT_FALSE(l.process->ready());
    // The flag is set although nothing could be registered, so it does not prove by itself that a
    // registration exists. Removal has to allow for a missing application too.
    EXPECT_TRUE(l.process->record().observing_finished_launching.load());
    EXPECT_EQ(key_paths(d, l), Paths{});
    EXPECT_FALSE(l.process->is_observable());
    // Dropping it removes nothing: there was nothing to register on.
    d.scope->clear_call_log();
    l.process.reset();
    EXPECT_TRUE(d.scope->call_log(sim::Call::RemoveObserver).empty());
  }
}

TEST(ProcessOS, DroppingRemovesExactlyTheLiveRegistrationsInOrder) {
  struct Row {
    const char* name;
    bool launching_registered;
    bool policy_registered;
    Paths removed;
  };
  // The removal order is fixed and not the order of registering: in the "both" row
  // activationPolicy is registered first, yet finishedLaunching is removed first.
  const Row rows[] = {
      {"none", false, false, {}},
      {"policy only", false, true, {"activationPolicy"}},
      {"launch only", true, false, {"finishedLaunching"}},
      {"both", true, true, {"finishedLaunching", "activationPolicy"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Desktop d;
    // Both conditions for readiness fail here. The launch state is checked first, so ready()
    // registers finishedLaunching alone, and the policy registration has to be made by hand.
    Launched l = launch(d, appkit::ActivationPolicy::Accessory, false);
    Process& record = l.process->record();
    // Registered as the readiness checks do: the flag first, by exchange.
    if (row.policy_registered && !record.observing_activation_policy.exchange(true)) record.observe(kActivationPolicy);
    if (row.launching_registered) {
      EXPECT_FALSE(l.process->ready());
    }
    // Keeps the log to the calls that destruction makes.
    d.scope->clear_call_log();
    l.process.reset();
    Paths removed;
    for (const sim::CallRecord& r : d.scope->call_log(sim::Call::RemoveObserver)) removed.push_back(r.name);
    EXPECT_EQ(removed, row.removed);
    EXPECT_TRUE(d.scope->key_value_observations(l.pid).empty());
  }
}

TEST(ProcessOS, ARegistrationClearedElsewhereIsNotRemovedTwice) {
  Desktop d;
  Launched l = launch(d, appkit::ActivationPolicy::Regular, false);
  EXPECT_FALSE(l.process->ready());
  // The key-value callback clears the flag and removes the registration itself.
  Process& record = l.process->record();
  // exchange returns the old value, so of two parties clearing the flag just one sees true, and
  // that one does the removal.
  ASSERT_TRUE(record.observing_finished_launching.exchange(false));
  record.unobserve(kFinishedLaunching);
  d.scope->finish_launching(l.pid);
  // Drops the test's own removal from the log, so that what remains would come from ready() or
  // from destruction.
  d.scope->clear_call_log();
  EXPECT_TRUE(l.process->ready());
  l.process.reset();
  // A second removal would raise the OS's exception and end the process.
  EXPECT_TRUE(d.scope->call_log(sim::Call::RemoveObserver).empty());
}

}  // namespace
}  // namespace drovik::manager::process::process_os_test
