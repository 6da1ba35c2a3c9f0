#pragma once
// The world's recurring intentions as deferred commands (SpawnCommandsExt): systems never move,
// resize, focus or scroll a window themselves; they queue one of these, and the layout,
// animation, focus and overlay systems act on the components and events it leaves.
//
// An operation on an entity queues nothing when the entity is not live at the call; an insert
// it queued is dropped silently if the entity is gone when the commands are applied. Every
// insert replaces a component of the same type the entity already has.

#include <string>
#include <vector>

#include "ecs/geometry.h"
#include "ecs/layout/layout_strip.h"
#include "manager/windows/window.h"
#include "world/world.h"

namespace drovik::ecs {

// Animate the entity's Position toward `origin`.
void reposition_entity(world::Commands& commands, world::Entity entity, IVec2 origin);

// Animate the entity's Bounds toward `size`; a width or height below 1 queues nothing.
void resize_entity(world::Commands& commands, world::Entity entity, IVec2 size);

// Re-arrange and scroll the window's strip around it.
void reshuffle_around(world::Commands& commands, world::Entity entity);

// The same, around the strip's focused window when the strip holds one (looked at when the
// commands are applied): a window that joins or leaves a row by itself, or settles there later,
// does not push the focus out of view.
void reshuffle_keeping_focus(world::Commands& commands, world::Entity entity);

// The same for the row a window left, around the neighbour of the gap it left there; dropped when
// the neighbour has left that row too by the time it is looked at (several windows of a display
// that went, say): the neighbour's own leaving asked for what the row needs, and the row it
// joined takes it in as `reshuffle_taking_in` does.
void reshuffle_row_left(world::Commands& commands, world::Entity neighbour, world::Entity row);

// The same for a window taken in at the end of a row: a focus of that row the row does not show
// whole (the user's swipe took it out of view) is not brought back, and the row keeps its place.
void reshuffle_taking_in(world::Commands& commands, world::Entity entity);

// Scroll the window's strip just far enough to show it, animated.
void ensure_visible(world::Commands& commands, world::Entity entity);

// The same, at once when `snap` is set.
void ensure_visible_snap(world::Commands& commands, world::Entity entity, bool snap);

// Lays the windows out again where their strips put them, also when their place within the
// strip is the one they had: a window that changed rows keeps its column offset but not its
// strip's origin.
void place_again(world::Commands& commands, std::vector<world::Entity> windows);

// Marks the window focused, then triggers the focus request, so that the observers of the
// marker run before the one that asks the OS.
void focus_entity(world::Commands& commands, world::Entity entity, bool raise);

// Shows `message` on screen for `duration` seconds, from an entity of its own despawned by its
// timeout. A negative or NaN duration counts as 0; an infinite one drops the message with a
// warning.
void flash_message(world::Commands& commands, std::string message, float duration);

// Spawns a workspace strip at `origin` as a child of its display. Active, it also takes
// ActiveWorkspaceMarker (the workspace observers then select its row); inactive, the first row
// of a space takes SelectedVirtualMarker and a later row nothing.
world::EntityCommands spawn_layout_strip(world::Commands& commands, layout::LayoutStrip layout_strip, IVec2 origin,
                                         world::Entity display_entity, bool active);

// Spawns a window with the components every window carries: Position and Bounds of `frame`,
// its width as `width_ratio` of its display's, and a LayoutPosition for the layout to fill in.
// The caller sets the parent (its application).
world::EntityCommands spawn_window(world::Commands& commands, manager::windows::Window window, manager::IRect frame,
                                   double width_ratio);

}  // namespace drovik::ecs
