/*
 * Finds the row under a screen point in two steps: the display whose bounds hold the point, then
 * the row to show on that display. The active row is answered from the world alone; only another
 * display needs the OS to name its current space. The queries and the window manager pointer are
 * taken together in fetch, and a null pointer leaves no cursor position and no row for a display
 * other than the active row's.
 */
#include "ecs/params/shown_rows.h"

#include <cstdint>

#include "ecs/layout/display_bounds.h"
#include "ecs/workspace/markers.h"
#include "util/numbers.h"

namespace drovik::ecs::params {

std::optional<ShownRows> ShownRows::fetch(world::FetchContext& cx, State&) {
  const auto* window_manager = cx.world.get_resource<manager::WindowManager>();
  return ShownRows(Strips(cx.world.entities(), cx.world.stores(), cx.last_run, cx.this_run),
                   Displays(cx.world.entities(), cx.world.stores(), cx.last_run, cx.this_run),
                   window_manager ? &**window_manager : nullptr);
}

std::optional<IVec2> ShownRows::pointer() const {
  const std::optional<macos::cg::Point> cursor = window_manager_ ? window_manager_->cursor_position() : std::nullopt;
  if (!cursor) return std::nullopt;
  return IVec2{util::saturating_round<std::int32_t>(cursor->x), util::saturating_round<std::int32_t>(cursor->y)};
}

std::optional<world::Entity> ShownRows::display_at(IVec2 point) const {
  for (const auto& [entity, display, active] : displays_)
    if (layout::holds_point(display->bounds, point)) return entity;
  return std::nullopt;
}

std::optional<world::Entity> ShownRows::row_at(std::optional<IVec2> point) const {
  std::optional<world::Entity> active_row;
  std::optional<world::Entity> active_row_display;
  for (const auto& [row, strip, parent, fullscreen, selected, active] : strips_) {
    if (!active) continue;
    active_row = row;
    if (parent) active_row_display = (*parent)->get();
    break;
  }
  const std::optional<world::Entity> display = point ? display_at(*point) : std::nullopt;
  if (!display) return active_row;
  // A parentless row counts as lying on the active display. If no display is active either, this
  // stays empty and cannot equal the display found, so the lookup goes on to the OS.
  if (!active_row_display)
    for (const auto& [entity, info, active] : displays_)
      if (active) active_row_display = entity;
  if (active_row && active_row_display == display) return active_row;
  const auto info = displays_.get(*display);
  if (!info || window_manager_ == nullptr) return std::nullopt;
  const Result<std::uint64_t> space = window_manager_->active_display_space(std::get<1>(*info)->id);
  if (!space) return std::nullopt;
  workspace::SelectedElseLowest<world::Entity> shown;
  // Several rows can carry one space id and differ in virtual_index, so every match is offered
  // before the choice is read.
  for (const auto& [row, strip, parent, fullscreen, selected, active] : strips_)
    if (parent && (*parent)->get() == *display && !fullscreen && strip->id == *space)
      shown.offer(selected, strip->virtual_index, row);
  return shown.row;
}

}  // namespace drovik::ecs::params
