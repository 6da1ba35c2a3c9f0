/*
 * Registers the row systems with the frame schedule and keeps the two row markers singular.
 * Commands are taken in PreUpdate, events and window moves in the Events set of Update, the
 * showing of rows in its Workspace set, and destroyed spaces and the flash in PostUpdate. The
 * systems and the observers meet only in the markers: ActiveWorkspaceMarker added to a strip runs
 * the first observer, whose SelectedVirtualMarker on the same strip leads to the second.
 */
#include "ecs/workspace/workspace.h"

#include <chrono>

#include "ecs/display/reconcile.h"
#include "ecs/focus/focus.h"
#include "ecs/frames/os_frames.h"
#include "ecs/layout/strip_origin.h"
#include "ecs/resources.h"
#include "ecs/sets.h"
#include "ecs/workspace/display_changes.h"
#include "ecs/workspace/systems.h"

namespace drovik::ecs::workspace {

void WorkspaceEventsPlugin::build(world::App& app) {
  using world::Schedule;
  using world::SystemConfigs;
  // The handlers of commands and OS events pass over a frame that brings them none.
  app.add_systems(Schedule::PreUpdate, world::systems(SystemConfigs(switch_virtual_workspace_bind),
                                                      SystemConfigs(move_virtual_workspace_bind))
                                           .only_on_input()
                                           .in_set(PreUpdateSet::Dispatch));
  // Runs on a timer instead of on input, so orphans are looked for in quiet frames too, and after
  // reconcile_displays, so that it starts from the displays as that system left them.
  app.add_systems(Schedule::PreUpdate, SystemConfigs(find_orphaned_workspaces)
                                           .after(display::reconcile_displays)
                                           .run_if(world::on_timer(std::chrono::seconds(1)))
                                           .in_set(PreUpdateSet::Dispatch));
  // Only three of these are chained: workspace_change_handler, fullscreen_exit_handler,
  // adopt_shown_full_screen_spaces. The others declare no order here, so none may count on another
  // having run earlier in the frame.
  app.add_systems(
      Schedule::Update,
      world::systems(SystemConfigs(renumber_virtual_indexes),
                     SystemConfigs(reap_empty_virtual_workspaces).run_if(world::Condition(reap_empty_workspaces)),
                     SystemConfigs(workspace_change_handler).only_on_input(),
                     SystemConfigs(fullscreen_exit_handler).only_on_input().after(workspace_change_handler),
                     SystemConfigs(adopt_shown_full_screen_spaces).only_on_input().after(fullscreen_exit_handler),
                     SystemConfigs(workspace_created_handler).only_on_input(),
                     SystemConfigs(read_full_screen_frames).only_on_input(), SystemConfigs(handle_virtual_window_moves),
                     SystemConfigs(detect_moved_windows).run_if(world::resource_absent<Initializing>()))
          .in_set(UpdateSet::Events));
  // After the OS frames of moved windows are read in.
  app.add_message<systems::AdoptedCorner>();
  // Held back while the Initializing resource exists, as detect_moved_windows is.
  app.add_systems(Schedule::Update, SystemConfigs(follow_reported_window_moves)
                                        .only_on_input()
                                        .after(systems::window_moved_update_frame)
                                        .run_if(world::resource_absent<Initializing>())
                                        .in_set(UpdateSet::Events));
  // The anchor of the Workspace set: the systems below run after it, directly or through
  // show_rows_of_other_displays. It has no run condition, so a marker added without any OS event
  // is still acted on.
  app.add_systems(Schedule::Update, SystemConfigs(show_active_workspace).in_set(UpdateSet::Workspace));
  app.add_systems(Schedule::Update,
                  SystemConfigs(switch_row_beside).after(show_active_workspace).in_set(UpdateSet::Workspace));
  app.add_systems(Schedule::Update, SystemConfigs(show_rows_of_other_displays)
                                        .only_on_input()
                                        .after(show_active_workspace)
                                        .in_set(UpdateSet::Workspace));
  // No order is declared between this and place_strip_origins; both only need the rows of the
  // other displays settled first.
  app.add_systems(
      Schedule::Update,
      SystemConfigs(stop_coasts_out_of_view).after(show_rows_of_other_displays).in_set(UpdateSet::Workspace));
  // After the rows were shown and parked, before the layout places their windows.
  app.add_systems(Schedule::Update,
                  SystemConfigs(layout::place_strip_origins).after(show_rows_of_other_displays).in_set(UpdateSet::Workspace));
  // Left to PostUpdate so that the Update systems of the frame run before the destroyed space is
  // dealt with.
  app.add_systems(Schedule::PostUpdate,
                  SystemConfigs(workspace_destroyed_handler).only_on_input().in_set(PostUpdateSet::Bookkeeping));
  app.add_systems(Schedule::PostUpdate, SystemConfigs(flash_workspace_on_activation)
                                            .run_if(world::Condition(workspace_or_display_activated))
                                            .in_set(PostUpdateSet::Ui));
  app.add_observer(cleanup_active_workspace_marker);
  app.add_observer(cleanup_selected_space_marker);
}

// The Has term reports the marker without filtering on it, so one pass meets both the new strip
// and the old holder. Add the marker only to an entity with a LayoutStrip: another target is not
// in the query, so every strip would lose the marker and none would be selected.
void cleanup_active_workspace_marker(world::Trigger<world::OnAdd<ActiveWorkspaceMarker>> trigger,
                                     world::Query<world::Entity, world::Has<ActiveWorkspaceMarker>,
                                                  world::With<layout::LayoutStrip>>
                                         strips,
                                     world::Commands commands) {
  const world::Entity activated = trigger.target();
  for (const auto& [entity, active] : strips) {
    if (entity == activated) {
      if (auto e = commands.get_entity(entity)) e->insert(SelectedVirtualMarker{});
    } else if (active) {
      // SelectedVirtualMarker stays here. If row A of space 3 is active and row B of space 5 is
      // activated, A loses only the active marker and remains the choice of space 3.
      if (auto e = commands.get_entity(entity)) e->remove<ActiveWorkspaceMarker>();
    }
  }
}

void cleanup_selected_space_marker(world::Trigger<world::OnAdd<SelectedVirtualMarker>> trigger,
                                   world::Query<world::Entity, world::Ref<layout::LayoutStrip>,
                                                world::Has<SelectedVirtualMarker>>
                                       strips,
                                   world::Commands commands) {
  const world::Entity selected = trigger.target();
  // The target's strip supplies the space id to compare with; a target without a strip ends the
  // observer with no marker removed.
  const auto item = strips.get(selected);
  if (!item) return;
  const std::uint64_t space = std::get<1>(*item)->id;
  for (const auto& [entity, strip, is_selected] : strips) {
    // The new holder shares the space id, so it must be skipped by entity or it would lose the
    // marker it just gained.
    if (entity == selected || !is_selected || strip->id != space) continue;
    if (auto e = commands.get_entity(entity)) e->remove<SelectedVirtualMarker>();
  }
}

}  // namespace drovik::ecs::workspace
