#pragma once
// Following the focus the OS reports and the front application switching, and publishing the
// focused window's pass-through keys to the input tap. No OS focus call is made here: the OS
// already focused the window.

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/focus/focus.h"
#include "ecs/focus/on_its_way.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/stacking.h"
#include "ecs/params/row_display.h"
#include "ecs/params/windows.h"
#include "ecs/workspace/workspace.h"
#include "events/event.h"
#include "manager/app/application.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"
#include "world/time.h"
#include "world/world.h"

namespace drovik::ecs::triggers {

// Replaces the tap's pass-through list by the keys of the rules that match the window (an empty
// list too).
void update_passthrough(const manager::windows::WindowApi& window, const manager::app::ApplicationApi& application,
                        const config::Config& config);

// Each row, whether it is the active one, and its display.
using FocusStrips = world::Query<world::Entity, world::Mut<layout::LayoutStrip>, world::Has<ActiveWorkspaceMarker>,
                                 std::optional<world::Ref<world::Parent>>>;

// Moves FocusedMarker to the window of the frame's last WindowFocused report (or to the window
// its application says is focused instead), records it in the focus history, brings a tab to
// the front of its group and activates the row that holds it (not one whose display went, nor
// one of a space its display does not show: that row becomes its space's selected one). A
// report that only confirms the focus a row switch asked for, once a later switch has shown
// another row, changes nothing. Reports for windows not known yet are parked for 2 s as
// StrayFocusEvent. A window under focus verification that its application
// names focused has taken the focus: its verification ends, so that a window the user or the
// application focuses later is not taken for a refusal. The late landing of a focus the daemon
// asked for and the user has overtaken since (focus::FocusOnItsWay) is not followed: the window
// the user chose is focused again, where it is.
void window_focused_trigger(world::MessageReader<events::Event> events,
                            world::Query<world::Ref<manager::app::Application>> applications, FocusStrips strips,
                            world::Query<world::Entity, world::Ref<workspace::RestoreFocusMarker>> restoring,
                            world::Query<world::Entity, world::With<VerifyFocus>> verifying,
                            world::ResMut<focus::FocusHistory> history, params::GlobalState global,
                            params::WindowCtx ctx, params::RowDisplays displays,
                            std::optional<world::Res<manager::WindowManager>> window_manager,
                            std::optional<world::ResMut<focus::FocusOnItsWay>> on_its_way,
                            world::Res<world::VirtualTime> time, world::Commands commands);

// Turns a front-process switch into the WindowFocused report of the window that application has
// focused; when it cannot tell yet, RetryFrontSwitch asks again every frame for up to 2 s. The
// pointer over another window than that one says the focus is not the pointer's, unless the
// shown row slides under a swipe: then the row moved the windows, not the pointer.
void front_switched_trigger(
    world::MessageReader<events::Event> events,
    world::Query<world::Entity, world::Ref<BProcess>, std::optional<world::Ref<world::Children>>> processes,
    world::Query<world::Ref<manager::app::Application>> applications, world::Res<manager::WindowManager> window_manager,
    world::Query<world::Entity, world::With<Scrolling>, world::With<ActiveWorkspaceMarker>> gliding,
    params::GlobalState global, world::Commands commands);

}  // namespace drovik::ecs::triggers
