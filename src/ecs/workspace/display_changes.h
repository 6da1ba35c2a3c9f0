#pragma once
// Rows and windows that a display change or the user moved behind the system's back: rows whose
// display went (orphans) are attached to the display that shows their space again; windows the
// OS shows on a newly active space but that the rows file elsewhere are re-filed there; windows
// that vanished without a report are dropped.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/display/display_events.h"
#include "ecs/frames/os_frames.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/layout/stacking.h"
#include "ecs/params/windows.h"
#include "ecs/timeout.h"
#include "ecs/workspace/markers.h"
#include "events/event.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "world/system.h"
#include "world/time.h"

namespace drovik::ecs::workspace {

// The window ids that no application could describe, not asked for again. Bounded: transient
// windows of other owners keep bringing fresh ids, so a full set is forgotten and the
// applications are asked once more.
struct UnresolvedWindows {
  static constexpr std::size_t kLimit = 1024;
  std::unordered_set<manager::WindowId> ids;

  bool contains(manager::WindowId id) const { return ids.contains(id); }
  void remember(manager::WindowId id);
};

// The put-backs of windows that their applications move away from their place: an application
// that insists would otherwise trade moves with the daemon for as long as it goes on. A window is
// put back at most kAttempts times while its application moves it again within kPause of its
// last move; once its application has left it alone for as long, it is put back once more, so
// that it does not stay where the last move left it, and the count starts afresh.
struct PutBacks {
  static constexpr std::uint8_t kAttempts = 3;
  static constexpr world::Duration kPause = std::chrono::seconds(1);
  struct Record {
    std::uint8_t made = 0;
    world::Duration last{};
  };
  std::unordered_map<world::Entity, Record> windows;

  // Whether to put the window back after its application moved it at `now`.
  bool attempt(world::Entity window, world::Duration now);
  // The windows whose put-backs were spent and that no move reached for kPause until `now`: each
  // is to be put back once more. Forgets every window left alone that long.
  std::vector<world::Entity> rested(world::Duration now);
  // A window waits for its last put-back: the system runs without input to give it.
  bool has_input() const;
};

using OrphanStrips = world::Query<world::Entity, world::Ref<layout::LayoutStrip>, world::Ref<Timeout>,
                                  std::optional<world::Ref<world::Parent>>>;

// Once a second: despawns orphaned empty rows other than row 0, drops the timeout of rows that
// have a display again, and attaches an orphan to the display that now lists its space,
// re-anchoring it there.
void find_orphaned_workspaces(OrphanStrips orphans,
                              world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
                              world::Res<manager::WindowManager> window_manager, world::Commands commands);

using MovedStrips = world::Query<world::Entity, world::Mut<layout::LayoutStrip>, world::Has<NativeFullscreenMarker>,
                                 std::optional<world::Ref<world::Parent>>>;

// When one row became active: spawns the windows the OS lists on its space that the world does
// not know yet, and re-files the managed windows listed there that other spaces' rows hold, one
// window or tab group directly into the active row, several through the full migration. A window
// of a row on another display that, as the daemon knows it and the displays, lies mostly off the
// active row's display was filed there by a move or a display change not heard of yet: it stays
// in its row for the report of either to decide.
void detect_moved_windows(world::Query<world::Entity, world::Added<ActiveWorkspaceMarker>> activated,
                          MovedStrips strips, world::Query<world::Ref<manager::app::Application>> applications,
                          world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
                          params::Windows windows, world::Res<manager::WindowManager> window_manager,
                          std::optional<world::Res<display::DisplayReconcileState>> reconcile,
                          world::Res<config::Config> config, world::Local<UnresolvedWindows> unresolved,
                          world::Commands commands);

// Takes the window (with its tab group) out of every strip into `row`, as a column at its end,
// to be laid out there.
void move_into_row(world::Entity window, world::Entity row, MovedStrips& strips, world::Commands& commands);

// Each row with whether it is its space's selected row and whether it is the active one.
using RowMarks = world::Query<world::Entity, world::Has<SelectedVirtualMarker>, world::Has<ActiveWorkspaceMarker>,
                              world::With<layout::LayoutStrip>>;

// The rows parked behind their space's shown row.
using ParkedRows = world::Query<world::Entity, world::With<PreviousStripPosition>, world::With<layout::LayoutStrip>>;
// Windows of a parked row or a column out of view.
using WaitingWindows = world::Query<world::Entity, world::With<layout::WaitingMarker>>;

// A window the user took to another display, or one that took the focus on a space its row does
// not belong to: when the OS lists it on the space its display shows, it joins that space's
// shown row there; a focused window brings that row and display into action. A window that its
// application moves about its own display, or onto another display while the OS keeps it on its
// space, goes back to its place when it waits (its row parked or its column out of view) or it
// reaches past an edge of its display, a few times, and once more when its application has
// stopped (PutBacks). A window is on the display that holds the larger part of it, as the OS draws
// it.
void follow_reported_window_moves(world::MessageReader<events::Event> events,
                                  world::MessageReader<systems::AdoptedCorner> adopted_corners, MovedStrips strips,
                                  world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
                                  RowMarks marks, ParkedRows parked, WaitingWindows waiting,
                                  world::Query<world::Ref<MouseHeldMarker>> held,
                                  params::Windows windows, world::Res<manager::WindowManager> window_manager,
                                  world::Res<world::VirtualTime> time, world::Local<PutBacks> put_backs,
                                  world::Commands commands);

// Every second after start-up: a window of a row that the window server no longer orders in and
// that no longer answers is destroyed as if the OS had reported it. Tab groups are left alone.
void cleanup_unordered_windows(world::Query<world::Ref<layout::LayoutStrip>> strips,
                               world::Query<world::Ref<manager::windows::Window>> windows,
                               world::Res<manager::WindowManager> window_manager, world::Commands commands);

}  // namespace drovik::ecs::workspace
