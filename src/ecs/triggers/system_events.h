#pragma once
// System-wide events that are not about one window's geometry: the appearance, Mission Control
// and window titles.

#include <optional>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/windows.h"
#include "ecs/resources.h"
#include "events/event.h"
#include "manager/window_manager.h"
#include "world/world.h"

namespace drovik::ecs::triggers {

// On a real switch between light and dark: records it, and focus::dim_every_window re-dims
// every window with the new appearance's brightness.
void theme_change_trigger(world::MessageReader<events::Event> events, std::optional<world::ResMut<SystemTheme>> theme);

// Follows Mission Control opening (strip scrolling stops) and closing (the active strip drops
// the windows the user dragged to another space meanwhile).
void mission_control_trigger(
    world::MessageReader<events::Event> events, params::Windows windows,
    world::Query<world::Entity, world::Mut<layout::LayoutStrip>, world::Has<ActiveWorkspaceMarker>,
                 std::optional<world::Ref<Scrolling>>>
        strips,
    world::ResMut<MissionControlActive> mission_control, world::Res<manager::WindowManager> window_manager,
    world::Commands commands);

// A changed title is dropped from the window's cache, so the next read asks the OS.
void invalidate_window_title(world::MessageReader<events::Event> events, params::Windows windows);

}  // namespace drovik::ecs::triggers
