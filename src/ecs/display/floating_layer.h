#pragma once
// The floating windows of one native space, as a layer that can be brought to the front.

#include <cstdint>

namespace drovik::ecs::display {

// On an entity of its own, a child of the display; one per native space.
struct FloatingLayer {
  std::uint64_t space_id = 0;
  // The space's floating windows are brought to the front now.
  bool front = false;
};

}  // namespace drovik::ecs::display
