#pragma once
// Keeping the display entities in line with the OS after plugging, unplugging, moving,
// reconfiguring or waking displays. macOS reports such changes in bursts, sometimes before its
// list of displays and spaces has settled, so the list is read once a burst has been quiet for a
// moment (and once more a second later), and an incomplete list is read again a few times.

#include <chrono>
#include <cstdint>
#include <span>

#include "ecs/display/display_events.h"
#include "ecs/geometry.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/scroll/systems.h"
#include "ecs/timeout.h"
#include "world/system.h"

namespace drovik::ecs::display {

// How long a burst of display events must be quiet before the display list is read.
inline constexpr std::chrono::milliseconds kReconcileDelay{350};
// How long the rows of a vanished display wait for their space to come back.
inline constexpr std::chrono::seconds kOrphanTimeout{30};

using ReconcileStrips =
    world::Query<world::Entity, world::Ref<layout::LayoutStrip>, std::optional<world::Ref<world::Parent>>>;
using ReconcileDisplays = world::Query<world::Entity, world::Mut<manager::display::Display>>;

// From a burst of display or wake events until the display list is read, stops every sliding
// row, which comes to rest where it stands as a glide at its end does (scroll::glide_rests): a
// focus it left out of view is handed on by the stacking step. Once the burst has settled: despawns the display entities the OS no longer lists
// (orphaning their rows), spawns the new ones, refreshes the rest, attaches every space's rows to
// the display that shows it, orphans the rows of spaces no display lists, and queues the
// migration of windows that changed space or display.
using SlidingRows = world::Query<world::Entity, world::Ref<layout::LayoutStrip>, world::With<Scrolling>>;
void reconcile_displays(world::MessageReader<events::Event> events, ReconcileStrips strips, ReconcileDisplays displays,
                        SlidingRows sliding, scroll::FocusedWindows focused,
                        world::Res<manager::WindowManager> window_manager, world::Res<world::VirtualTime> time,
                        world::ResMut<DisplayReconcileState> state, world::Commands commands);

// Makes `display` (described by `record`) the parent of every row of the listed spaces (dropping
// an orphan's timeout), and gives a space without any row its row 0 at `origin`, except the
// full-screen space the display shows, whose row the space change makes.
void reparent_existing_workspaces(std::span<const std::uint64_t> spaces, const manager::display::Display& record,
                                  world::Entity display, IVec2 origin, const manager::WindowManagerApi& window_manager,
                                  const ReconcileStrips& strips, world::Commands& commands);

// The timeout of a row whose display went: on expiry the row's windows float and the row goes.
Timeout orphan_timeout(world::Entity strip, const layout::LayoutStrip& layout_strip, world::Commands& commands);

}  // namespace drovik::ecs::display
