/*
 * Builds the record of one process and decides when it is ready to be managed. ready checks the
 * launch state first and the activation policy second, and subscribes to whichever is holding the
 * process back. An atomic flag for each key path pairs every registration with one removal,
 * whether ready, the key-value callback or the destructor gets there first.
 */
#include "manager/process/process_os.h"

#include <utility>

#include "log/log.h"
#include "macos/carbon.h"

namespace drovik::manager::process {

namespace appkit = macos::appkit;
namespace carbon = macos::carbon;

namespace {

constexpr log::Target kProcessOsLog{"drovik::manager::process"};

}  // namespace

Process::Process(platform::process::ProcessSerialNumber serial, Pid id, std::string text,
                 std::optional<appkit::RunningApplication> running,
                 std::shared_ptr<appkit::KeyValueObserver> kv_observer)
    : psn(serial), pid(id), name(std::move(text)), application(std::move(running)), observer(std::move(kv_observer)) {}

std::unique_ptr<ProcessOS> Process::create(platform::process::ProcessSerialNumber psn,
                                           std::shared_ptr<appkit::KeyValueObserver> observer) {
  const carbon::ProcessSerialNumber os_psn{psn.high, psn.low};
  carbon::Pid pid = 0;
  // A failure leaves the pid at 0.
  if (carbon::get_process_pid(os_psn, pid) != macos::no_err) pid = 0;
  std::optional<std::string> name;
  (void)carbon::copy_process_name(os_psn, name);
  appkit::RunningApplication running = appkit::RunningApplication::with_process_identifier(pid);
  std::optional<appkit::RunningApplication> application;
  // An empty handle becomes an absent optional, so later code tests the optional alone.
  if (running) application = std::move(running);
  // Plain new, because the constructor is private and std::make_unique could not reach it.
  std::unique_ptr<Process> record(
      new Process(psn, pid, name.value_or(std::string()), std::move(application), std::move(observer)));
  return std::unique_ptr<ProcessOS>(new ProcessOS(std::move(record)));
}

Process::~Process() {
  // The members outlive this body, so the application and observer are still there to unregister.
  // The exchange skips a registration that was already removed.
  if (observing_finished_launching.exchange(false)) unobserve(kFinishedLaunching);
  if (observing_activation_policy.exchange(false)) unobserve(kActivationPolicy);
}

void Process::observe(std::string_view key_path) {
  if (!application || !observer) return;
  // The initial option makes the observer hear the current value during this very call, which is
  // why the caller sets the flag beforehand.
  application->add_observer(observer.get(), key_path,
                            appkit::key_value_observing_option_new | appkit::key_value_observing_option_initial,
                            this);
  DROVIK_DEBUG(kProcessOsLog, "observing {} for {}", key_path, name);
}

void Process::unobserve(std::string_view key_path) {
  if (!application || !observer) return;
  // The context must be the one given to add_observer, since it tells this record's registration
  // from others of the same observer.
  application->remove_observer(observer.get(), key_path, this);
  DROVIK_DEBUG(kProcessOsLog, "removed {} observers for {}", key_path, name);
}

bool ProcessOS::is_observable() {
  Process& p = *record_;
  if (!p.application) {
    // Without an application the stored policy is reset too, so no earlier reading lingers.
    p.policy = static_cast<std::int64_t>(appkit::ActivationPolicy::Prohibited);
    return false;
  }
  p.policy = static_cast<std::int64_t>(p.application->activation_policy());
  return p.policy == static_cast<std::int64_t>(appkit::ActivationPolicy::Regular);
}

bool ProcessOS::ready() {
  Process& p = *record_;
  const bool finished = p.application && p.application->is_finished_launching();
  if (!finished) {
    DROVIK_DEBUG(kProcessOsLog, "{} ({}) is not finished launching, subscribing to finishedLaunching changes", p.name, p.pid);
    // Repeated calls while the process is still launching find the flag set and do not register
    // twice.
    if (!p.observing_finished_launching.exchange(true)) p.observe(kFinishedLaunching);
    return false;
  }
  if (p.observing_finished_launching.exchange(false)) p.unobserve(kFinishedLaunching);

  // is_observable stands first so that the stored policy is refreshed even when management is
  // forced.
  if (is_observable() || p.force_manage) {
    if (p.observing_activation_policy.exchange(false)) p.unobserve(kActivationPolicy);
    return true;
  }
  DROVIK_DEBUG(kProcessOsLog, "{} ({}) is not observable, subscribing to activationPolicy changes", p.name, p.pid);
  if (!p.observing_activation_policy.exchange(true)) p.observe(kActivationPolicy);
  return false;
}

}  // namespace drovik::manager::process
