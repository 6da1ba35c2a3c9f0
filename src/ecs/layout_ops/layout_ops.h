#pragma once
// Carries out the layout operations that scripts and clients record on a window set: each
// Command::Layout list is applied in order against the live world. Strip edits happen at once,
// so later operations of a list see them; component changes and follow-up commands are queued.
// An operation that cannot be carried out is skipped with a debug message under drovik::lua.
// Lists sent during start-up wait for its end: the windows they name are not all found yet.

#include <optional>
#include <vector>

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/windows.h"
#include "ecs/resources.h"
#include "events/event.h"
#include "types/windowset/layout_op.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::layout_ops {

// Registers apply_layout_ops in PreUpdateSet::Dispatch, without a run condition.
struct LayoutOpsPlugin final : world::Plugin {
  void build(world::App& app) override;
};

// The lists read during start-up, in arrival order, until it ends.
struct HeldLayoutOps {
  std::vector<std::vector<types::windowset::LayoutOp>> lists;
  bool has_input() const { return !lists.empty(); }
};

void apply_layout_ops(
    world::MessageReader<events::Event> events, world::Local<HeldLayoutOps> held,
    std::optional<world::Res<Initializing>> initializing, params::Windows windows,
    world::Query<world::Entity, world::Mut<layout::LayoutStrip>, world::Has<ActiveWorkspaceMarker>> strips,
    world::Commands commands);

}  // namespace drovik::ecs::layout_ops
