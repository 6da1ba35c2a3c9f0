/*
 * Turns window events into SpawnWindowTrigger. One system takes creation reports, which bring the
 * element to build the window from. The other takes focus reports, of which it uses only the id,
 * so it searches the running applications through discover_in. Ids that no application can supply
 * are remembered between runs and skipped from then on, until that memory is emptied. Both systems
 * end in spawn_one, so a window is announced the same way whichever report led to it.
 */
#include "ecs/systems/window_discovery.h"

#include <optional>
#include <utility>
#include <vector>

#include "ecs/entity_events.h"
#include "log/log.h"
#include "manager/windows/window_os.h"

namespace drovik::ecs::systems {

namespace {

constexpr log::Target kWindowDiscoveryLog{"drovik::ecs::systems"};

void spawn_one(world::Commands& commands, manager::windows::Window window) {
  SpawnWindowTrigger trigger;
  trigger.windows.push_back(std::move(window));
  commands.trigger(std::move(trigger));
}

// The application's window with that id: its focused window first, then its window list.
std::optional<manager::windows::Window> discover_in(const manager::app::Application& application,
                                                    const config::Config& config, std::int32_t id) {
  // A failed lookup and a focused window with another id both fall through to the list.
  if (Result<manager::windows::Window> focused = application->focused_window(config);
      focused && (*focused)->id() == id) {
    DROVIK_DEBUG(kWindowDiscoveryLog, "Discovered unknown focused window {} via focused_window.", id);
    return std::move(*focused);
  }
  for (manager::windows::Window& window : application->window_list(config)) {
    if (window->id() != id) continue;
    DROVIK_DEBUG(kWindowDiscoveryLog, "Discovered unknown focused window {} via window_list scan.", id);
    return std::move(window);
  }
  return std::nullopt;
}

}  // namespace

void window_creation_event(world::MessageReader<events::Event> events, world::Commands commands) {
  while (const events::Event* event = events.next()) {
    const auto* created = std::get_if<events::Event::WindowCreated>(&event->value);
    if (!created || !created->element) continue;
    auto window = manager::windows::WindowOS::create(*created->element);
    if (!window) {
      DROVIK_TRACE(kWindowDiscoveryLog, "not adding window {}: {}", *created->element, window.error());
      continue;
    }
    spawn_one(commands, manager::windows::Window(std::move(*window)));
  }
}

void auto_discover_unmanaged_focused_windows(
    world::MessageReader<events::Event> events, world::Query<world::Ref<manager::windows::Window>> windows,
    world::Query<world::Ref<manager::app::Application>> applications, std::optional<world::Res<config::Config>> config,
    world::Local<UnmanageableWindows> unmanageable, world::Commands commands) {
  // Checked once per run, before the events are read: 1000 stored ids are kept, 1001 are all
  // forgotten.
  if (unmanageable->ids.size() > kMaxUnmanageable) unmanageable->ids.clear();
  const config::Config current = config ? **config : config::Config();
  while (const events::Event* event = events.next()) {
    const auto* focused = std::get_if<events::Event::WindowFocused>(&event->value);
    if (!focused) continue;
    const std::int32_t id = focused->window_id;
    if (unmanageable->ids.contains(id)) continue;
    bool known = false;
    for (auto [window] : windows) {
      if ((*window)->id() == id) {
        known = true;
        break;
      }
    }
    if (known) continue;
    DROVIK_TRACE(kWindowDiscoveryLog, "Focus event for unknown window id {}; attempting on-the-fly discovery.", id);

    // Two lists keep the query's order within each group: applications A, B, C with B in front are
    // asked as B, A, C. The pointers lead into the components and serve only within this event,
    // while spawning is merely queued.
    std::vector<const manager::app::Application*> ordered;
    std::vector<const manager::app::Application*> behind;
    for (auto [application] : applications)
      ((*application)->is_frontmost() ? ordered : behind).push_back(&*application);
    ordered.insert(ordered.end(), behind.begin(), behind.end());

    std::optional<manager::windows::Window> found;
    for (const manager::app::Application* application : ordered) {
      found = discover_in(*application, current, id);
      if (found) break;
    }
    if (found) {
      spawn_one(commands, std::move(*found));
    } else {
      DROVIK_TRACE(kWindowDiscoveryLog, "Failed to discover manageable window for focused ID {}; caching as unmanageable.", id);
      // Reached only after each application was asked without success; a later focus report for
      // this id then stops at the check above.
      unmanageable->ids.insert(id);
    }
  }
}

}  // namespace drovik::ecs::systems
