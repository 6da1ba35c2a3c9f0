#pragma once
// Where a window that just entered the world goes: its rules shape it (paddings, initial width,
// a floating window's grid cell), then it is inserted after the focused column of the active
// strip (or at the rule's index, or kept floating, or left to the session restore) and focused.

#include <optional>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/active_display.h"
#include "ecs/params/windows.h"
#include "ecs/resources.h"
#include "ecs/restore/saved.h"
#include "ecs/state/record.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::triggers {

// A new window's "complement_focused" width: 1 - r for the one focused window's ratio r when r
// is finite and in (0, 0.95); the full width otherwise.
double complement_width(std::optional<double> focused_ratio);

using AddedWindows = world::Query<world::Mut<manager::windows::Window>, world::Ref<world::Parent>, world::Mut<Position>,
                                  world::Mut<Bounds>, world::Mut<WidthRatio>, world::Added<manager::windows::Window>>;

// Paddings, frame and initial width of each window added since the last run; a floating one
// only gets its grid cell, and not during start-up.
void apply_window_defaults(AddedWindows added, world::Query<world::Ref<WidthRatio>, world::With<FocusedMarker>> focused,
                           world::Query<world::Ref<manager::app::Application>> applications,
                           params::ActiveDisplay active, world::Res<config::Config> config,
                           std::optional<world::Res<Initializing>> initializing);

// Each strip with whether it is the active one, its space's selected row, a full-screen space's
// strip, and its display.
using PlacementStrips = world::Query<world::Entity, world::Mut<layout::LayoutStrip>, world::Has<ActiveWorkspaceMarker>,
                                     world::Has<SelectedVirtualMarker>, world::Has<NativeFullscreenMarker>,
                                     std::optional<world::Ref<world::Parent>>>;

// Inserts each window added since the last run into a row of the space the OS lists it on (the
// active strip when that is its space's, else the space's selected row), or makes it floating,
// or leaves it to the session restore, then focuses it (or keeps the focus where it was).
void apply_window_positions(
    world::Query<world::Entity, world::Added<manager::windows::Window>> added, PlacementStrips strips,
    std::optional<world::Res<manager::WindowManager>> window_manager,
    world::Query<world::Entity, world::With<Scrolling>, world::With<ActiveWorkspaceMarker>> sliding,
    world::Query<world::Ref<manager::app::Application>> applications,
    std::optional<world::Res<Initializing>> initializing, std::optional<world::Res<restore::SessionRestore>> restoring,
    std::optional<world::Res<state::DrovikState>> saved, params::WindowCtx ctx, world::Commands commands);

// The chain in UpdateSet::Spawn, after the systems that make applications, before the end of
// start-up.
void register_placement_systems(world::App& app);

}  // namespace drovik::ecs::triggers
