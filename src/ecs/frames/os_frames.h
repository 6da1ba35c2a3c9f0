#pragma once
// Frames the user or an application changed, taken back into the world from the OS's moved and
// resized reports: the size into Bounds (shifting the strip when the left edge moved, and
// handing a moved top edge of a stacked window to the window above), the corner into Position.
// Windows the world is moving or resizing itself, and minimised or hidden ones, are left alone;
// a move reported while the world moved the window is looked at again once that move has ended.
// A window of a row that changed size keeps the row's focused window, when another, in view.

#include <optional>
#include <unordered_set>
#include <vector>

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "events/event.h"
#include "manager/windows/window.h"
#include "world/world.h"

namespace drovik::ecs {

// Whether the user is not swiping the active strip. While they are, the two systems below follow
// no report.
using ActiveScrolling = world::Query<world::Ref<Scrolling>, world::With<ActiveWorkspaceMarker>>;
bool swipe_idle(const ActiveScrolling& active);

}  // namespace drovik::ecs

namespace drovik::ecs::systems {

// A corner the OS reported for a window that the world had not put there, taken into Position:
// the window's application or the user moved it.
struct AdoptedCorner {
  world::Entity window;
};

// The strips a swipe may be moving; the reports of their windows while the user swipes are the
// swipe's own moves.
using SwipedStrips = world::Query<world::Ref<layout::LayoutStrip>, world::Ref<Scrolling>>;

// The windows whose reports came while the user swiped the active strip, and were not the swipe's
// own moves: another row's window, or a floating one, that the user or its application moved or
// resized meanwhile. They are followed once the swipe ends, as a report is readable for a frame
// only, and a swipe lasts many.
struct HeldReports {
  std::vector<manager::WindowId> windows;
};

void window_resized_update_frame(
    world::MessageReader<events::Event> events,
    world::Query<world::Mut<manager::windows::Window>, world::Entity, world::Ref<Position>, world::Mut<Bounds>,
                 std::optional<world::Ref<Unmanaged>>, world::Has<ResizeMarker>, world::Without<layout::LayoutStrip>>
        windows,
    world::Query<world::Ref<layout::LayoutStrip>, world::Mut<Position>> strips,
    world::Query<world::Entity, world::With<FocusedMarker>> focused, ActiveScrolling active, SwipedStrips swiped,
    world::Local<HeldReports> held, world::Commands commands);

// The windows whose moves the OS reports, and whether the world is moving each itself.
using MovedWindows = world::Query<world::Mut<manager::windows::Window>, world::Entity, world::Mut<Position>,
                                  world::Ref<Bounds>, std::optional<world::Ref<Unmanaged>>,
                                  world::Has<RepositionMarker>, world::Without<layout::LayoutStrip>>;

void window_moved_update_frame(world::MessageReader<events::Event> events, MovedWindows windows,
                               world::MessageWriter<AdoptedCorner> adopted, ActiveScrolling active, SwipedStrips swiped,
                               world::Local<HeldReports> held);

// The windows whose move reports came while the world was moving them.
using MovedWhileRepositioning = std::unordered_set<world::Entity>;

// A report passed over because the world was moving the window does not say the world put it
// there: its application may have moved it meanwhile, and the world's last commit, finding its
// cached frame in place, would not have moved it back. Once the world's move has ended, the frame
// is read again; a window that stands elsewhere than its Position is reported moved once more, to
// be taken as any move its application makes.
void reread_frames_moved_while_repositioning(world::MessageReader<events::Event> events,
                                             world::RemovedComponents<RepositionMarker> ended, MovedWindows windows,
                                             world::Local<MovedWhileRepositioning> reported, world::Commands commands);

}  // namespace drovik::ecs::systems
