/*
 * Sets one time-out, through the system-wide Accessibility element, for the calls this process
 * makes.
 */
#include "manager/app/messaging_timeout.h"

#include <fmt/format.h>

#include "macos/accessibility.h"
#include "manager/os_util/ax.h"

namespace drovik::manager::app {

Result<void> bound_ax_messaging_timeout(float seconds) {
  Result<util::AXUIWrapper> system_wide = util::AXUIWrapper::from_ptr(macos::ax::create_system_wide());
  if (!system_wide) return fail(std::move(system_wide.error()));
  // The wrapper is needed only for this call: a time-out set on the system-wide element applies to
  // the whole process.
  const macos::ax::Error code = macos::ax::set_messaging_timeout(system_wide->element(), seconds);
  if (code != macos::ax::error_success)
    return fail(Error::generic(
        fmt::format("{}: MacOS Error Code: {}", "drovik::manager::app::bound_ax_messaging_timeout", code)));
  return {};
}

}  // namespace drovik::manager::app
