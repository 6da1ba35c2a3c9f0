#pragma once
// Where a window of a strip goes on screen: its place in the strip plus the strip's origin,
// except that a window lying wholly beyond the left or right edge of the usable area, and every
// window of a parked row, waits (is parked), and no window in view has its top closer than
// kBottomGuard to the usable bottom. The OS draws a window on the display that holds the larger
// part of it, and files it in the space that display shows: a window that straddles an edge
// another display adjoins keeps its place while most of it is on its own display, and waits once
// it is not. A waiting window goes where no part of it lies on another display, whichever sides
// of its display others adjoin: a parked row at a free bottom corner, else (a display below) along
// a free side edge at the row's height; a window out of view at the edge it went past, else the
// opposite one; failing those (neighbours on both sides) hanging in the bottom padding below the
// bottom edge. A display with neighbours on both sides and below has no such place, and none off
// it that keeps most of the window on it (the OS keeps a window's top below the menu bar): there
// the window waits on the display, behind the shown row, where the row covers it most; what the
// row leaves empty shows it. Wherever windows wait, the stacking step (ecs/layout/stacking.h)
// keeps them behind the shown windows they meet.

#include <cstdint>
#include <optional>
#include <span>

#include "config/config.h"
#include "ecs/geometry.h"
#include "ecs/layout/display_bounds.h"
#include "manager/types.h"

namespace drovik::ecs::layout {

using manager::IRect;

// The least distance between the top edge of a window in view and the usable bottom of its
// display; parked rows waiting at a bottom corner end up on this line too, and a window hanging
// below the display shows no more than this.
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
  // The strip is a parked row: all of it waits, at a free bottom corner of its display, else
  // along a free side edge (a display below), else hanging below the bottom edge (neighbours on
  // both sides), else (neighbours on both sides and below) on the display behind the shown row.
  bool parked_row = false;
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
  // The usable area as it would be without the Dock when the Dock is at the display's left or
  // right side: a parked row waits at its edge, where the Dock covers it. None: `usable`.
  std::optional<IRect> parking_area;
  // The bounds of the strip's display, and of every display.
  IRect display;
  std::span<const IRect> displays;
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
  // The window waits: its row is parked, or it is out of view.
  bool waiting = false;
};

// The windows of a display's parked rows wait past its left edge (the bottom-left corner, or along
// that edge) rather than past its right one.
bool parks_at_left(const IRect& usable, const IRect& display, std::span<const IRect> displays);

// Nothing when the usable area is too small to place anything (upside down).
std::optional<Placement> place_window(const PlacementInput& input, const PlacementOptions& options);

}  // namespace drovik::ecs::layout
