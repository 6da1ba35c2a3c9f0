#include "ecs/layout/systems.h"

namespace drovik::ecs::layout {

// Filled in with the reshuffle and ensure-visible rules; until then the requests wait.
void reshuffle_layout_strip() {}

void ensure_visible_in_strip() {}

}  // namespace drovik::ecs::layout
