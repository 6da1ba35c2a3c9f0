#include "ecs/workspace/workspace.h"

namespace drovik::ecs::workspace {

void WorkspaceEventsPlugin::build(world::App& app) {
  app.add_observer(cleanup_active_workspace_marker);
  app.add_observer(cleanup_selected_space_marker);
}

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
  const auto item = strips.get(selected);
  if (!item) return;
  const std::uint64_t space = std::get<1>(*item)->id;
  for (const auto& [entity, strip, is_selected] : strips) {
    if (entity == selected || !is_selected || strip->id != space) continue;
    if (auto e = commands.get_entity(entity)) e->remove<SelectedVirtualMarker>();
  }
}

}  // namespace drovik::ecs::workspace
