#pragma once
// The layout stage of every frame (Update, UpdateSet::Layout), six systems in a fixed chain:
// the geometry of changed strips, the two scroll requests (reshuffle and ensure-visible), and
// the placement of windows on screen. Each writes a value only when it differs, so a layout
// that has settled re-triggers nothing.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ecs/components.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/stacking.h"
#include "ecs/params/windows.h"
#include "ecs/workspace/markers.h"
#include "manager/display/display.h"
#include "manager/windows/window.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::config {
class Config;
}

namespace drovik::ecs::layout {

// Adds the six systems to UpdateSet::Layout, chained, without a run condition.
struct LayoutEventsPlugin final : world::Plugin {
  void build(world::App& app) override;
};

// Marks changed every strip holding a window whose Bounds or ResizeMarker changed, and every
// strip once the configuration changed, so that the next system lays it out again.
void layout_sizes_changed(
    world::Query<world::Entity, world::With<manager::windows::Window>, world::Changed<Bounds>> resized,
    world::Query<world::Entity, world::With<manager::windows::Window>, world::Changed<ResizeMarker>> resizing,
    world::Query<world::Mut<LayoutStrip>> strips, world::Res<config::Config> config);

// Where a window of a re-laid strip goes: its rectangle in the strip and the origin its strip is
// headed for.
struct StripPlace {
  world::Entity window;
  IRect rect;
  IVec2 origin;
};

// Lays out every changed strip that has a display: LayoutPosition and (unless a resize runs)
// Bounds of each of its live windows. A window whose layout position stays what it was but that
// is not headed for its place (one that has just joined the strip) is marked for placement.
void layout_strip_changed(
    world::Query<world::Ref<LayoutStrip>, world::Ref<world::Parent>, world::Ref<Position>,
                 std::optional<world::Ref<RepositionMarker>>, world::Changed<LayoutStrip>>
        strips,
    world::Query<world::Mut<LayoutPosition>, world::Mut<Bounds>, std::optional<world::Ref<ResizeMarker>>,
                 world::Ref<Position>, std::optional<world::Ref<RepositionMarker>>,
                 world::With<manager::windows::Window>, world::Without<LayoutStrip>>
        windows,
    world::Query<world::Ref<manager::display::Display>, std::optional<world::Ref<DockPosition>>> displays,
    world::Res<config::Config> config, world::Local<std::vector<StripPlace>> scratch);

// Scroll requests: bring a window into view around which the strip is reshuffled, and the
// smallest scroll that shows a window (see ecs/layout/scroll_into_view.h).
using ScrollStrips = world::Query<world::Entity, world::Ref<LayoutStrip>, world::Ref<Position>,
                                  std::optional<world::Ref<RepositionMarker>>, std::optional<world::Ref<world::Parent>>,
                                  std::optional<world::Ref<ManualStripOffset>>,
                                  std::optional<world::Ref<ActiveWorkspaceMarker>>,
                                  world::Has<workspace::PreviousStripPosition>>;
// Strips moving under a swipe or coasting after it. A request that scrolls a coasting strip
// stops the coast, which would carry the strip past where the request puts it; a strip under the
// fingers stays the user's.
using SwipedStrips = world::Query<world::Ref<Scrolling>, world::With<LayoutStrip>>;
void reshuffle_layout_strip(
    world::Query<world::Entity, world::Ref<ReshuffleAroundMarker>, world::With<LayoutPosition>> requests,
    ScrollStrips strips, world::Query<world::Ref<ResizeAnchor>> anchors,
    world::Query<world::Ref<manager::display::Display>, std::optional<world::Ref<DockPosition>>> displays,
    params::Windows windows, world::Res<config::Config> config, SwipedStrips swiped, world::Commands commands);
void ensure_visible_in_strip(
    world::Query<world::Entity, world::Ref<EnsureVisibleMarker>, world::With<LayoutPosition>> requests,
    ScrollStrips strips, world::Query<world::Mut<Position>, world::With<LayoutStrip>> positions,
    world::Query<world::Ref<manager::display::Display>, std::optional<world::Ref<DockPosition>>> displays,
    params::Windows windows, world::Res<config::Config> config, SwipedStrips swiped, world::Commands commands);

// A strip that moved or got a new target has all its windows placed again.
void position_layout_strips(world::Query<world::Ref<LayoutStrip>, world::Changed<Position>> moved,
                            world::Query<world::Ref<LayoutStrip>, world::Changed<RepositionMarker>> retargeted,
                            world::Query<world::Mut<LayoutPosition>> windows);

// Puts every window whose LayoutPosition changed on screen (see ecs/layout/placement.h), written
// at once or animated, and marks those that wait. A window the hand holds (MouseHeldMarker) stays
// where the hand has it until the release.
// What position_layout_windows keeps between runs, so that a pass over a long strip allocates
// nothing.
struct PlaceWindowsScratch {
  struct Strip {
    IVec2 origin;
    world::Entity display;
    bool scrolling = false;
    bool snap = false;
    bool parked = false;
    // Worked out for the first window that needs it, with the display's bounds and where its
    // parked rows wait.
    std::optional<std::optional<IRect>> usable;
    IRect bounds;
    std::optional<IRect> parking_area;
  };
  // A window's strip, by the window's entity index; valid in the pass that wrote it.
  struct Slot {
    world::Entity window;
    std::uint64_t pass = 0;
    std::uint32_t strip = 0;
    bool stacked = false;
  };
  std::vector<Strip> strips;
  std::vector<Slot> slots;
  // The bounds of every display.
  std::vector<IRect> displays;
  std::uint64_t pass = 0;
};

void position_layout_windows(
    world::Query<world::Entity, world::Ref<manager::windows::Window>, world::Ref<LayoutPosition>, world::Mut<Position>,
                 world::Mut<Bounds>, std::optional<world::Ref<ResizeMarker>>,
                 std::optional<world::Mut<RepositionMarker>>, world::Has<WaitingMarker>, world::Without<LayoutStrip>,
                 world::Changed<LayoutPosition>>
        windows,
    world::Query<world::Entity, world::Ref<LayoutStrip>, world::Ref<Position>,
                 std::optional<world::Ref<RepositionMarker>>, world::Has<Scrolling>,
                 world::Has<workspace::PreviousStripPosition>, world::Ref<world::Parent>>
        strips,
    world::Query<world::Ref<manager::display::Display>, std::optional<world::Ref<DockPosition>>> displays,
    world::Query<world::Ref<workspace::SnapStripMarker>> snapped, world::Query<world::Ref<MouseHeldMarker>> held,
    world::Res<config::Config> config, world::Commands commands, world::Local<PlaceWindowsScratch> scratch);

}  // namespace drovik::ecs::layout
