#pragma once
// Where a window of a strip goes on screen: its place in the strip plus the strip's origin,
// except that a window lying wholly beyond the left or right edge of the usable area is parked
// there as a sliver, and no window's top comes closer than kBottomGuard to the usable bottom.
// At a screen edge another display adjoins, nothing clips what runs past it: a window that would
// reach over that edge is parked inside it, on the bottom guard line.

#include <cstdint>
#include <optional>

#include "config/config.h"
#include "ecs/geometry.h"
#include "manager/types.h"

namespace drovik::ecs::layout {

using manager::IRect;

// The least distance between a window's top edge and the usable bottom of its display; parked
// rows end up on this line too.
inline constexpr std::int32_t kBottomGuard = 10;

// The options a placement run reads once.
struct PlacementOptions {
  // Points of a parked window left in view; at least 1.
  std::int32_t sliver_width = 5;
  // The share of the usable height a parked window keeps in view, in [0.1, 1.0].
  double sliver_height = 1.0;
  config::EdgePadding padding;
  // Long vertical moves (row switches) are animated rather than written at once.
  bool virtual_workspace_animations = false;
};

struct PlacementInput {
  // The usable area of the strip's display.
  IRect usable;
  // Where the strip is going: its animation target, else its position.
  IVec2 origin;
  // A swipe or its inertia moves the strip: the window follows it directly.
  bool scrolling = false;
  // The strip was just put in place without animation.
  bool snap = false;
  // The window sits in a stacked column.
  bool stacked = false;
  std::int32_t horizontal_padding = 0;
  IVec2 layout_position;
  // The pending size while a resize runs, else Bounds.
  IVec2 size;
  // A resize runs: the resize animation owns Bounds.
  bool resizing = false;
  // Position and Bounds as they are.
  IVec2 position;
  IVec2 bounds;
  // The display's left and right screen edges, where another display adjoins them.
  std::optional<std::int32_t> shared_left;
  std::optional<std::int32_t> shared_right;
};

struct Placement {
  enum class Move : std::uint8_t {
    // The window is where it belongs.
    Stay,
    // Position is written at once.
    Direct,
    // Position is animated toward `position`.
    Animated,
  };
  Move move = Move::Stay;
  IVec2 position;
  // New Bounds, only when they differ from the stored ones.
  std::optional<IVec2> bounds;
};

// Nothing when the usable area is too small to place anything (upside down).
std::optional<Placement> place_window(const PlacementInput& input, const PlacementOptions& options);

}  // namespace drovik::ecs::layout
