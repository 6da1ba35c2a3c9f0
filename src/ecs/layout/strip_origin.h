#pragma once
// Where a row's strip stands: its origin at the top of its display's usable area (edge padding,
// menu bar or notch, Dock), and its first column at the usable area's left edge until it is
// scrolled. Rows are created at their display's corner below the menu bar, before the Dock, the
// notch or the configuration are known; they are placed here once their display is, and placed
// again whenever the configuration or the display moves the usable area, parked rows by the
// position they return to.

#include <optional>

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/workspace/markers.h"
#include "manager/display/display.h"
#include "manager/windows/window.h"
#include "world/world.h"

namespace drovik::config {
class Config;
}

namespace drovik::ecs::layout {

// On a strip: the usable area it was last laid out in, and its display's corner below the menu
// bar at that time (display changes move strips by that corner). Any change of the area, on any
// side, lays the strip out again: a Dock that appears or grows at the bottom or on the right
// leaves the corner where it was but not the windows' heights and parking places.
struct StripHome {
  IRect usable;
  IVec2 corner;
  friend bool operator==(const StripHome&, const StripHome&) = default;
};

// Where `at` belongs now that the strip's home is `now`, having been `before` (nothing for a
// strip not placed yet). A point at the display's corner below the menu bar, where rows are
// created, goes to the top of the usable area (to its left edge too when it stood at the
// display's left edge); a point at the top of the area stays at its top; otherwise a point keeps
// its place within the area as the area's insets change.
IVec2 placed_origin(IVec2 at, const StripHome& now, const std::optional<StripHome>& before);

using OriginStrips =
    world::Query<world::Entity, world::Mut<LayoutStrip>, world::Mut<Position>, world::Ref<world::Parent>,
                 std::optional<world::Ref<StripHome>>, std::optional<world::Mut<workspace::PreviousStripPosition>>,
                 std::optional<world::Mut<RepositionMarker>>, world::Has<Scrolling>, world::Has<NativeFullscreenMarker>,
                 world::Without<manager::windows::Window>>;

using FocusedLayout = world::Query<world::Entity, std::optional<world::Ref<LayoutPosition>>,
                                   std::optional<world::Ref<Bounds>>, world::With<FocusedMarker>>;

using WindowLayouts = world::Query<world::Ref<LayoutPosition>, world::Ref<Bounds>>;

// Places the strips not placed yet and those whose display's usable area changed (see above).
// A strip being swiped waits for the swipe to end; a native full-screen strip is left alone.
// When the area of a shown row changes so that its focused window, shown whole before, no longer
// shows whole, the window is scrolled back into view at once: a Dock that comes up on the right
// must not cover it. One the user's swipe left cut at an edge with half or more of it showing,
// that now shows less than half (its display made smaller), would leave the keyboard on a sliver:
// the row stays where the user slid it and its focus passes on as where a glide comes to rest
// (GlideRest), or, where the row shows no other window whole, comes back into view.
void place_strip_origins(
    OriginStrips strips,
    world::Query<world::Ref<manager::display::Display>, std::optional<world::Ref<DockPosition>>> displays,
    FocusedLayout focused, WindowLayouts laid_out, world::Res<config::Config> config, world::Commands commands);

}  // namespace drovik::ecs::layout
