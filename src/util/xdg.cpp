#include "util/xdg.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace drovik::util {
namespace {

// The variable's value when it is set to an absolute path; a relative or empty value is
// ignored, as the XDG rules require.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

Result<std::filesystem::path> base_directory(const char* variable, const char* home_relative) {
  if (auto dir = absolute_env(variable)) return *dir;
  if (auto home = home_dir()) return *home / home_relative;
  return fail(Error::not_found(fmt::format("neither {} nor HOME is set", variable)));
}

}  // namespace

std::optional<std::filesystem::path> home_dir() { return absolute_env("HOME"); }

Result<std::filesystem::path> state_home() { return base_directory("XDG_STATE_HOME", ".local/state"); }

Result<std::filesystem::path> config_home() { return base_directory("XDG_CONFIG_HOME", ".config"); }

}  // namespace drovik::util
