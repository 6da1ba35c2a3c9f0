#pragma once
// Windows of a test world, spawned with the components the world gives a window it discovers
// (ecs::spawn_window), so that a component every window carries reaches every test world.

#include <utility>

#include "ecs/commands_ext.h"
#include "ecs/components.h"
#include "manager/windows/window.h"
#include "world/world.h"

namespace drovik::ecs::testing {

// What a test world gives a window beyond its frame.
struct WindowPlace {
  double width_ratio = 0;
  // Where the layout put it in its strip.
  IVec2 layout_position{};
  // Its application; a null entity leaves it without one.
  world::Entity application{};
};

// Spawns the window at once, its Position and Bounds at `frame`.
inline world::Entity spawn_window_now(world::World& w, manager::windows::Window window, manager::IRect frame,
                                      WindowPlace place = {}) {
  world::CommandQueue queue;
  world::Commands commands(w, queue);
  world::EntityCommands e = spawn_window(commands, std::move(window), frame, place.width_ratio);
  if (place.layout_position != IVec2{}) e.insert(LayoutPosition{place.layout_position});
  if (!place.application.is_null()) e.set_parent(place.application);
  w.apply_commands(queue);
  return e.id();
}

}  // namespace drovik::ecs::testing
