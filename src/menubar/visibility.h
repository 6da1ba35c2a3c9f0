#pragma once
// The user's choice to show or hide the status item, kept in "menu-bar.json" beside the other
// state files, and the world systems that keep the item in step with the world and that choice.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/active_display.h"
#include "errors/errors.h"
#include "events/event.h"
#include "menubar/manager.h"
#include "types/record.h"
#include "world/app.h"
#include "world/system.h"

namespace drovik::menubar {

struct MenuBarVisibility {
  // A command changed `enabled` and the file has not been written since.
  bool pending_save = false;
  // The user's choice; none: the configuration decides.
  std::optional<bool> enabled;

  // The file holds `enabled` only.
  static constexpr std::string_view record_name = "MenuBarVisibility";
  static constexpr auto record_fields = std::tuple{types::field("enabled", &MenuBarVisibility::enabled)};

  // The choice from the file (missing: none, silently; unreadable or invalid: none, with a
  // warning), never pending a save.
  static MenuBarVisibility read_file(const std::filesystem::path& path);
  // "{\n  \"enabled\": false\n}": two-space indentation, no line break at the end.
  std::string to_text() const;

  friend bool operator==(const MenuBarVisibility&, const MenuBarVisibility&) = default;
};

struct MenuBarPreferenceFile {
  std::filesystem::path path;
};

// "menu-bar.json" in the program's state folder; none when there is no state folder.
std::optional<std::filesystem::path> default_preference_path();

// Start-up: inserts the choice read from the file and the file's place, when the state folder
// is known; otherwise nothing (the command plugin's default stays and nothing is saved).
void insert_menu_bar_preference(world::World& world);
// Start-up: creates the status item, shown as the saved choice or else the configuration says.
void insert_menu_bar_manager(world::World& world, const events::EventSender& sender,
                             const config::Config& fallback_config);

// Run conditions of update_menu_bar: the active strip, the focused window or the rows changed;
// the active display or its Dock changed. Removal streams are read to the end every time.
bool menu_bar_dirty(
    world::Query<world::Entity, world::Changed<ecs::layout::LayoutStrip>, world::With<ecs::ActiveWorkspaceMarker>>
        active_strip,
    world::Query<world::Entity, world::Added<ecs::FocusedMarker>> focus_gained,
    world::Query<world::Entity, world::Changed<ecs::Bounds>, world::With<ecs::FocusedMarker>> focused_bounds,
    world::Query<world::Entity, world::Changed<ecs::Unmanaged>, world::With<ecs::FocusedMarker>> focused_unmanaged,
    world::Query<world::Entity, world::Added<ecs::ActiveWorkspaceMarker>> row_switch,
    world::Query<world::Entity, world::Added<ecs::layout::LayoutStrip>> new_rows,
    world::RemovedComponents<ecs::FocusedMarker> lost_focus, world::RemovedComponents<ecs::Unmanaged> lost_unmanaged,
    world::RemovedComponents<ecs::layout::LayoutStrip> lost_rows);
bool menu_viewport_dirty(
    world::Query<world::Entity, world::Added<ecs::ActiveDisplayMarker>> display_gained,
    world::Query<world::Entity, world::Changed<manager::display::Display>, world::With<ecs::ActiveDisplayMarker>>
        display_changed,
    world::Query<world::Entity, world::Changed<ecs::DockPosition>, world::With<ecs::ActiveDisplayMarker>> dock_changed,
    world::RemovedComponents<ecs::DockPosition> dock_removed);

// Shows or hides the item and hands it the current rows, focus and width.
void update_menu_bar(ecs::params::ActiveDisplay active, world::Query<world::Ref<ecs::layout::LayoutStrip>> strips,
                     world::Query<world::Ref<ecs::Bounds>, world::Has<ecs::Unmanaged>, world::With<ecs::FocusedMarker>>
                         focused,
                     world::Res<config::Config> config, world::Res<MenuBarVisibility> visibility,
                     std::optional<world::MainResMut<MenuBarManager>> manager);

// Applies the frame's show/hide commands to the choice; an unchanged choice stays unmarked.
void menu_bar_command_handler(world::MessageReader<events::Event> events, world::ResMut<MenuBarVisibility> visibility);

// Writes a changed choice; a failure is logged and retried at the next change.
void save_menu_bar_preference(world::ResMut<MenuBarVisibility> visibility,
                              std::optional<world::Res<MenuBarPreferenceFile>> file);

// Places update_menu_bar in PostUpdate's Ui set with its four conditions.
void register_menu_bar_update(world::App& app);
// Ensures the choice, and places its command handler and its save.
void register_menu_bar_commands(world::App& app);

}  // namespace drovik::menubar
