#pragma once
// The workspace side of the world: every native space has one or more rows (strips), and two
// markers say which row is shown on the active display (ActiveWorkspaceMarker, one in the whole
// world) and which row each space has chosen (SelectedVirtualMarker, one per space id). Adding
// ActiveWorkspaceMarker to a strip is how a row is switched anywhere; the observers here keep
// both markers singular by the time the command that added one has been applied.

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::workspace {

// On an entity of its own, with a Timeout: a workspace switch is re-focusing this window. The
// focus follower neither reshuffles nor re-centres the pointer for the report it expects, and
// reaps the markers naming other windows.
struct RestoreFocusMarker {
  world::Entity window;
};

// Registers the row systems and the marker observers.
struct WorkspaceEventsPlugin final : world::Plugin {
  void build(world::App& app) override;
};

// The strip that gained ActiveWorkspaceMarker also becomes its space's selected row; every other
// strip, on any display, loses ActiveWorkspaceMarker.
void cleanup_active_workspace_marker(world::Trigger<world::OnAdd<ActiveWorkspaceMarker>> trigger,
                                     world::Query<world::Entity, world::Has<ActiveWorkspaceMarker>,
                                                  world::With<layout::LayoutStrip>>
                                         strips,
                                     world::Commands commands);

// The other rows of the same space lose SelectedVirtualMarker; other spaces keep theirs.
void cleanup_selected_space_marker(world::Trigger<world::OnAdd<SelectedVirtualMarker>> trigger,
                                   world::Query<world::Entity, world::Ref<layout::LayoutStrip>,
                                                world::Has<SelectedVirtualMarker>>
                                       strips,
                                   world::Commands commands);

}  // namespace drovik::ecs::workspace
