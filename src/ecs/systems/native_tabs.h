#pragma once
// Native window tabs: an application's tabs are windows of their own with one shared frame, only
// the front one on screen. The strip keeps such a group in one tab column.

#include <cstdint>
#include <vector>

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/resources.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::systems {

// Two frames' corners or sizes match within one pixel on each axis.
bool nearly_equal(IVec2 a, IVec2 b);

using NewWindows = world::Query<world::Entity, world::Ref<Position>, world::Ref<Bounds>, world::Ref<world::Parent>,
                                world::Added<manager::windows::Window>>;
using TabWindows = world::Query<world::Entity, world::Ref<manager::windows::Window>, world::Ref<Position>,
                                world::Ref<Bounds>, world::Ref<world::Parent>>;
using TabStrips = world::Query<world::Mut<layout::LayoutStrip>, world::Has<ActiveWorkspaceMarker>>;

// A new window with the size of a sibling of the active strip (same application) that sits at
// the same place and is not on screen, or else the sibling nearest in x that sticks out of the
// display, joined that sibling as a native tab: it becomes the front tab of the sibling's column
// and is focused without raising.
void detect_tabbed_windows(NewWindows added, TabWindows all, world::Query<world::Ref<manager::app::Application>> applications,
                           TabStrips strips, world::Res<manager::WindowManager> window_manager,
                           world::Single<world::Ref<manager::display::Display>, world::With<ActiveDisplayMarker>>
                               display,
                           world::Commands commands);

// The visible window of one column of the active strip, as last examined.
struct ColumnTopCandidate {
  world::Entity entity;
  world::Entity app;
  IVec2 position;
  IVec2 size;
  std::int32_t window_id = 0;
  bool single = false;
  friend bool operator==(const ColumnTopCandidate&, const ColumnTopCandidate&) = default;
};

using ManagedTabWindows =
    world::Query<world::Entity, world::Ref<manager::windows::Window>, world::Ref<Position>, world::Ref<Bounds>,
                 world::Ref<world::Parent>, world::Without<Unmanaged>, world::Without<RepositionMarker>,
                 world::Without<ResizeMarker>>;

// A background tab left in a column of its own beside its shown twin (same application, same
// frame) is folded into the twin's column. An unchanged strip is not examined again.
void regroup_stray_native_tabs(ManagedTabWindows windows,
                               world::Query<world::Ref<manager::app::Application>> applications,
                               TabStrips strips, world::Res<manager::WindowManager> window_manager,
                               world::Res<MissionControlActive> mission_control,
                               world::Local<std::vector<ColumnTopCandidate>> examined, world::Commands commands);

// The regrouping (Events, once a second after start-up) and the detection of new tabs (Spawn),
// both only while native tabs are on.
void register_native_tab_systems(world::App& app);

}  // namespace drovik::ecs::systems
