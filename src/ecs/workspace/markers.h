#pragma once
// The components by which the rows of a space remember being parked and ask for moves; the
// layout reads them to tell parked and freshly shown rows apart, so they stand apart from the
// workspace systems.

#include <cstdint>
#include <optional>
#include <utility>

#include "ecs/geometry.h"
#include "types/commands.h"
#include "world/entity.h"

namespace drovik::ecs::workspace {

// On a parked row: where it stood (or was heading) when parked, and the window to focus when it
// is shown again. Its presence is what marks the row parked.
struct PreviousStripPosition {
  IVec2 position;
  std::optional<world::Entity> window;
};

// On an entity of its own, with a Timeout: while it exists, the named strip's windows are placed
// at once instead of animated.
struct SnapStripMarker {
  world::Entity strip;
};

// On a strip re-activated by session restore: that activation shows no row number.
struct RestoredActivation {};

// On a window: move it to row `row` of the current space, the focus following or staying.
struct VirtualMoveMarker {
  std::uint32_t row = 0;
  types::commands::MoveFocus focus = types::commands::MoveFocus::Follow;
};

// On a row shown on a display that is not the active one, asked by a vertical gesture made there:
// that display shows the row above (North) or below (South) instead, and the focus stays where it
// is, as when the OS switches the space of a display the user is not working on.
struct SwitchRowMarker {
  types::commands::Direction direction;
};

// The row a space shows while none of its rows is active: its selected row, else its lowest; of
// equal rows the first offered. Offer every candidate row, then read `row`.
template <class Row>
class SelectedElseLowest {
 public:
  void offer(bool selected, std::uint32_t virtual_index, Row candidate) {
    const std::pair<bool, std::uint32_t> key{!selected, virtual_index};
    if (row && !(key < key_)) return;
    key_ = key;
    row.emplace(std::move(candidate));
  }

  std::optional<Row> row;

 private:
  std::pair<bool, std::uint32_t> key_{};
};

}  // namespace drovik::ecs::workspace
