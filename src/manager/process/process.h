#pragma once
// The world's interface to one OS process, before and after it becomes an application, held
// boxed in the BProcess component of a process entity. One macOS implementation (ProcessOS);
// tests use substitutes. Called on the main thread only.

#include <optional>
#include <string>

#include "macos/appkit.h"
#include "manager/types.h"
#include "platform/process/serial_number.h"

namespace drovik::manager::process {

class ProcessApi {
 public:
  virtual ~ProcessApi() = default;

  // The process's application uses the regular activation policy (it can own ordinary
  // windows); false for any other policy or without an application object.
  virtual bool is_observable() = 0;
  virtual std::string name() const = 0;
  // Fixed.
  virtual Pid pid() const = 0;
  virtual platform::process::ProcessSerialNumber psn() const = 0;
  // The OS's running-application object, when there is one.
  virtual std::optional<macos::appkit::RunningApplication> application() const = 0;
  // Finished launching and observable, or finished launching with management forced. Otherwise
  // the process subscribes to changes of its launch state or activation policy and answers
  // false.
  virtual bool ready() = 0;
  // While set, ready no longer requires the regular activation policy.
  virtual void force_manage(bool force) = 0;
};

}  // namespace drovik::manager::process
