#pragma once
// Carries out the layout operations that scripts and clients record on a window set: each
// Command::Layout list is applied in order against the live world. Strip edits happen at once,
// so later operations of a list see them; component changes and follow-up commands are queued.
// An operation that cannot be carried out is skipped with a debug message under drovik::lua.

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/windows.h"
#include "events/event.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::layout_ops {

// Registers apply_layout_ops in PreUpdateSet::Dispatch, without a run condition.
struct LayoutOpsPlugin final : world::Plugin {
  void build(world::App& app) override;
};

void apply_layout_ops(
    world::MessageReader<events::Event> events, params::Windows windows,
    world::Query<world::Entity, world::Mut<layout::LayoutStrip>, world::Has<ActiveWorkspaceMarker>> strips,
    world::Commands commands);

}  // namespace drovik::ecs::layout_ops
