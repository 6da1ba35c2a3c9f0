/*
 * Answers two questions afresh on each call, one from the user defaults and one from the file
 * system.
 */
#include "manager/os_util/system.h"

#include <sys/stat.h>

#include <string_view>
#include <system_error>

#include "macos/appkit.h"

namespace drovik::util {

bool is_dark_mode() {
  static constexpr std::string_view kInterfaceStyle = "AppleInterfaceStyle";
  macos::appkit::AutoreleasePool pool;
  return macos::appkit::user_defaults_string_for_key(kInterfaceStyle).has_value();
}

std::optional<std::filesystem::path> symlink_target(const std::filesystem::path& path) {
  struct stat info {};
  // lstat describes the link itself; stat would follow it and never report a link.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
  std::error_code ec;
  // With the error code, a dangling or circular link gives none instead of throwing.
  std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return target;
}

}  // namespace drovik::util
