#pragma once
// Sizes and positions in the log lines of the frame systems: "[800, 600]".

#include <fmt/format.h>

#include "ecs/geometry.h"

namespace drovik::ecs::systems {

struct VectorText {
  IVec2 value;
};

}  // namespace drovik::ecs::systems

template <>
struct fmt::formatter<drovik::ecs::systems::VectorText> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(drovik::ecs::systems::VectorText v, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "[{}, {}]", v.value.x, v.value.y);
  }
};
