#pragma once
// Saving the configuration file takes effect at once: the watcher's reports reload it, and the
// state derived from the old configuration (menu-bar overrides, the focused window's
// pass-through keys) follows the new one.

#include <filesystem>
#include <memory>
#include <optional>

#include "config/config.h"
#include "events/event.h"
#include "manager/app/application.h"
#include "manager/config_watcher.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "ecs/params/windows.h"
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

// The frame's ConfigRefresh reports, through handle_config_change, with the side effects after
// each report that asks for them. Without a watcher the reports are only consumed.
void refresh_configuration_trigger(world::MessageReader<events::Event> events,
                                   world::Res<manager::WindowManager> window_manager,
                                   world::ResMut<config::Config> config,
                                   std::optional<world::MainResMut<ConfigWatcherBox>> watcher, params::Windows windows,
                                   world::Query<world::Mut<manager::display::Display>> displays,
                                   world::Query<world::Ref<manager::app::Application>> applications);

}  // namespace drovik::ecs::triggers
