#pragma once
// The row shown at a point on the screen: the row a swipe, a wheel scroll or a press made there
// acts on. One rule for all of them, so that a gesture and a press at the same point meet the same
// row whichever display is active.

#include <optional>
#include <utility>

#include "ecs/components.h"
#include "ecs/geometry.h"
#include "ecs/layout/layout_strip.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "world/world.h"

namespace drovik::ecs::params {

class ShownRows {
 public:
  using Strips = world::Query<world::Entity, world::Ref<layout::LayoutStrip>, std::optional<world::Ref<world::Parent>>,
                              world::Has<NativeFullscreenMarker>, world::Has<SelectedVirtualMarker>,
                              world::Has<ActiveWorkspaceMarker>>;
  using Displays = world::Query<world::Entity, world::Ref<manager::display::Display>, world::Has<ActiveDisplayMarker>>;

  struct State {};
  static std::optional<ShownRows> fetch(world::FetchContext& cx, State&);

  // Where the pointer is now, in whole pixels; none when the OS cannot say.
  std::optional<IVec2> pointer() const;
  // The display whose frame holds the point: its right and bottom edges belong to the display
  // beside or below.
  std::optional<world::Entity> display_at(IVec2 point) const;
  // The row shown at the point: the active row where it lies on the display there (a row without
  // a display lies on the active one); on another display, the row of the space the OS shows there
  // (its selected row, else its lowest), none when that display shows no row or the OS cannot say
  // which space it shows. The active row for a point not known or on no display.
  std::optional<world::Entity> row_at(std::optional<IVec2> point) const;

 private:
  ShownRows(Strips strips, Displays displays, const manager::WindowManagerApi* window_manager)
      : strips_(std::move(strips)), displays_(std::move(displays)), window_manager_(window_manager) {}

  Strips strips_;
  Displays displays_;
  const manager::WindowManagerApi* window_manager_;
};

}  // namespace drovik::ecs::params
