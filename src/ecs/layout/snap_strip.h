#pragma once
// The marker of a strip that was just put in place without animation. The workspace module
// owns it (it spawns one, with a 0.5 s timeout, when it shows a row at once); it is declared
// here until that module exists, because window placement reads it.

#include "world/entity.h"

namespace drovik::ecs::workspace {

// On an entity of its own: while it exists, the named strip's windows are placed at once.
struct SnapStripMarker {
  world::Entity strip;
};

}  // namespace drovik::ecs::workspace
