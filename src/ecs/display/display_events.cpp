/*
 * Keeps each display's notch, menu bar, Dock and active marker in step with the system. Two
 * handlers drain the frame's events: a display change marks the active display and announces a
 * space change, while a Dock change requests a fresh reading of every display. An observer does
 * that reading from the matching screen and the configuration. Another observer reacts to a newly
 * added active marker by taking it off the other displays.
 */
#include "ecs/display/display_events.h"

#include <algorithm>

#include "ecs/display/reconcile.h"
#include "ecs/sets.h"
#include "log/log.h"
#include "macos/appkit.h"
#include "util/debug.h"
#include "util/numbers.h"

namespace drovik::ecs::display {

namespace {

inline constexpr log::Target kDisplayEventsLog{"drovik::ecs::display"};

using manager::display::Display;

// The screen whose "NSScreenNumber" is the display's id.
std::optional<macos::appkit::Screen> screen_of(manager::DisplayId id) {
  // The loop variable is a mutable reference so that the matching screen can be moved out.
  for (macos::appkit::Screen& screen : macos::appkit::screens()) {
    const macos::cf::Value* number = screen.device_description.find("NSScreenNumber");
    if (!number) continue;
    const std::optional<std::int64_t> value = number->as_int64();
    if (!value) continue;
    // The id is widened rather than the value narrowed, so an out-of-range number cannot match by
    // truncation.
    if (*value == std::int64_t{id}) return std::move(screen);
  }
  return std::nullopt;
}

}  // namespace

void DisplayEventsPlugin::build(world::App& app) {
  // State that is already present is kept, not reset.
  app.world().insert_resource_if_absent(DisplayReconcileState{});
  // The two handlers run only when they have input; reconcile_displays is added without that
  // condition.
  app.add_systems(world::Schedule::PreUpdate,
                  world::systems(world::SystemConfigs(display_change_handler).only_on_input(),
                                 world::SystemConfigs(dock_change_handler).only_on_input(),
                                 world::SystemConfigs(reconcile_displays))
                      .in_set(PreUpdateSet::Dispatch));
  app.add_observer(read_display_properties_trigger);
  app.add_observer(cleanup_active_display_marker);
}

// Infers the Dock from the space missing between the display's bounds and its visible frame. With
// bounds (0, 0) to (1440, 900) and a top inset of 25, a visible left of 70 gives Left(70), a left
// of 0 with width 1370 gives Right(70), and full width with height 805 gives Bottom(70).
DockPosition dock_from_visible_frame(const manager::IRect& bounds, std::int32_t top_inset, std::int32_t visible_left,
                                     std::int32_t visible_width, std::int32_t visible_height) {
  // Worked out in 64 bits, so that extreme coordinates cannot overflow the subtraction. The left
  // side must be tested before the width, since a Dock on the left narrows the visible width too.
  const std::int64_t left = std::int64_t{visible_left} - bounds.min.x;
  if (left > 0) return DockPosition::left(util::saturating_round<std::int32_t>(static_cast<double>(left)));
  const std::int64_t width = std::int64_t{bounds.max.x} - bounds.min.x;
  if (visible_width < width) {
    const std::int64_t right = std::int64_t{bounds.max.x} - (std::int64_t{visible_left} + visible_width);
    return DockPosition::right(util::saturating_round<std::int32_t>(static_cast<double>(right)));
  }
  // The height left under the top inset, 875 in the example above. The inset must be taken off
  // first, or the menu bar would count as part of a Dock at the bottom.
  const std::int64_t below = std::int64_t{bounds.max.y} - bounds.min.y - top_inset;
  if (visible_height < below)
    return DockPosition::bottom(util::saturating_round<std::int32_t>(static_cast<double>(below - visible_height)));
  return DockPosition::hidden();
}

void read_display_properties_trigger(world::Trigger<ReadDisplayProperties> trigger,
                                     world::Query<world::Mut<Display>> displays,
                                     std::optional<world::MainRes<platform::PlatformCallbacks>> platform,
                                     std::optional<world::Res<config::Config>> config, world::Commands commands) {
  if (!platform) return;
  const world::Entity entity = trigger.event().entity;
  const auto item = displays.get(entity);
  if (!item) return;
  const world::Mut<Display>& display = std::get<0>(*item);
  const manager::DisplayId id = display->id;
  // If no screen matches, the notch height and DockPosition keep their last values, and the
  // configured menu bar height is still applied below.
  if (const auto screen = screen_of(id)) {
    DROVIK_DEBUG(kDisplayEventsLog, "notch on display {}: {}", id, util::debug_string(screen->safe_area_insets));
    display.get_mut().notch_height = util::saturating_round<std::int32_t>(screen->safe_area_insets.top);
    // The notch and the menu bar share the top edge, so the larger counts, not their sum: a notch
    // of 38 over a bar of 24 gives 38. An override replaces the measured bar height even when it
    // is smaller.
    const std::int32_t top_inset =
        std::max(display->notch_height, display->menubar_height_override.value_or(display->menubar_height));
    const macos::cg::Rect& visible = screen->visible_frame;
    const DockPosition dock = dock_from_visible_frame(display->bounds, top_inset,
                                                      util::saturating_round<std::int32_t>(visible.origin.x),
                                                      util::saturating_round<std::int32_t>(visible.size.width),
                                                      util::saturating_round<std::int32_t>(visible.size.height));
    DROVIK_DEBUG(kDisplayEventsLog, "dock on display {}: {}", id, util::debug_string(dock));
    commands.entity(entity).insert(DockPosition(dock));
  }
  // A configuration that sets no height clears an earlier override; with no configuration at all
  // the override stays as it was.
  if (config) {
    const std::optional<std::uint16_t> height = (*config)->menubar_height();
    display.get_mut().menubar_height_override =
        height ? std::optional<std::int32_t>(std::int32_t{*height}) : std::nullopt;
  }
}

void display_change_handler(world::MessageReader<events::Event> events,
                            world::Query<world::Entity, world::With<manager::windows::Window>> windows,
                            world::Query<world::Entity, world::Ref<Display>, world::Has<ActiveDisplayMarker>> displays,
                            world::Res<manager::WindowManager> window_manager, world::Commands commands) {
  // All unread events are drained, so several display changes read in one run cause a single pass.
  bool changed = false;
  while (const events::Event* event = events.next()) changed = changed || event->get_if<events::Event::DisplayChanged>();
  if (!changed) return;
  DROVIK_DEBUG(kDisplayEventsLog, "display_change_handler");
  // Queued before the active display is asked for, so the windows' sizes are rechecked even if
  // that query fails.
  for (const auto& [window] : windows) commands.entity(window).insert(VerifyWindowSize{});
  const Result<manager::DisplayId> active = (**window_manager).active_display_id();
  if (!active) {
    DROVIK_ERROR(kDisplayEventsLog, "Unable to get active display id!");
    return;
  }
  // A display already marked is skipped. The old marker is not removed here;
  // cleanup_active_display_marker does that once the new one is added.
  for (const auto& [entity, display, marked] : displays) {
    if (display->id != *active || marked) continue;
    DROVIK_DEBUG(kDisplayEventsLog, "Display id {} is active", *active);
    commands.entity(entity).insert(ActiveDisplayMarker{});
  }
  // Sent even when no marker moved, but not after the failed query above.
  commands.trigger(SendMessageTrigger{events::Event(events::Event::SpaceChanged{})});
}

void dock_change_handler(world::MessageReader<events::Event> events,
                         world::Query<world::Entity, world::With<Display>> displays, world::Commands commands) {
  bool changed = false;
  while (const events::Event* event = events.next())
    changed = changed || event->get_if<events::Event::DockDidChangePref>();
  if (!changed) return;
  DROVIK_DEBUG(kDisplayEventsLog, "dock_change_handler");
  // One trigger per display, since the event does not say which display the Dock is on.
  for (const auto& [display] : displays) commands.trigger(ReadDisplayProperties{display});
}

void cleanup_active_display_marker(world::Trigger<world::OnAdd<ActiveDisplayMarker>> trigger,
                                   world::Query<world::Entity, world::Ref<Display>, world::With<ActiveDisplayMarker>>
                                       displays,
                                   world::Commands commands) {
  DROVIK_DEBUG(kDisplayEventsLog, "cleanup_active_display_marker");
  const world::Entity target = trigger.target();
  for (const auto& [entity, display] : displays) {
    // The newly marked display matches the query as well, and without this test it would lose its
    // marker too.
    if (entity == target) continue;
    DROVIK_DEBUG(kDisplayEventsLog, "Display id {} lost active marker.", display->id);
    if (auto e = commands.get_entity(entity)) e->remove<ActiveDisplayMarker>();
  }
}

}  // namespace drovik::ecs::display
