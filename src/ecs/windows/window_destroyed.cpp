/*
 * Turns close reports into despawns. A report is matched by window id to an entity, dropped if it
 * is a duplicate or a mere space change, and otherwise worked off in turn: observation, focus,
 * focus history, entity. The despawn is only queued through the commands, and
 * window_removal_trigger takes the entity out of its strip once the Window component goes.
 */
#include "ecs/windows/window_destroyed.h"

#include <unordered_set>

#include "ecs/windows/managed.h"
#include "log/log.h"

namespace drovik::ecs::triggers {

namespace {
constexpr log::Target kWindowDestroyedLog{"drovik::ecs::triggers"};
}  // namespace

void window_destroyed_trigger(world::MessageReader<events::Event> events, params::ActiveDisplay active,
                              world::Query<world::Ref<manager::app::Application>> applications,
                              params::GlobalState global, world::ResMut<focus::FocusHistory> history,
                              params::Windows windows, world::Commands commands) {
  // Entities already queued for despawn in this run: a second report of one of them in the same
  // frame is a duplicate too.
  std::unordered_set<world::Entity> despawning;
  const manager::IRect& bounds = active.display.display->bounds;
  for (const events::Event& event : events) {
    const auto* destroyed = event.get_if<events::Event::WindowDestroyed>();
    if (!destroyed) continue;
    const manager::WindowId id = destroyed->window_id;
    const std::optional<params::WindowEntry> found = windows.find_parent(id);
    if (!found || despawning.contains(found->entity)) {
      DROVIK_DEBUG(kWindowDestroyedLog, "Duplicate event: window {} already destroyed.", id);
      continue;
    }
    // Only a space notification is checked against is_alive(); a report from another source
    // removes the window without asking.
    if (destroyed->source == events::DestroySource::SpaceNotification && found->window->is_alive()) {
      DROVIK_DEBUG(kWindowDestroyedLog, "Window {} still present, this was SLS workspace change.", id);
      continue;
    }
    const auto application = applications.get(found->parent);
    if (!application) {
      DROVIK_ERROR(kWindowDestroyedLog, "Window {} has no parent!", id);
      continue;
    }
    std::get<0>(*application).get()->unobserve_window(found->window);
    // The next window is picked from the strip while this one still has its place there. The whole
    // display width counts, so bounds from 0 to 1920 favour the column nearest 960.
    give_away_focus(found->entity, windows, *active.strip.layout, bounds.min.x, bounds.max.x,
                    global.focus_follows_mouse_id, commands);
    // Both slots of every space are checked, since an entry left behind would name a despawned
    // entity.
    for (auto& [space, memory] : history.get_mut().spaces) {
      if (memory.managed == found->entity) memory.managed.reset();
      if (memory.floating == found->entity) memory.floating.reset();
    }
    despawning.insert(found->entity);
    if (auto e = commands.get_entity(found->entity)) e->despawn();
  }
}

}  // namespace drovik::ecs::triggers
