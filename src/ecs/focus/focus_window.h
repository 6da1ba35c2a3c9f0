#pragma once
// The focus request that focus_entity triggers. The focus module's observer asks the OS to
// focus the window; that module owns this event and completes it.

#include "world/entity.h"

namespace drovik::ecs::focus {

// Focus the window, and raise it too when `raise` is set. Targets the window.
struct FocusWindow {
  world::Entity entity;
  bool raise = false;
};

}  // namespace drovik::ecs::focus
