#pragma once
// The border and dim overlays around the focused window, and the flash messages: the world
// side that decides what the overlay windows show and when.

#include <optional>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/windows.h"
#include "ecs/resources.h"
#include "ecs/timeout.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "overlay/flash.h"
#include "overlay/overlay.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::systems {

// The window-rule and OS corner radius of the focused window, kept until the focus moves to
// another window or the configuration changes.
struct OverlayWindowConfigCache {
  bool valid = false;
  manager::WindowId window_id = 0;
  std::optional<double> rule_radius;
  std::optional<double> window_radius;
};

// The focused window's rectangle inside its paddings, top-left origin; never negative in size,
// whatever the paddings.
macos::cg::Rect focus_rectangle(const manager::IRect& frame, std::int32_t horizontal_padding,
                                std::int32_t vertical_padding);

// Whether the overlays may need to change since the condition last ran. Removals of Scrolling
// are read to the end on every run, so one counts once.
bool overlays_dirty(
    std::optional<world::Res<config::Config>> config, std::optional<world::Res<SystemTheme>> theme,
    std::optional<world::Res<MissionControlActive>> mission_control,
    world::RemovedComponents<Scrolling> scrolling_removed,
    world::Query<world::Entity, world::Changed<layout::LayoutStrip>, world::With<ActiveWorkspaceMarker>> strip_changed,
    world::Query<world::Entity, world::Added<Scrolling>, world::With<ActiveWorkspaceMarker>> strip_scrolls,
    world::Query<world::Entity, world::Added<FocusedMarker>> focus_gained,
    world::Query<world::Entity, world::Added<ActiveWorkspaceMarker>> row_switch,
    world::Query<world::Entity, world::Changed<Position>, world::With<FocusedMarker>> focused_moved,
    world::Query<world::Entity, world::Changed<Bounds>, world::With<FocusedMarker>> focused_resized);

void update_overlays(
    world::Query<world::Ref<layout::LayoutStrip>, world::Has<Scrolling>, world::With<ActiveWorkspaceMarker>> active,
    params::Windows windows, world::Query<world::Ref<manager::app::Application>> applications,
    std::optional<world::MainResMut<overlay::OverlayManager>> manager, world::Res<MissionControlActive> mission_control,
    world::Res<config::Config> config, std::optional<world::Res<SystemTheme>> theme,
    world::Local<OverlayWindowConfigCache> cache, world::Res<manager::WindowManager> window_manager);

// Shows the flash message with the most time left (others are despawned at once), fading with
// its timer, at the top right of the active display; releases the window when none is left.
void update_flash_messages(
    world::Query<world::Entity, world::Ref<FlashMessage>, world::Ref<Timeout>> messages,
    world::Query<world::Ref<manager::display::Display>, world::With<ActiveDisplayMarker>> active_display,
    std::optional<world::MainResMut<overlay::FlashMessageManager>> manager, world::Commands commands);

// Both systems in PostUpdate's Ui set, the flash after the row number's flash is requested.
void register_overlay_systems(world::App& app);

// Set-up: the two main-thread managers.
void insert_overlay_managers(world::World& world);

}  // namespace drovik::ecs::systems
