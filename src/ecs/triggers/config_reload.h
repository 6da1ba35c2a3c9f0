#pragma once
// Saving the configuration file takes effect at once: the watcher's reports reload it, and the
// state derived from the old configuration (menu-bar overrides, the focused window's
// pass-through keys) follows the new one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "config/config.h"
#include "events/event.h"
#include "manager/app/application.h"
#include "manager/config_watcher.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "ecs/params/windows.h"
#include "world/system.h"
#include "world/world.h"

namespace drovik::ecs::triggers {

using ConfigWatcherBox = std::unique_ptr<manager::ConfigWatcher>;

// Every display's menu-bar override from the configuration, then the focused window's
// pass-through keys.
void apply_config_side_effects(const config::Config& config, world::Query<world::Mut<manager::display::Display>>& displays,
                               const params::Windows& windows,
                               const world::Query<world::Ref<manager::app::Application>>& applications);

// Acts on one watcher report: a removal unwatches its paths (a path that exists again, as an
// editor that saves by replacing the file leaves it, is watched again and reloaded); a data or
// write-time modification reloads each TOML path, rebuilding the watcher first for a symbolic
// link. `toml` is the TOML file in use (none while a Lua script is in charge, when nothing is
// reloaded). Returns whether the side effects are to be applied.
bool handle_config_change(const manager::ConfigChange& change, const std::optional<std::filesystem::path>& toml,
                          const manager::WindowManagerApi& window_manager, config::Config& config,
                          ConfigWatcherBox& watcher);

// The reports of one save folded into one reload. A save written in pieces makes a report per
// piece; the paths they name are reloaded once the files have stopped changing for kQuietTime
// (no new report, and each file the same as it was: the same file, size and modification time),
// so that a file is read once, whole, and never half-written.
class PendingConfigReload {
 public:
  static constexpr std::chrono::milliseconds kQuietTime{300};

  // A report asks for `path` to be reloaded: the quiet time starts again.
  void add(const std::filesystem::path& path, std::chrono::steady_clock::time_point now);
  // The paths to reload now that they are quiet, and none are waiting any more; empty while
  // they still change, or when none wait.
  std::vector<std::filesystem::path> take_if_quiet(std::chrono::steady_clock::time_point now);
  bool empty() const { return paths_.empty(); }
  // Paths waiting for quiet are work of the system that holds them (world::Local).
  bool has_input() const { return !empty(); }

 private:
  struct Stamp {
    bool exists = false;
    std::uintmax_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  static std::vector<Stamp> stamps(const std::vector<std::filesystem::path>& paths);

  std::vector<std::filesystem::path> paths_;
  std::vector<Stamp> seen_;
  std::chrono::steady_clock::time_point since_{};
};

// Watched paths that were removed and are not back yet. Left unwatched, a file written again
// later would never be reloaded; they are looked at each frame the system that holds them runs
// (world::Local), and nothing is looked at while none is missing.
class RemovedConfigPaths {
 public:
  void add(const std::filesystem::path& path);
  // The paths that exist again, each watched again by `watcher` and no longer held; a path back
  // that cannot be watched is logged and dropped.
  std::vector<std::filesystem::path> take_back(manager::ConfigWatcher& watcher);
  bool empty() const { return paths_.empty(); }
  bool has_input() const { return !empty(); }

 private:
  std::vector<std::filesystem::path> paths_;
};

// The frame's ConfigRefresh reports: a removal watches the file again at once, or once it is
// back (RemovedConfigPaths), when it is reported again as modified, so that the script and the
// TOML file reload as after an edit; every reload they ask for waits in the system's
// PendingConfigReload and is done through handle_config_change once quiet, with the side effects
// after it. Without a watcher the reports are only consumed.
void refresh_configuration_trigger(world::MessageReader<events::Event> events,
                                   world::MessageWriter<events::Event> reports,
                                   world::Res<manager::WindowManager> window_manager,
                                   world::ResMut<config::Config> config,
                                   std::optional<world::MainResMut<ConfigWatcherBox>> watcher, params::Windows windows,
                                   world::Query<world::Mut<manager::display::Display>> displays,
                                   world::Query<world::Ref<manager::app::Application>> applications,
                                   world::Local<PendingConfigReload> pending,
                                   world::Local<RemovedConfigPaths> removed);

}  // namespace drovik::ecs::triggers
