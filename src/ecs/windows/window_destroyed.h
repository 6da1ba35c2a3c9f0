#pragma once
// Windows the OS reports closed leave the world; the focus moves on and the focus history
// forgets them.

#include "ecs/focus/focus.h"
#include "ecs/params/active_display.h"
#include "ecs/params/windows.h"
#include "events/event.h"
#include "manager/app/application.h"
#include "world/world.h"

namespace drovik::ecs::triggers {

// For each WindowDestroyed report: a window the world no longer holds is a duplicate (both
// sources report one closing window); a window-server report for a window that still answers
// only means it left the current space. Otherwise the window is no longer observed, the focus
// is handed on within the active strip, its focus-history slots are emptied and it is despawned
// (its strip lets go of it then).
void window_destroyed_trigger(world::MessageReader<events::Event> events, params::ActiveDisplay active,
                              world::Query<world::Ref<manager::app::Application>> applications,
                              params::GlobalState global, world::ResMut<focus::FocusHistory> history,
                              params::Windows windows, world::Commands commands);

}  // namespace drovik::ecs::triggers
