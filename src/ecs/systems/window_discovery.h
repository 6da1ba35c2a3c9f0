#pragma once
// The producers of SpawnWindowTrigger for windows that appear while the system runs: the OS's
// creation reports, and focus reports for windows the world does not know.

#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "config/config.h"
#include "events/event.h"
#include "manager/app/application.h"
#include "manager/windows/window.h"
#include "world/world.h"

namespace drovik::ecs::systems {

// Focus ids found unmanageable, kept so that their later focus reports cost nothing. Emptied
// when it holds more than kMaxUnmanageable ids, so a window that becomes manageable is tried
// again eventually.
struct UnmanageableWindows {
  std::unordered_set<std::int32_t> ids;
};
inline constexpr std::size_t kMaxUnmanageable = 1000;

// Each WindowCreated event of the frame becomes a window object with the default configuration
// (no window rule takes part) and is sent through the door; a refused element is logged.
void window_creation_event(world::MessageReader<events::Event> events, world::Commands commands);

// A WindowFocused event for an id that no window has and that is not known to be unmanageable:
// the applications are asked, frontmost first, for their focused window and then their window
// list, built with the configuration; a window with the id is sent through the door, otherwise
// the id is remembered as unmanageable.
void auto_discover_unmanaged_focused_windows(
    world::MessageReader<events::Event> events, world::Query<world::Ref<manager::windows::Window>> windows,
    world::Query<world::Ref<manager::app::Application>> applications, std::optional<world::Res<config::Config>> config,
    world::Local<UnmanageableWindows> unmanageable, world::Commands commands);

}  // namespace drovik::ecs::systems
