#pragma once
// Moves and resizes toward their targets, frame by frame: RepositionMarker drives Position with a
// damped spring, ResizeMarker drives Bounds by an exponential approach. Both jump at once by
// default (a speed of 1000 or more; sizes unless animate_resize is true). The maths is kept in
// pure functions so that a recorded trace pins it to the bit; the systems only apply it.

#include <cstdint>
#include <optional>

#include "config/config.h"
#include "ecs/components.h"
#include "world/time.h"
#include "world/world.h"

namespace drovik::ecs::systems {

// At this speed and above a move is not animated.
inline constexpr double kJumpSpeed = 1000.0;

// Stiffness and damping of the spring, derived once per frame from the speed.
struct SpringConstants {
  float stiffness = 0;
  float damping = 0;
};
SpringConstants spring_constants(double speed);

// The frame's time step, capped at 1/30 s, split into 1 to 16 equal substeps.
struct Substeps {
  std::uint32_t count = 1;
  float step = 0;
};
Substeps spring_substeps(double time_step);

// One frame of a spring toward `target`. A spring that lags more than 2 px behind `current`
// (something else moved the entity) restarts from there at rest.
struct SpringStep {
  Spring spring;
  // Where the entity stands after the step: the target exactly on arrival.
  IVec2 position;
  bool arrived = false;
};
SpringStep step_spring(Spring spring, IVec2 current, IVec2 target, SpringConstants constants, Substeps substeps);

// The fraction of the remaining way a size covers in one frame.
float resize_alpha(double speed, double time_step);

// One frame of a resize toward `target`: within 5 px it snaps there. With `gain_a_pixel`, the
// frame gains at least a pixel on each axis that is not there yet, so that a slow approach never
// stalls on rounding.
struct ResizeStep {
  IVec2 size;
  bool arrived = false;
};
ResizeStep step_resize(IVec2 current, IVec2 target, float alpha, bool gain_a_pixel = true);

// Whether a frame that ends at `elapsed`, `delta` after the one before, may give a stalled resize
// its pixel: once per 1/60 s of the frame clock, however many frames that time holds, so that
// quick frames cannot hurry a resize and slow ones still move it.
bool resize_pixel_due(world::Duration elapsed, world::Duration delta);

// Moves every RepositionMarker entity (window or strip) toward its target.
void animate_entities(
    world::Query<world::Entity, world::Mut<Position>, world::Ref<RepositionMarker>, std::optional<world::Mut<Spring>>>
        moving,
    world::Res<world::VirtualTime> time, world::Res<config::Config> config, world::Commands commands);

// Moves every ResizeMarker window's Bounds toward its target.
void animate_resize_entities(world::Query<world::Entity, world::Mut<Bounds>, world::Ref<ResizeMarker>> resizing,
                             world::Res<world::VirtualTime> time, world::Res<config::Config> config,
                             world::Commands commands);

}  // namespace drovik::ecs::systems
