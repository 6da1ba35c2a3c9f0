#pragma once
// Rebuilding the configuration file watcher when a watched symbolic link changed.

#include <filesystem>
#include <memory>

#include "manager/config_watcher.h"
#include "manager/window_manager.h"

namespace drovik::ecs {

// A new configuration watcher on `path` (which changed, and is a symbolic link), also watching
// the TOML file in use and the Lua script found now, each when it differs from `path`. None,
// with an error line, when no watcher can be made; a candidate that cannot be added is logged
// and left out.
std::unique_ptr<manager::ConfigWatcher> rewatch_configs(const manager::WindowManagerApi& window_manager,
                                                        const std::filesystem::path& path);

}  // namespace drovik::ecs
