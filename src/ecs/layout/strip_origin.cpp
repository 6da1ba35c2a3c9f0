#include "ecs/layout/strip_origin.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "config/config.h"
#include "ecs/commands_ext.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "ecs/layout/scroll_into_view.h"
#include "ecs/layout/stacking.h"
#include "ecs/timeout.h"
#include "log/log.h"

namespace drovik::ecs::layout {

namespace {

inline constexpr log::Target kStripOriginLog{"drovik::ecs::layout"};

// A point that stands at the display's corner below the menu bar although the usable area
// starts lower: put there by something that does not know the usable area.
bool at_corner(IVec2 at, const StripHome& now) { return at.y == now.corner.y && now.corner.y != now.usable.min.y; }

// The area moved by `by`.
IRect moved_by(const IRect& area, IVec2 by) {
  const auto at = [&](IVec2 v) {
    return IVec2{saturate(std::int64_t{v.x} + by.x), saturate(std::int64_t{v.y} + by.y)};
  };
  return {at(area.min), at(area.max)};
}

// Whether the window shows whole across the area, its strip standing at `origin`; across only,
// the way a swipe takes a window out of view.
bool whole_across(const IRect& area, IVec2 origin, const LayoutPosition& layout_position, const Bounds& size) {
  return ensure_visible_origin(area, origin, layout_position, size).x == origin.x;
}

// Whether half or more of the window shows across the area, its strip standing at `origin`.
bool half_across(const IRect& area, IVec2 origin, const LayoutPosition& layout_position, const Bounds& size) {
  const std::int64_t left = std::int64_t{origin.x} + layout_position.x;
  const std::int64_t right = left + size.x;
  const std::int64_t shown = std::min<std::int64_t>(right, area.max.x) - std::max<std::int64_t>(left, area.min.x);
  return 2 * shown >= size.x;
}

// What the change of a shown row's area did to its focused window.
enum class FocusLeft : std::uint8_t {
  // As the user left it: in view, or cut or out of view by their swipe before.
  AsItWas,
  // It showed whole across the area and does not now. A focus not laid out yet counts so.
  TakenOutOfView,
  // It showed half or more, not whole, and now shows less than half.
  MostlyHidden,
};

// What the change of a shown row's area from `before` to `now` did to its focused window, the
// strip headed for `headed_before` before it and for `headed_now` after it.
FocusLeft focus_left(const FocusedLayout& focused, world::Entity focus, const StripHome& before, const StripHome& now,
                     IVec2 headed_before, IVec2 headed_now) {
  const auto item = focused.get(focus);
  if (!item) return FocusLeft::TakenOutOfView;
  const auto& [entity, layout_position, bounds] = *item;
  if (!layout_position || !bounds) return FocusLeft::TakenOutOfView;
  // The strip moved with the display's corner before it is placed here; so did the area it was in.
  const IVec2 corner_moved{saturate(std::int64_t{now.corner.x} - before.corner.x),
                           saturate(std::int64_t{now.corner.y} - before.corner.y)};
  const IRect was = moved_by(before.usable, corner_moved);
  if (whole_across(now.usable, headed_now, **layout_position, **bounds)) return FocusLeft::AsItWas;
  if (whole_across(was, headed_before, **layout_position, **bounds)) return FocusLeft::TakenOutOfView;
  if (half_across(was, headed_before, **layout_position, **bounds) &&
      !half_across(now.usable, headed_now, **layout_position, **bounds))
    return FocusLeft::MostlyHidden;
  return FocusLeft::AsItWas;
}

// Whether a window of the strip other than `focus` shows whole across the area, the strip headed
// for `origin`.
bool shows_another_whole(const LayoutStrip& strip, world::Entity focus, const WindowLayouts& laid_out,
                         const IRect& area, IVec2 origin) {
  return std::ranges::any_of(strip.all_columns(), [&](world::Entity window) {
    const auto item = laid_out.get(window);
    if (window == focus || !item) return false;
    const auto& [layout_position, bounds] = *item;
    return whole_across(area, origin, *layout_position, *bounds);
  });
}

}  // namespace

IVec2 placed_origin(IVec2 at, const StripHome& now, const std::optional<StripHome>& before) {
  if (at_corner(at, now)) return {at.x == now.corner.x ? now.usable.min.x : at.x, now.usable.min.y};
  if (!before) return at;
  // Display changes move strips with the corner themselves; what is left is the change of the
  // usable area's insets (padding, a Dock on the left). A strip at the top of the area stays there.
  const auto inset_change = [&](std::int32_t IVec2::*axis) {
    return (std::int64_t{now.usable.min.*axis} - now.corner.*axis) -
           (std::int64_t{before->usable.min.*axis} - before->corner.*axis);
  };
  const std::int32_t y = at.y == before->usable.min.y ? now.usable.min.y : saturate(at.y + inset_change(&IVec2::y));
  return {saturate(at.x + inset_change(&IVec2::x)), y};
}

void place_strip_origins(
    OriginStrips strips,
    world::Query<world::Ref<manager::display::Display>, std::optional<world::Ref<DockPosition>>> displays,
    FocusedLayout focused, WindowLayouts laid_out, world::Res<config::Config> config, world::Commands commands) {
  std::optional<world::Entity> focus;
  if (const auto only = focused.single()) focus = std::get<0>(*only);
  for (auto [entity, strip, position, parent, home, parked, reposition, scrolling, fullscreen] : strips) {
    if (scrolling || fullscreen) continue;
    const auto display = displays.get(parent->get());
    if (!display) continue;
    const auto& [info, dock] = *display;
    const StripHome now{
        actual_display_bounds(*info, dock ? std::optional<DockPosition>(**dock) : std::nullopt, *config),
        area_below_menubar(*info).min};
    const std::optional<StripHome> before = home ? std::optional<StripHome>(**home) : std::nullopt;
    const bool moved = before != now;
    // Writes `at` when it is not where it belongs; whether it did.
    const auto place = [&](auto& handle, auto read, auto write, bool corner_rule) {
      const IVec2 at = read(handle);
      if (!moved && !(corner_rule && at_corner(at, now))) return false;
      const IVec2 wanted = placed_origin(at, now, before);
      if (wanted == at) return false;
      write(handle, wanted);
      return true;
    };
    // Where the strip is headed before it is placed, and where after.
    const auto headed = [&] { return reposition ? static_cast<IVec2>(**reposition) : static_cast<IVec2>(*position); };
    const IVec2 headed_before = headed();
    bool placed = false;
    if (parked) {
      placed = place(
          *parked, [](const auto& p) { return p->position; },
          [](const auto& p, IVec2 v) { p.get_mut().position = v; }, true);
    } else {
      const auto read = [](const auto& p) { return static_cast<IVec2>(*p); };
      const auto write = [](const auto& p, IVec2 v) { static_cast<IVec2&>(p.get_mut()) = v; };
      // While the strip slides, its position passes through any value: only the target counts.
      placed = place(position, read, write, !reposition);
      if (reposition) placed = place(*reposition, read, write, true) || placed;
    }
    if (moved) {
      commands.entity(entity).insert(now);
      // Its windows' heights and the places where they park follow the area's bottom and right.
      strip.set_changed();
      if (before && !parked && focus && strip->contains(*focus)) {
        switch (focus_left(focused, *focus, *before, now, headed_before, headed())) {
          case FocusLeft::AsItWas:
            break;
          case FocusLeft::TakenOutOfView:
            ensure_visible_snap(commands, *focus, true);
            break;
          case FocusLeft::MostlyHidden:
            // The user slid the row to where it stands: the focus passes to a window it shows
            // whole, as where a glide comes to rest, and comes back into view only where none is.
            if (shows_another_whole(*strip, *focus, laid_out, now.usable, headed()))
              commands.entity(entity).insert(GlideRest{*focus});
            else
              ensure_visible_snap(commands, *focus, true);
            break;
        }
      }
    }
    // The windows of a shown row take their new places and sizes in one frame: slid there, a
    // window already sized for the new area would run past the display's edge on the way.
    if (placed && !parked)
      commands.spawn(Timeout::create(std::chrono::milliseconds(500), std::nullopt, commands),
                     workspace::SnapStripMarker{entity});
    if (placed)
      DROVIK_DEBUG(kStripOriginLog, "place_strip_origins: strip {} placed in the usable area from ({}, {})", entity,
                   now.usable.min.x, now.usable.min.y);
  }
}

}  // namespace drovik::ecs::layout
