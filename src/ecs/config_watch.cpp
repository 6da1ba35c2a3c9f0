/*
 * Makes a new watcher for the changed path, then adds the other configuration files to it. Only
 * the first step can fail the whole call.
 */
#include "ecs/config_watch.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "config/files.h"
#include "log/log.h"

namespace drovik::ecs {

namespace {
constexpr log::Target kConfigWatchLog{"drovik::ecs"};
}  // namespace

std::unique_ptr<manager::ConfigWatcher> rewatch_configs(const manager::WindowManagerApi& window_manager,
                                                        const std::filesystem::path& changed) {
  auto watcher = window_manager.setup_config_watcher(changed);
  if (!watcher) {
    DROVIK_ERROR(kConfigWatchLog, "watching the config '{}': {}", changed.string(), watcher.error());
    return nullptr;
  }
  std::vector<std::filesystem::path> candidates;
  // The setting can be empty at two levels, and both are tested before the path is read.
  if (const auto& settled = *config::CONFIGURATION_FILE; settled && *settled) candidates.push_back(**settled);
  // Looked up afresh on each call, so a script that has appeared since is included.
  if (auto script = config::discover_lua_file()) candidates.push_back(*script);
  for (const std::filesystem::path& candidate : candidates) {
    // Compared as sequences of components, so "a//b" and "a/b" are the same file.
    if (std::equal(candidate.begin(), candidate.end(), changed.begin(), changed.end())) continue;
    if (auto added = (*watcher)->watch(candidate); !added)
      DROVIK_WARN(kConfigWatchLog, "re-watching config '{}': {}", candidate.string(), added.error());
  }
  // Moves the pointer out of the result, handing ownership to the caller.
  return std::move(*watcher);
}

}  // namespace drovik::ecs
