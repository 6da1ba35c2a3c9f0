/*
 * Decides whether the menu bar item is shown, keeps that choice in a preference file, and feeds
 * the manager from the world's state. A show or hide command changes the MenuBarVisibility
 * resource before the update, and that change triggers both the refresh and the save after it. The
 * refresh also runs when the layout, focus, display or configuration changes, as the two dirty
 * conditions report. A user's choice and the configuration are combined by wanted_visible, both at
 * creation and on each refresh, so the two places agree.
 */
#include "menubar/visibility.h"

#include <algorithm>
#include <system_error>
#include <variant>
#include <vector>

#include "config/menubar.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/sets.h"
#include "ecs/state/files.h"
#include "log/log.h"
#include "types/json/json_text.h"
#include "types/json/record_json_read.h"

namespace drovik::menubar {

namespace {

constexpr log::Target kVisibilityLog{"drovik::menubar"};
// The file is one small object.
constexpr std::size_t kFileDepth = 4;

// True when the query matches at least one entity; the change filters are part of the query's
// type.
template <class Q>
bool any(const Q& query) {
  return !query.is_empty();
}

// Reports whether removals were waiting and discards them. It takes the reader by reference so
// that the caller's own stream is emptied.
template <class R>
bool drained(R& removals) {
  const bool some = removals.unread() > 0;
  removals.clear();
  return some;
}

}  // namespace

// Falls back to a default value on any failure, so a missing or damaged file never stops the
// start. A missing file is normal and gives no warning, while an unreadable or invalid one is
// logged.
MenuBarVisibility MenuBarVisibility::read_file(const std::filesystem::path& path) {
  std::error_code ec;
  // If the existence check itself fails, the code goes on to the read, which then reports the
  // error.
  if (!std::filesystem::exists(path, ec) && !ec) return {};
  auto text = ecs::state::read_state_file(path, ecs::state::kMaxPreferenceFileBytes);
  if (!text) {
    DROVIK_WARN(kVisibilityLog, "unable to read menu bar preference").kv("error", text.error()).kv("path", path.string());
    return {};
  }
  auto read = types::read_json_text<MenuBarVisibility>(*text, kFileDepth);
  if (!read) {
    DROVIK_WARN(kVisibilityLog, "ignoring invalid menu bar preference").kv("error", read.error()).kv("path", path.string());
    return {};
  }
  return MenuBarVisibility{false, read->enabled};
}

// Without a choice the key is still written, with null as its value, which keeps "not chosen"
// distinct from false.
std::string MenuBarVisibility::to_text() const {
  std::string out;
  types::json::TextWriter w(out, 2);
  w.begin_object();
  w.key("enabled");
  if (enabled)
    w.boolean(*enabled);
  else
    w.null();
  w.end_object();
  return out;
}

std::optional<std::filesystem::path> default_preference_path() {
  auto folder = ecs::state::state_folder();
  if (!folder) return std::nullopt;
  return *folder / "menu-bar.json";
}

// When no state folder is available neither resource is inserted. The default from
// register_menu_bar_commands then serves for the session, and the save system does nothing without
// a file resource.
void insert_menu_bar_preference(world::World& world) {
  const auto path = default_preference_path();
  if (!path) return;
  world.insert_resource(MenuBarVisibility::read_file(*path));
  world.insert_resource(MenuBarPreferenceFile{*path});
}

// Reads the preference from the world, so insert_menu_bar_preference has to run earlier for a
// saved choice to count at creation. The world's configuration wins over the fallback.
void insert_menu_bar_manager(world::World& world, const events::EventSender& sender,
                             const config::Config& fallback_config) {
  const MenuBarVisibility* visibility = world.get_resource<MenuBarVisibility>();
  const config::Config* config = world.get_resource<config::Config>();
  const config::Config& decides = config != nullptr ? *config : fallback_config;
  const bool visible = config::menubar::wanted_visible(visibility ? visibility->enabled : std::nullopt,
                                                       *decides.inner());
  // Stored as a main-thread resource because the manager owns AppKit objects.
  world.insert_main_thread_resource(MenuBarManager(sender, visible));
}

bool menu_bar_dirty(
    world::Query<world::Entity, world::Changed<ecs::layout::LayoutStrip>, world::With<ecs::ActiveWorkspaceMarker>>
        active_strip,
    world::Query<world::Entity, world::Added<ecs::FocusedMarker>> focus_gained,
    world::Query<world::Entity, world::Changed<ecs::Bounds>, world::With<ecs::FocusedMarker>> focused_bounds,
    world::Query<world::Entity, world::Changed<ecs::Unmanaged>, world::With<ecs::FocusedMarker>> focused_unmanaged,
    world::Query<world::Entity, world::Added<ecs::ActiveWorkspaceMarker>> row_switch,
    world::Query<world::Entity, world::Added<ecs::layout::LayoutStrip>> new_rows,
    world::RemovedComponents<ecs::FocusedMarker> lost_focus, world::RemovedComponents<ecs::Unmanaged> lost_unmanaged,
    world::RemovedComponents<ecs::layout::LayoutStrip> lost_rows) {
  // Every removal stream is read to the end, whatever the rest gives, so a removal counts once.
  const bool focus = drained(lost_focus);
  // This stream is not limited to the focused window, so an unfocused window losing the marker
  // also causes a refresh. The manager's caches keep such a refresh cheap.
  const bool unmanaged = drained(lost_unmanaged);
  const bool rows = drained(lost_rows);
  return focus || unmanaged || rows || any(active_strip) || any(focus_gained) || any(focused_bounds) || any(focused_unmanaged) ||
         any(row_switch) || any(new_rows);
}

// Covers what changes the usable width without touching a window: another active display, a
// changed display, or a dock that moved, appeared or vanished. The width ratio behind the check
// marks depends on it.
bool menu_viewport_dirty(
    world::Query<world::Entity, world::Added<ecs::ActiveDisplayMarker>> display_gained,
    world::Query<world::Entity, world::Changed<manager::display::Display>, world::With<ecs::ActiveDisplayMarker>>
        display_changed,
    world::Query<world::Entity, world::Changed<ecs::DockPosition>, world::With<ecs::ActiveDisplayMarker>> dock_changed,
    world::RemovedComponents<ecs::DockPosition> dock_removed) {
  const bool removed = drained(dock_removed);
  return removed || any(display_gained) || any(display_changed) || any(dock_changed);
}

void update_menu_bar(ecs::params::ActiveDisplay active, world::Query<world::Ref<ecs::layout::LayoutStrip>> strips,
                     world::Query<world::Ref<ecs::Bounds>, world::Has<ecs::Unmanaged>, world::With<ecs::FocusedMarker>>
                         focused,
                     world::Res<config::Config> config, world::Res<MenuBarVisibility> visibility,
                     std::optional<world::MainResMut<MenuBarManager>> manager) {
  if (!manager) return;
  MenuBarManager& bar = manager->get_mut();
  // This comes before the return for a hidden item, so a configuration change made while hidden
  // still forces a new image when the item is shown again.
  if (config.is_changed()) bar.invalidate_content();

  const bool visible = config::menubar::wanted_visible(visibility->enabled, *config->inner());
  if (visible != bar.visible()) bar.set_visible(visible);
  // A hidden item gets no menu or image work. Showing it passes this point in the same call, so
  // its content is brought up to date at once.
  if (!visible) return;

  const ecs::layout::LayoutStrip& current = *active.strip.layout;
  std::vector<std::uint32_t> rows;
  // Only strips sharing the active strip's id belong to the current space; their indices are
  // sorted and made unique, so the order of the query does not matter and equal sets compare equal
  // in the manager.
  for (const auto& [strip] : strips)
    if (strip->id == current.id) rows.push_back(strip->virtual_index);
  std::ranges::sort(rows);
  rows.erase(std::ranges::unique(rows).begin(), rows.end());

  const std::optional<ecs::DockPosition> dock =
      active.display.dock ? std::optional(**active.display.dock) : std::nullopt;
  // The width comes from the display's bounds after dock and configuration are taken into account,
  // so a window 640 wide in a usable 1280 gives 0.5 and checks the 50% item.
  const double usable_width =
      static_cast<double>(ecs::layout::actual_display_bounds(*active.display.display, dock, *config).width());

  bool has_focus = false;
  bool focus_managed = false;
  double width_ratio = 0;
  for (const auto& [bounds, unmanaged] : focused) {
    has_focus = true;
    focus_managed = !unmanaged;
    if (focus_managed) width_ratio = static_cast<double>(bounds->x) / usable_width;
    // Only the first focused window is used.
    break;
  }
  bar.update(current.virtual_index, rows, *config, has_focus, focus_managed, width_ratio);
}

// Handles every waiting event in order, so with several menu bar commands the last one decides.
// Other events are skipped.
void menu_bar_command_handler(world::MessageReader<events::Event> events, world::ResMut<MenuBarVisibility> visibility) {
  while (const events::Event* event = events.next()) {
    const auto* command = std::get_if<events::Event::Command>(&event->value);
    if (command == nullptr) continue;
    const auto* menu_bar = std::get_if<types::commands::Command::MenuBar>(&command->command.value);
    if (menu_bar == nullptr) continue;
    // Reading through bypass keeps an unchanged choice from marking the resource.
    if (visibility.bypass_change_detection().enabled == menu_bar->show) continue;
    // Taking the mutable reference marks the resource as changed, which is what starts
    // update_menu_bar and save_menu_bar_preference.
    MenuBarVisibility& v = visibility.get_mut();
    v.enabled = menu_bar->show;
    v.pending_save = true;
  }
}

void save_menu_bar_preference(world::ResMut<MenuBarVisibility> visibility,
                              std::optional<world::Res<MenuBarPreferenceFile>> file) {
  // The flag separates a user's choice from other changes of the resource, such as its insertion
  // at start, which need no write.
  if (!file || !visibility.bypass_change_detection().pending_save) return;
  const std::filesystem::path& path = (*file)->path;
  if (auto written = ecs::state::write_state_file(path, visibility.bypass_change_detection().to_text()); !written) {
    // The error in its display form ("IO error: ..."), as a user reads it.
    DROVIK_WARN(kVisibilityLog, "unable to save menu bar preference")
        .kv_display("error", written.error())
        .kv("path", path.string());
    // The flag stays set after a failed write, so the next run of this system writes the choice
    // again.
    return;
  }
  // Clearing the flag is bookkeeping, not a change of the choice.
  visibility.bypass_change_detection().pending_save = false;
}

void register_menu_bar_update(world::App& app) {
  app.add_systems(world::Schedule::PostUpdate,
                  world::SystemConfigs(update_menu_bar)
                      .in_set(ecs::PostUpdateSet::Ui)
                      .run_if(world::any_of(world::Condition(menu_bar_dirty), world::Condition(menu_viewport_dirty),
                                            world::resource_changed<config::Config>(),
                                            world::resource_changed<MenuBarVisibility>())));
}

// The default is inserted only if absent, so a preference already loaded from the file is kept.
void register_menu_bar_commands(world::App& app) {
  app.world().insert_resource_if_absent(MenuBarVisibility{});
  app.add_systems(world::Schedule::PreUpdate, world::SystemConfigs(menu_bar_command_handler)
                                                  .in_set(ecs::PreUpdateSet::Dispatch)
                                                  .run_if(world::on_message<events::Event>()));
  app.add_systems(world::Schedule::PostUpdate, world::SystemConfigs(save_menu_bar_preference)
                                                   .in_set(ecs::PostUpdateSet::Bookkeeping)
                                                   .run_if(world::resource_changed<MenuBarVisibility>()));
}

}  // namespace drovik::menubar
