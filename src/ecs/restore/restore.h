#pragma once
// Putting the windows back where the previous run had them: the same space, row, column order,
// stacks and tab groups, and the same row shown per space. A pass runs when start-up ends and
// again for every window spawned during the grace period that follows, so late windows land in
// their saved places too; when the grace period ends the saved record is dropped.
//
// Every world change of a pass is queued: the queries of one pass see the world as it was
// before it, and strips are edited on copies that replace the originals when the pass ends.

#include <optional>
#include <unordered_map>
#include <vector>

#include "ecs/components.h"
#include "ecs/entity_events.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/windows.h"
#include "ecs/restore/saved.h"
#include "ecs/state/record.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "world/time.h"
#include "world/world.h"

namespace drovik::ecs::restore {

using StripQuery = world::Query<world::Entity, world::Ref<layout::LayoutStrip>, std::optional<world::Ref<world::Parent>>,
                                world::Has<ActiveWorkspaceMarker>>;
using DisplayQuery = state::DisplayQuery;

// What chooses the display of a restored row: the live displays in query order and, per space,
// the display one of its live strips hangs under (the first strip found wins).
struct DisplayChoice {
  struct Candidate {
    world::Entity entity;
    const manager::display::Display* display;
    bool active = false;
  };
  std::vector<Candidate> displays;
  std::unordered_map<std::uint64_t, world::Entity> space_displays;
};

// The display that receives a restored row of `workspace_id`: the one now holding the space,
// else the saved one, else the active one, else the lowest id; logs when the row moves to
// another display. Nothing when there is no display.
std::optional<DisplayChoice::Candidate> select_display(const DisplayChoice& choice, std::uint64_t workspace_id,
                                                       std::optional<std::uint32_t> saved_display_id);

// Adds a tab group, in the given order with the first window visible, to a strip being built;
// returns that first window (nothing for no windows).
std::optional<world::Entity> append_tabs(layout::LayoutStrip& strip, const std::vector<world::Entity>& windows);

// The observer of RestoreWindowState. The window server, when there is one, tells which space
// each display shows (its restored row is shown there, not parked) and which spaces list each
// window (a window listed only on other spaces than its saved one is left where it is).
void restore_window_state(world::Trigger<RestoreWindowState> trigger, StripQuery strips, DisplayQuery displays,
                          state::ApplicationQuery applications,
                          std::optional<world::Res<SessionRestore>> session_restore,
                          std::optional<world::Res<state::DrovikState>> saved, params::WindowCtx ctx,
                          std::optional<world::Res<manager::WindowManager>> window_manager, world::Commands commands);

// Every frame: advances the grace period; when it ends, drops the restore and the saved record.
void tick_restore_grace(world::Res<world::VirtualTime> time, std::optional<world::ResMut<SessionRestore>> restore,
                        world::Commands commands);

}  // namespace drovik::ecs::restore
