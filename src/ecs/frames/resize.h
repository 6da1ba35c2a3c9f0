#pragma once
// What an application made of a resize. When a resize starts, the horizontal point its window's
// centre is to keep is noted (ResizeAnchor). When it ends, the real size is read back: a window
// more than 1 px off takes its real size, a window that came out wider widens its column, and
// an anchored resize keeps its intent for a second (AwaitResize). When that second has passed
// and the column has stopped resizing, the column's real sizes are adopted, it gets one common
// width, and a refused resize lays the strip out again around the focused window's anchor.

#include <optional>

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "manager/windows/window.h"
#include "world/time.h"
#include "world/world.h"

namespace drovik::ecs::triggers {

// The windows whose real frames the verification and the settlement read and correct.
using ResizedWindows =
    world::Query<world::Mut<manager::windows::Window>, world::Ref<Position>, std::optional<world::Ref<RepositionMarker>>,
                 world::Mut<Bounds>, std::optional<world::Ref<ResizeAnchor>>, world::Has<FocusedMarker>>;

// On every insert of ResizeMarker; a resize already under way keeps its first anchor.
void record_resize_anchor(world::Trigger<world::OnInsert<ResizeMarker>> trigger,
                          world::Query<world::Ref<Position>, std::optional<world::Ref<RepositionMarker>>,
                                       world::Ref<Bounds>, std::optional<world::Ref<AwaitResize>>,
                                       world::Without<ResizeAnchor>>
                              windows,
                          world::Commands commands);

// Checks every resize that ended since the last run.
void window_resize_verifier(world::RemovedComponents<ResizeMarker> ended,
                            world::Query<world::Entity, world::With<ResizeMarker>> resizing,
                            world::Query<world::Entity> alive, ResizedWindows windows,
                            world::Query<world::Ref<layout::LayoutStrip>> strips, world::Commands commands);

// Takes up each AwaitResize whose second has passed.
void settle_refused_resize(world::Query<world::Entity, world::Ref<Position>, std::optional<world::Ref<RepositionMarker>>,
                                        world::Mut<AwaitResize>>
                               awaiting,
                           ResizedWindows windows, world::Query<world::Entity, world::With<ResizeMarker>> resizing,
                           world::Query<world::Ref<layout::LayoutStrip>> strips, world::Res<world::VirtualTime> time,
                           world::Commands commands);

}  // namespace drovik::ecs::triggers
