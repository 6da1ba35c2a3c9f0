/*
 * Reacts to events that concern the whole desktop, reading each from the shared event stream in
 * the order it arrived. Appearance changes end in the theme resource, Mission Control changes in a
 * flag and in the strips, and title changes in the window's cached title.
 */
#include "ecs/triggers/system_events.h"

#include <algorithm>
#include <vector>

#include "log/log.h"
#include "manager/os_util/system.h"

namespace drovik::ecs::triggers {

namespace {
constexpr log::Target kSystemEventsLog{"drovik::ecs::triggers"};
}  // namespace

void theme_change_trigger(world::MessageReader<events::Event> events, std::optional<world::ResMut<SystemTheme>> theme) {
  for (const events::Event& event : events) {
    if (!event.get_if<events::Event::ThemeChanged>() || !theme) continue;
    // The appearance is asked for here, not taken from the event, and compared before the mutable
    // access, so a repeated notification writes and logs nothing.
    const bool dark = util::is_dark_mode();
    if ((*theme)->dark == dark) continue;
    theme->get_mut().dark = dark;
    DROVIK_INFO(kSystemEventsLog, "System theme changed: dark_mode={}", dark);
  }
}

void mission_control_trigger(
    world::MessageReader<events::Event> events, params::Windows windows,
    world::Query<world::Entity, world::Mut<layout::LayoutStrip>, world::Has<ActiveWorkspaceMarker>,
                 std::optional<world::Ref<Scrolling>>>
        strips,
    world::ResMut<MissionControlActive> mission_control, world::Res<manager::WindowManager> window_manager,
    world::Commands commands) {
  for (const events::Event& event : events) {
    if (event.get_if<events::Event::MissionControlShowAllWindows>() ||
        event.get_if<events::Event::MissionControlShowFrontWindows>() ||
        event.get_if<events::Event::MissionControlShowDesktop>()) {
      // The three ways of opening are treated alike. Scrolling is taken off every strip that has
      // it, not just the active one.
      mission_control.get_mut().value = true;
      for (const auto& [entity, strip, active, scrolling] : strips)
        if (scrolling)
          if (auto e = commands.get_entity(entity)) e->remove<Scrolling>();
    } else if (event.get_if<events::Event::MissionControlExit>()) {
      mission_control.get_mut().value = false;
      for (const auto& [entity, strip, active, scrolling] : strips) {
        if (!active) continue;
        const Result<std::vector<manager::WindowId>> on_space = (*window_manager)->windows_in_workspace(strip->id);
        // Without an answer from the OS nothing may be removed: taking the failure for an empty
        // space would drop every window of the strip.
        if (!on_space) break;
        for (const world::Entity window_entity : strip->all_windows()) {
          const std::optional<params::WindowEntry> window = windows.get_all(window_entity);
          if (!window) continue;
          const manager::WindowId id = window->window->id();
          if (std::find(on_space->begin(), on_space->end(), id) != on_space->end()) continue;
          DROVIK_DEBUG(kSystemEventsLog, "window {} {} moved, removing from workspace {}", id, window_entity, strip->id);
          strip.get_mut().remove(window_entity);
        }
        // Only the first active strip is compared with its space; the others keep their windows.
        break;
      }
    }
  }
}

void invalidate_window_title(world::MessageReader<events::Event> events, params::Windows windows) {
  for (const events::Event& event : events) {
    const auto* changed = event.get_if<events::Event::WindowTitleChanged>();
    if (!changed) continue;
    // A title change for a window the world does not hold is passed over.
    if (const std::optional<params::WindowItem> found = windows.find(changed->window_id))
      found->window->invalidate_title();
  }
}

}  // namespace drovik::ecs::triggers
