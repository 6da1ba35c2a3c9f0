#pragma once
// The end of every frame: each window whose Position or Bounds changed is moved or resized on
// screen, the OS calls of all windows at once on the compute pool, and the frame goes on only
// when every call has returned. Windows under VerifyWindowPosition are read back and moved
// again, a few frames at most, until the OS reports them where the world wants them. A window of
// a native full-screen space is never moved or resized: the OS places it, and a frame sent to it
// would drag it out of its space.

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/active_display.h"
#include "ecs/params/row_display.h"
#include "manager/windows/window.h"
#include "world/world.h"

namespace drovik::ecs::systems {

// The strips of native full-screen spaces, whose windows no commit touches.
using FullScreenStrips = world::Query<world::Ref<layout::LayoutStrip>, world::With<NativeFullscreenMarker>>;

void commit_window_position(world::Query<world::Entity, world::Mut<manager::windows::Window>, world::Ref<Position>,
                                         world::Changed<Position>>
                                moved,
                            FullScreenStrips full_screen);

// Also sets each committed window's WidthRatio against the width of the display that holds its
// row (the active display's for a window of no row), before the OS is asked. Skipped (the changes
// wait) unless exactly one display and one strip are active.
void commit_window_size(params::ActiveDisplay active,
                        world::Query<world::Entity, world::Mut<manager::windows::Window>, world::Ref<Bounds>,
                                     world::Mut<WidthRatio>, world::Changed<Bounds>>
                            resized,
                        FullScreenStrips full_screen, params::RowStrips rows, params::RowDisplays displays);

// Never adopts the OS's corner: after the last attempt the world keeps its Position.
void verify_window_position(world::Query<world::Entity, world::Mut<manager::windows::Window>, world::Ref<Position>,
                                         world::Mut<VerifyWindowPosition>>
                                checked,
                            FullScreenStrips full_screen, world::Commands commands);

}  // namespace drovik::ecs::systems
