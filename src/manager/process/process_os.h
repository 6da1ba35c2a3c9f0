#pragma once
// The macOS process object: a process's serial number, pid, name and running application, and
// whether it is ready to be managed. A process not ready yet (still launching, or not a regular
// application) is watched by key-value observation of its running application; the workspace
// observer's callback hears the change and reports the process as launched again.
//
// The record is boxed so that its address never changes: that address is the context of its
// key-value registrations, through which the callback finds it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "macos/appkit.h"
#include "manager/process/process.h"

namespace drovik::manager::process {

class ProcessOS;

class Process {
 public:
  // Reads the pid (0 when the OS gives none), the name (empty when none) and the running
  // application (possibly none) of the process; policy Prohibited, every flag clear.
  static std::unique_ptr<ProcessOS> create(platform::process::ProcessSerialNumber psn,
                                           std::shared_ptr<macos::appkit::KeyValueObserver> observer);

  // Removes the registrations still in place, "finishedLaunching" first.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Registers the observer for `key_path` on the running application (new and initial values,
  // this record as context); nothing without a running application. The caller sets the key
  // path's flag first, by exchange, and registers only when it was clear.
  void observe(std::string_view key_path);
  // Removes that registration; the caller clears the flag first, by exchange, and removes only
  // when it was set.
  void unobserve(std::string_view key_path);

  const platform::process::ProcessSerialNumber psn;
  const Pid pid;
  const std::string name;
  const std::optional<macos::appkit::RunningApplication> application;
  const std::shared_ptr<macos::appkit::KeyValueObserver> observer;
  // The activation policy last read (NSApplicationActivationPolicy; 2 while none is known). The
  // key-value callback compares and replaces it.
  std::int64_t policy = static_cast<std::int64_t>(macos::appkit::ActivationPolicy::Prohibited);
  // Set while the matching registration is in place; changed only by exchange, here and by the
  // key-value callback, so that every registration is removed exactly once.
  std::atomic<bool> observing_finished_launching{false};
  std::atomic<bool> observing_activation_policy{false};
  bool force_manage = false;

 private:
  friend class ProcessOS;
  Process(platform::process::ProcessSerialNumber serial, Pid id, std::string text,
          std::optional<macos::appkit::RunningApplication> running,
          std::shared_ptr<macos::appkit::KeyValueObserver> kv_observer);
};

inline constexpr std::string_view kFinishedLaunching = "finishedLaunching";
inline constexpr std::string_view kActivationPolicy = "activationPolicy";

class ProcessOS final : public ProcessApi {
 public:
  bool is_observable() override;
  std::string name() const override { return record_->name; }
  Pid pid() const override { return record_->pid; }
  platform::process::ProcessSerialNumber psn() const override { return record_->psn; }
  std::optional<macos::appkit::RunningApplication> application() const override { return record_->application; }
  bool ready() override;
  void force_manage(bool force) override { record_->force_manage = force; }

  // The record, for the key-value callback.
  Process& record() { return *record_; }
  const Process& record() const { return *record_; }

 private:
  friend class Process;
  explicit ProcessOS(std::unique_ptr<Process> record) : record_(std::move(record)) {}
  std::unique_ptr<Process> record_;
};

}  // namespace drovik::manager::process
