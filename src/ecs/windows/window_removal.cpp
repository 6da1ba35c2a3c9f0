/*
 * Searches the strips for the entity whose Window component is going and removes it there; an
 * entity in no strip, such as a floating window, changes nothing.
 */
#include "ecs/windows/window_removal.h"

#include "log/log.h"

namespace drovik::ecs::triggers {

namespace {
constexpr log::Target kWindowRemovalLog{"drovik::ecs::triggers"};
}  // namespace

void window_removal_trigger(world::Trigger<world::OnRemove<manager::windows::Window>> trigger,
                            world::Query<world::Mut<layout::LayoutStrip>> strips) {
  const world::Entity entity = trigger.target();
  for (auto [strip] : strips) {
    if (!strip->contains(entity)) continue;
    DROVIK_DEBUG(kWindowRemovalLog, "Removing despawned entity {} from strip {}", entity, strip->id);
    // Only the strip that holds the entity is opened for writing.
    strip.get_mut().remove(entity);
    return;
  }
}

}  // namespace drovik::ecs::triggers
