/*
 * Turns two lookups that may come back empty, the home folder and the executable's path, into
 * results that carry a fixed I/O error message.
 */
#include "platform/paths.h"

#include "macos/system.h"
#include "util/xdg.h"

namespace drovik::platform {

Result<std::filesystem::path> home_directory() {
  if (auto home = util::home_dir()) return *home;
  return fail(Error::io("Cannot find home directory."));
}

Result<std::filesystem::path> current_executable_path() {
  auto path = macos::system::executable_path();
  if (!path) return fail(Error::io("Cannot find current executable path."));
  return std::filesystem::path(std::move(*path));
}

}  // namespace drovik::platform
