/*
 * Connects window lifecycle handling to the app: three observers are added one at a time, and five
 * systems that act on events join the Update schedule.
 */
#include "ecs/triggers/lifecycle.h"

#include "ecs/sets.h"
#include "ecs/triggers/system_events.h"
#include "ecs/windows/managed.h"
#include "ecs/windows/window_destroyed.h"

namespace drovik::ecs::triggers {

void register_lifecycle_triggers(world::App& app) {
  using world::SystemConfigs;
  app.add_observer(window_unmanaged_trigger);
  app.add_observer(window_managed_trigger);
  app.add_observer(window_minimized_trigger);
  // No chain() here, so this registration sets no order among the five; they share only the set
  // and the input condition.
  app.add_systems(world::Schedule::Update,
                  world::systems(SystemConfigs(dispatch_application_messages), SystemConfigs(window_destroyed_trigger),
                                 SystemConfigs(theme_change_trigger), SystemConfigs(mission_control_trigger),
                                 SystemConfigs(invalidate_window_title))
                      .only_on_input()  // each acts on its events alone
                      .in_set(UpdateSet::Events));
}

}  // namespace drovik::ecs::triggers
