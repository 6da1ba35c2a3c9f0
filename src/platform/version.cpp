/*
 * Reads the system's major version and narrows it to 32 unsigned bits.
 */
#include "platform/version.h"

#include <limits>

#include "macos/appkit.h"

namespace drovik::platform {

namespace detail {
std::uint32_t major_version_from(std::int64_t reported) {
  // Tested before the cast, which would wrap: -1 would turn into 4294967295.
  if (reported < 0 || reported > std::numeric_limits<std::uint32_t>::max()) return 16;
  return static_cast<std::uint32_t>(reported);
}
}  // namespace detail

std::uint32_t macos_major_version() {
  // The first call does the read; later calls reuse its result.
  static const std::uint32_t major =
      detail::major_version_from(macos::appkit::process_info_operating_system_version().major_version);
  return major;
}

}  // namespace drovik::platform
