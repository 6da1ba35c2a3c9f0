#include "ecs/restore/restore.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "ecs/commands_ext.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "ecs/restore/planner.h"
#include "ecs/workspace/markers.h"
#include "log/log.h"
#include "util/debug.h"

namespace drovik::ecs::restore {

namespace {

constexpr log::Target kRestoreLog{"drovik::ecs::restore"};
// A parked row's origin lies this far inside its display's bottom-right corner.
constexpr std::int32_t kParkInset = 10;

// Where a display shows a row: its left edge, below the menu bar or the notch.
IVec2 shown_origin(const manager::display::Display& display) { return layout::area_below_menubar(display).min; }

IVec2 parked_origin(const manager::display::Display& display) {
  return {layout::saturate(std::int64_t{display.bounds.max.x} - kParkInset),
          layout::saturate(std::int64_t{display.bounds.max.y} - kParkInset)};
}

std::optional<world::Entity> first_window(const layout::LayoutStrip& strip) {
  for (const layout::Column& column : strip.columns)
    for (world::Entity window : column.windows()) return window;
  return std::nullopt;
}

bool holds_any_window(const layout::LayoutStrip& strip) { return first_window(strip).has_value(); }

bool begins_full_screen(const layout::LayoutStrip& strip) {
  return !strip.columns.empty() && std::holds_alternative<layout::Fullscren>(strip.columns.front());
}

// A saved row rebuilt from its planned columns, stacks and tab groups in saved order.
layout::LayoutStrip build_strip(const PlannedStrip& planned) {
  if (planned.columns.size() == 1) {
    if (const auto* full = std::get_if<layout::Fullscren>(&planned.columns.front().column)) {
      layout::LayoutStrip strip = layout::LayoutStrip::fullscreen(planned.workspace_id, full->window);
      strip.virtual_index = planned.virtual_index;
      return strip;
    }
  }
  layout::LayoutStrip strip{.id = planned.workspace_id, .virtual_index = planned.virtual_index};
  for (const PlannedColumn& planned_column : planned.columns) {
    std::visit(
        [&](const auto& column) {
          using C = std::decay_t<decltype(column)>;
          if constexpr (std::is_same_v<C, layout::Single> || std::is_same_v<C, layout::Fullscren>) {
            strip.append(column.window);
          } else if constexpr (std::is_same_v<C, layout::Tabs>) {
            (void)append_tabs(strip, column.windows);
          } else {
            bool first_row = true;
            for (const layout::StackItem& row : column.rows) {
              std::optional<world::Entity> window;
              if (const auto* single = std::get_if<layout::Single>(&row)) {
                strip.append(single->window);
                window = single->window;
              } else {
                window = append_tabs(strip, std::get<layout::Tabs>(row).windows);
              }
              // Each later row joins the stack on its left; a refused join keeps what was built.
              if (!first_row && window) (void)strip.stack(*window);
              first_row = false;
            }
          }
        },
        static_cast<const layout::Column::variant&>(planned_column.column));
  }
  return strip;
}

// Fills in the spaces the window server lists each live window on, asking about every space a
// live strip belongs to; a space whose list cannot be read adds nothing.
void list_spaces(std::vector<CurrentWindowIdentity>& live, StripQuery& strips,
                 const manager::WindowManagerApi& window_manager) {
  std::unordered_set<std::uint64_t> asked;
  std::unordered_map<std::uint32_t, std::size_t> by_id;
  for (std::size_t i = 0; i < live.size(); ++i) by_id.emplace(live[i].window_id, i);
  for (auto [entity, strip, parent, active] : strips) {
    if (!asked.insert(strip->id).second) continue;
    const Result<std::vector<manager::WindowId>> listed = window_manager.windows_in_workspace(strip->id);
    if (!listed) continue;
    for (const manager::WindowId id : *listed)
      if (const auto at = by_id.find(static_cast<std::uint32_t>(id)); at != by_id.end())
        live[at->second].spaces.push_back(strip->id);
  }
}

// The full-screen strips whose window goes back to row `from` go back to row `to` instead.
void repoint_full_screen_return(world::World& world, world::Entity from, world::Entity to) {
  std::vector<world::Entity> returning;
  for (const auto& [entity, marker] : world.query<world::Entity, world::Ref<NativeFullscreenMarker>>())
    if (marker->strip == from) returning.push_back(entity);
  for (const world::Entity entity : returning)
    if (auto marker = world.get_mut<NativeFullscreenMarker>(entity)) marker->get_mut().strip = to;
}

// A live strip as the pass sees it: a copy that the pass edits and that replaces the original
// when the pass ends.
struct LiveStrip {
  world::Entity entity;
  layout::LayoutStrip strip;
  bool changed = false;
};

}  // namespace

std::optional<DisplayChoice::Candidate> select_display(const DisplayChoice& choice, std::uint64_t workspace_id,
                                                       std::optional<std::uint32_t> saved_display_id) {
  const auto find_entity = [&](world::Entity e) -> std::optional<DisplayChoice::Candidate> {
    for (const DisplayChoice::Candidate& c : choice.displays)
      if (c.entity == e) return c;
    return std::nullopt;
  };
  std::optional<DisplayChoice::Candidate> holding;
  if (const auto at = choice.space_displays.find(workspace_id); at != choice.space_displays.end())
    holding = find_entity(at->second);

  if (holding && saved_display_id && *saved_display_id != holding->display->id) {
    DROVIK_INFO(kRestoreLog, "Session restore remapping workspace {} from saved display {} to current display {}",
                workspace_id, util::debug(saved_display_id), holding->display->id);
    return holding;
  }
  if (saved_display_id) {
    for (const DisplayChoice::Candidate& c : choice.displays)
      if (c.display->id == *saved_display_id) return c;
    DROVIK_INFO(kRestoreLog, "Session restore remapping workspace {} from missing display {}", workspace_id,
                *saved_display_id);
  }
  if (holding) return holding;
  for (const DisplayChoice::Candidate& c : choice.displays)
    if (c.active) return c;
  std::optional<DisplayChoice::Candidate> lowest;
  for (const DisplayChoice::Candidate& c : choice.displays)
    if (!lowest || c.display->id < lowest->display->id) lowest = c;
  return lowest;
}

std::optional<world::Entity> append_tabs(layout::LayoutStrip& strip, const std::vector<world::Entity>& windows) {
  if (windows.empty()) return std::nullopt;
  // The group keeps its saved order, so a restart neither flips it nor shows another tab.
  strip.append_tab_group(windows);
  return windows.front();
}

void restore_window_state(world::Trigger<RestoreWindowState>, StripQuery strips, DisplayQuery displays,
                          state::ApplicationQuery applications,
                          std::optional<world::Res<SessionRestore>> session_restore,
                          std::optional<world::Res<state::DrovikState>> saved, params::WindowCtx ctx,
                          std::optional<world::Res<manager::WindowManager>> window_manager, world::Commands commands) {
  const state::DrovikState* record = nullptr;
  if (session_restore) {
    record = &(*session_restore)->state;
  } else if (!saved) {
    return;
  } else {
    if (!ctx.config->restore_enabled()) {
      DROVIK_INFO(kRestoreLog, "Session restore disabled by configuration");
      commands.remove_resource<state::DrovikState>();
      return;
    }
    record = &**saved;
    // A grace beyond what the clock can count never ends.
    const auto grace = ctx.config->restore_startup_grace();
    const world::Duration duration =
        grace >= std::chrono::duration_cast<std::chrono::milliseconds>(world::Duration::max() / 2)
            ? world::Duration::max() / 2
            : std::chrono::duration_cast<world::Duration>(grace);
    commands.insert_resource(SessionRestore{*record, saved_hard_match_keys(record->workspaces), world::Timer(duration)});
  }

  // Plan.
  const params::Windows& windows = ctx.windows;
  std::vector<CurrentWindowIdentity> live = current_window_identities(windows, applications);
  // A window in full screen stays in its full-screen space's strip: a row rebuilt around it would
  // lay it out.
  std::erase_if(live, [&windows](const CurrentWindowIdentity& identity) {
    const std::optional<params::WindowEntry> entry = windows.get_all(identity.entity);
    return entry && entry->window->is_full_screen();
  });
  const HardMatchKeys saved_keys = saved_hard_match_keys(record->workspaces);
  read_window_attributes(live, *record, saved_keys, [&windows](world::Entity e) -> const manager::windows::WindowApi* {
    const std::optional<params::WindowEntry> entry = windows.get_all(e);
    return entry ? &*entry->window : nullptr;
  });
  if (window_manager) list_spaces(live, strips, ***window_manager);
  RestorePlanner planner(*record, live);
  for (const state::SavedWorkspace& workspace : record->workspaces) planner.plan_workspace(workspace);

  for (const auto& [window, space] : planner.stayed())
    DROVIK_INFO(kRestoreLog, "Session restore leaves window {} where the system lists it, not on saved workspace {}",
                window, space);
  if (planner.claimed().empty()) {
    DROVIK_INFO(kRestoreLog, "Session restore matched 0 windows; missing={}, ambiguous={}", planner.missing(),
                planner.ambiguous());
    return;
  }
  // Without a display no row can be placed; taking the windows out of their strips first would
  // leave them in none.
  if (displays.begin() == displays.end()) {
    for (const PlannedStrip& planned : planner.strips())
      DROVIK_WARN(kRestoreLog, "Skipping restore for workspace {} virtual {} because no display exists",
                  planned.workspace_id, planned.virtual_index);
    return;
  }

  // Clear the old places.
  DisplayChoice choice;
  // The space each display shows, where the window server can tell.
  std::unordered_map<world::Entity, std::uint64_t> shown_spaces;
  for (auto [entity, display, active] : displays) {
    choice.displays.push_back({entity, &*display, active});
    if (window_manager)
      if (const Result<manager::SpaceId> space = (**window_manager)->active_display_space(display->id))
        shown_spaces.emplace(entity, *space);
  }
  std::unordered_set<std::uint64_t> active_spaces;
  std::vector<LiveStrip> live_strips;
  std::unordered_set<world::Entity> despawned;
  for (auto [entity, strip, parent, active] : strips) {
    if (active) active_spaces.insert(strip->id);
    if (parent && displays.get((*parent)->get())) choice.space_displays.try_emplace(strip->id, (*parent)->get());
    LiveStrip copy{entity, *strip};
    for (world::Entity window : strip->all_windows()) {
      if (!planner.is_claimed(window)) continue;
      copy.strip.remove(window);
      copy.changed = true;
    }
    // Row 0 stays even when emptied, and so does the shown row: with nothing to take its place
    // the world would have no active strip.
    if (copy.changed && !holds_any_window(copy.strip) && copy.strip.virtual_index != 0 && !active)
      despawned.insert(entity);
    live_strips.push_back(std::move(copy));
  }
  for (const LiveStrip& live_strip : live_strips)
    if (despawned.contains(live_strip.entity)) commands.entity(live_strip.entity).despawn();
  for (world::Entity window : planner.claimed()) commands.entity(window).remove<Unmanaged>();

  std::int32_t spawned = 0;
  for (const PlannedStrip& planned : planner.strips()) {
    const std::optional<DisplayChoice::Candidate> display =
        select_display(choice, planned.workspace_id, planned.display_id);
    if (!display) {
      DROVIK_WARN(kRestoreLog, "Skipping restore for workspace {} virtual {} because no display exists",
                  planned.workspace_id, planned.virtual_index);
      continue;
    }
    layout::LayoutStrip built = build_strip(planned);
    if (!holds_any_window(built)) continue;

    // What is left of the live row it replaces (windows opened meanwhile, or not matched) follows
    // the restored columns.
    std::optional<world::Entity> replaced;
    if (!begins_full_screen(built)) {
      for (LiveStrip& old : live_strips) {
        if (despawned.contains(old.entity) || old.strip.id != built.id ||
            old.strip.virtual_index != built.virtual_index || begins_full_screen(old.strip))
          continue;
        built.append_strip(old.strip);
        despawned.insert(old.entity);
        commands.entity(old.entity).despawn();
        replaced = old.entity;
        break;
      }
    }

    const IVec2 shown = shown_origin(*display->display);
    const IVec2 parked = parked_origin(*display->display);
    const std::optional<world::Entity> first = first_window(built);
    world::Entity spawned_strip;
    const auto target = planner.target_rows().find(planned.workspace_id);
    const bool is_target = target != planner.target_rows().end() && target->second == built.virtual_index;
    if (is_target) {
      for (const LiveStrip& other : live_strips) {
        if (other.strip.id != planned.workspace_id || despawned.contains(other.entity)) continue;
        commands.entity(other.entity)
            .remove<ActiveWorkspaceMarker>()
            .remove<SelectedVirtualMarker>()
            .insert(Position{parked}, workspace::PreviousStripPosition{shown, first_window(other.strip)});
      }
    }
    if (is_target && active_spaces.contains(planned.workspace_id)) {
      spawned_strip = spawn_layout_strip(commands, std::move(built), shown, display->entity, true)
                          .insert(workspace::RestoredActivation{})
                          .id();
    } else if (const auto shows = shown_spaces.find(display->entity);
               is_target && shows != shown_spaces.end() && shows->second == planned.workspace_id) {
      // A display other than the active one shows this space: its row stands there, or that
      // display shows nothing.
      spawned_strip = spawn_layout_strip(commands, std::move(built), shown, display->entity, false)
                          .insert(SelectedVirtualMarker{})
                          .id();
    } else if (is_target) {
      spawned_strip = spawn_layout_strip(commands, std::move(built), parked, display->entity, false)
                          .insert(SelectedVirtualMarker{}, workspace::PreviousStripPosition{shown, first})
                          .id();
    } else {
      spawned_strip = spawn_layout_strip(commands, std::move(built), parked, display->entity, false)
                          .remove<SelectedVirtualMarker>()
                          .insert(workspace::PreviousStripPosition{shown, first})
                          .id();
    }
    // A window in full screen goes back to the row it came from when it leaves: to this row now,
    // not to the one it replaced.
    if (replaced)
      commands.queue(
          [from = *replaced, to = spawned_strip](world::World& world) { repoint_full_screen_return(world, from, to); });
    ++spawned;
  }

  for (LiveStrip& live_strip : live_strips)
    if (live_strip.changed && !despawned.contains(live_strip.entity))
      commands.entity(live_strip.entity).insert(std::move(live_strip.strip));

  DROVIK_INFO(kRestoreLog, "Session restore applied: matched={}, strips={}, missing={}, ambiguous={}",
              planner.claimed().size(), spawned, planner.missing(), planner.ambiguous());
}

void tick_restore_grace(world::Res<world::VirtualTime> time, std::optional<world::ResMut<SessionRestore>> restore,
                        world::Commands commands) {
  if (!restore) return;
  world::Timer& grace = restore->get_mut().grace;
  grace.tick(time->delta());
  if (!grace.finished()) return;
  DROVIK_INFO(kRestoreLog, "Session restore grace period ended");
  commands.remove_resource<SessionRestore>();
  commands.remove_resource<state::DrovikState>();
}

}  // namespace drovik::ecs::restore
