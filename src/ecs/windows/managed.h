#pragma once
// Windows leaving the strip layout (floating, minimised, hidden) and coming back to it, and the
// choice of the window that takes the focus when one leaves.

#include <cstdint>
#include <optional>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/windows.h"
#include "ecs/resources.h"
#include "events/event.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "world/world.h"

namespace drovik::ecs::triggers {

// Focuses, with raise, the window that should have the focus once `window` has left `strip`: the
// row below (else above) in a stack shown as tabs, otherwise the column whose visible window's
// centre is nearest the middle of [left_x, right_x] (the left one on a tie). Windows that are
// leaving too (unmanaged, or minimised by the OS before their own report came in) are passed
// over. Clears the focus-follows-mouse window so that the new focus is not taken for the
// pointer's. A window that keeps the focus is kept in view as the columns close up.
void give_away_focus(world::Entity window, const params::Windows& windows, const layout::LayoutStrip& strip,
                     std::int32_t left_x, std::int32_t right_x, world::ResMut<FocusFollowsMouse>& focus_follows_mouse,
                     world::Commands& commands);

// The frame moved by 32 px diagonally, then sideways, then up or down: the first of these shifts
// that lies inside `bounds`; the frame itself when none does.
manager::IRect offset_frame_within_bounds(const manager::IRect& frame, const manager::IRect& bounds);

// Minimise, restore, hide and unhide reports become insertions and removals of Unmanaged.
void dispatch_application_messages(world::MessageReader<events::Event> events,
                                   world::Query<world::Entity, world::Ref<manager::app::Application>,
                                                std::optional<world::Ref<world::Children>>>
                                       applications,
                                   params::Windows windows, world::Commands commands);

using LifecycleStrips = world::Query<world::Entity, world::Mut<layout::LayoutStrip>, world::Has<ActiveWorkspaceMarker>>;
using ActiveDisplays = world::Query<world::Ref<manager::display::Display>, std::optional<world::Ref<DockPosition>>,
                                    world::With<ActiveDisplayMarker>>;

// A window made floating leaves every strip and gets a frame inside the display: its grid cell
// when a rule gives one, else its own frame fitted into the usable area and moved by 32 px. A
// window floating on a row that is not shown, one floating by rule, and any window during
// start-up keep their frame.
void window_unmanaged_trigger(world::Trigger<world::OnAdd<Unmanaged>> trigger,
                              world::Query<world::Ref<manager::app::Application>> applications,
                              LifecycleStrips strips, ActiveDisplays displays,
                              std::optional<world::Res<Initializing>> initializing, params::WindowCtx ctx,
                              world::Commands commands);

// A minimised or hidden window leaves its strip, remembering its column and row. The focus moves
// on within the active strip only when the window, or for hiding a window of its application, has
// it; otherwise the focused window keeps it and is kept in view as the columns close up.
void window_minimized_trigger(world::Trigger<world::OnAdd<Unmanaged>> trigger, params::Windows windows,
                              LifecycleStrips strips,
                              world::Single<world::Ref<manager::display::Display>, world::With<ActiveDisplayMarker>>
                                  display,
                              params::GlobalState global, world::Commands commands);

// A window managed again goes back to the column and row it left, or to the column a rule
// names, or, in the active strip, in front of the first column whose centre lies right of its
// own. A row whose display went is on no screen, and a row of another space than the one the OS
// lists the window on now (its own went meanwhile) is the wrong one: the window joins instead the
// shown row of the space the OS lists it on, else the active strip.
using SingleActiveDisplay = world::Single<world::Ref<manager::display::Display>,
                                          std::optional<world::Ref<DockPosition>>, world::With<ActiveDisplayMarker>>;
using PlacedStrips = world::Query<world::Entity, world::Mut<layout::LayoutStrip>, world::Mut<Position>,
                                  world::Has<ActiveWorkspaceMarker>, world::Has<world::Parent>,
                                  world::Has<SelectedVirtualMarker>, world::Without<manager::windows::Window>>;
void window_managed_trigger(world::Trigger<world::OnRemove<Unmanaged>> trigger, SingleActiveDisplay display,
                            world::Query<world::Ref<manager::app::Application>> applications, PlacedStrips strips,
                            world::Query<world::Ref<PreviousManagedStrip>> previous,
                            std::optional<world::Res<Initializing>> initializing,
                            std::optional<world::Res<manager::WindowManager>> window_manager, params::WindowCtx ctx,
                            world::Commands commands);

}  // namespace drovik::ecs::triggers
