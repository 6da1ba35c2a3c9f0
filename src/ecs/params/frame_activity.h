#pragma once
// Whether anything moves this frame: an animation, a resize, a strip scroll or a flash
// message. While it does, the event pump paces frames to the display refresh.

#include <optional>

#include "ecs/components.h"
#include "world/world.h"

namespace drovik::ecs::params {

class FrameActivity {
 public:
  struct State {};
  static std::optional<FrameActivity> fetch(world::FetchContext& cx, State&) { return FrameActivity(cx.world); }

  explicit FrameActivity(world::World& world) : world_(&world) {}

  // Some entity carries RepositionMarker, ResizeMarker, Scrolling or FlashMessage.
  bool mid_frame() const {
    return any<RepositionMarker>() || any<ResizeMarker>() || any<Scrolling>() || any<FlashMessage>();
  }

 private:
  template <class C>
  bool any() const {
    return !world_->query<world::Entity, world::With<C>>().is_empty();
  }

  world::World* world_;
};

}  // namespace drovik::ecs::params
