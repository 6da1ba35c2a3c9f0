/*
 * Drains the windows carried by a spawn trigger and turns each acceptable one into an entity under
 * its application. A set of ids, filled from the world and extended as the list is worked through,
 * filters duplicates. Each survivor is matched to its application by pid, observed, measured, then
 * handed to the command queue together with a message describing it. Everything the message needs
 * is read before the window is moved into the spawn command.
 */
#include "ecs/triggers/spawn_window.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "ecs/commands_ext.h"
#include "events/event.h"
#include "log/log.h"

namespace drovik::ecs::triggers {

namespace {

constexpr log::Target kSpawnWindowLog{"drovik::ecs::triggers"};

std::string or_empty(const Result<std::string>& text) { return text ? *text : std::string(); }

std::optional<std::string> or_none(Result<std::string> text) {
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

void spawn_window_trigger(world::Trigger<SpawnWindowTrigger> trigger,
                          world::Query<world::Ref<manager::windows::Window>> windows,
                          world::Query<world::Ref<manager::app::Application>, world::Entity> applications,
                          params::ActiveDisplay active, std::optional<world::Res<Initializing>> initializing,
                          std::optional<world::Res<restore::SessionRestore>> restoring, world::Commands commands) {
  std::vector<manager::windows::Window>& list = trigger.event().windows;
  // Collected once per list: a batch of hundreds must not scan the world per window.
  std::unordered_set<manager::WindowId> known;
  // The set also grows with the windows accepted below, so a second report of the same window
  // inside one list is caught too.
  for (auto [window] : windows) known.insert((*window)->id());
  const std::int32_t display_width = active.display.display->bounds.width();

  while (!list.empty()) {
    manager::windows::Window window = std::move(list.back());
    list.pop_back();
    const manager::WindowId id = window->id();
    // One insert both tests and reserves the id. The failure paths below erase it again, so
    // another entry with the same id further on in the list still gets its try.
    if (!known.insert(id).second) continue;

    const Result<manager::Pid> pid = window->pid();
    if (!pid) {
      DROVIK_TRACE(kSpawnWindowLog, "Unable to get window pid for {}", id);
      known.erase(id);
      continue;
    }
    std::optional<std::pair<const manager::app::Application*, world::Entity>> owner;
    for (auto [application, entity] : applications) {
      if ((*application)->pid() == *pid) {
        owner.emplace(&*application, entity);
        break;
      }
    }
    if (!owner) {
      DROVIK_TRACE(kSpawnWindowLog, "unable to find application with pid {}.", *pid);
      known.erase(id);
      continue;
    }
    const manager::app::Application& application = *owner->first;

    // The element, title and roles are asked for only when debug logging is on.
    if (kSpawnWindowLog.enabled(log::Level::Debug)) {
      const std::optional<util::AXUIWrapper> element = window->element();
      DROVIK_DEBUG(kSpawnWindowLog, "created {} title: {} role: {} subrole: {} element: {}", id, or_empty(window->title()),
                   or_empty(window->role()), or_empty(window->subrole()),
                   element ? fmt::format("{}", *element) : std::string("None"));
    }
    if (!application->observe_window(window)) DROVIK_WARN(kSpawnWindowLog, "Error observing window {}.", id);

    const Result<manager::IRect> frame = window->update_frame();
    if (!frame) {
      DROVIK_ERROR(kSpawnWindowLog, "{}", frame.error());
      known.erase(id);
      continue;
    }
    // Filled before the window is moved away below. An unreadable title becomes empty text, while
    // an unreadable role or subrole stays absent.
    events::Event::WindowSpawned spawned;
    spawned.window_id = id;
    spawned.pid = *pid;
    spawned.app_name = application->name();
    spawned.bundle_id = application->bundle_id().value_or(std::string());
    spawned.title = or_empty(window->title());
    spawned.role = or_none(window->role());
    spawned.subrole = or_none(window->subrole());
    spawned.frame = {frame->min.x, frame->min.y, frame->width(), frame->height()};
    spawned.floating = false;
    spawned.managed = true;

    // The width is taken against the display's full bounds: 960 pixels on a 1920 pixel display
    // give 0.5.
    const double ratio = static_cast<double>(frame->width()) / static_cast<double>(display_width);
    spawn_window(commands, std::move(window), *frame, ratio).set_parent(owner->second);
    commands.trigger(SendMessageTrigger{events::Event{std::move(spawned)}});
  }
  if (!initializing && restoring) commands.trigger(RestoreWindowState{});
}

}  // namespace drovik::ecs::triggers
