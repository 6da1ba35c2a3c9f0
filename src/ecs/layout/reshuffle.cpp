#include <algorithm>
#include <optional>
#include <vector>

#include "config/config.h"
#include "ecs/commands_ext.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "ecs/layout/scroll_into_view.h"
#include "ecs/layout/systems.h"
#include "log/log.h"

namespace drovik::ecs::layout {

namespace {

inline constexpr log::Target kReshuffleLog{"drovik::ecs::layout"};

using manager::display::Display;

using DisplayQuery = world::Query<world::Ref<Display>, std::optional<world::Ref<DockPosition>>>;

// The first strip holding the window, on a display.
std::optional<StripScrollContext> resolve_strip_scroll_context(world::Entity window, const ScrollStrips& strips,
                                                               const DisplayQuery& displays,
                                                               const config::Config& config) {
  for (const auto& [entity, strip, position, reposition, parent, manual, active, parked] : strips) {
    if (!strip->contains(window)) continue;
    if (!parent) return std::nullopt;
    const auto display = displays.get((*parent)->get());
    if (!display) return std::nullopt;
    const auto& [info, dock] = *display;
    StripScrollContext cx;
    cx.strip = &strip.get();
    cx.strip_entity = entity;
    cx.position = *position;
    cx.target = reposition ? static_cast<IVec2>(**reposition) : static_cast<IVec2>(*position);
    cx.viewport = actual_display_bounds(*info, dock ? std::optional<DockPosition>(**dock) : std::nullopt, config);
    cx.display_frame = area_below_menubar(*info);
    cx.display = info->bounds;
    // A parked row stays where it is: one parked behind the shown row would be put on screen
    // beside it, and one just activated but not yet brought back would fight the workspace
    // systems that return it to its saved place.
    cx.parked = parked && (!active || active->is_added());
    return cx;
  }
  return std::nullopt;
}

IVec2 target_size(const params::WindowLayout& layout) {
  return layout.resize ? static_cast<IVec2>(*layout.resize) : static_cast<IVec2>(layout.bounds);
}

// Right end of the last column's visible window in the strip.
std::optional<std::int64_t> used_width(const LayoutStrip& strip, const params::Windows& windows) {
  const Result<Column> last = strip.last();
  if (!last) return std::nullopt;
  const std::optional<world::Entity> top = last->top();
  if (!top) return std::nullopt;
  const std::optional<params::WindowLayout> layout = windows.layout(*top);
  if (!layout) return std::nullopt;
  return std::int64_t{layout->layout_position.x} + target_size(*layout).x;
}

void stop_coasting(world::Entity strip, const SwipedStrips& swiped, world::Commands& commands) {
  const auto scroll = swiped.get(strip);
  if (scroll && !std::get<0>(*scroll)->user_swiping) commands.entity(strip).remove<Scrolling>();
}

}  // namespace

void reshuffle_layout_strip(
    world::Query<world::Entity, world::Ref<ReshuffleAroundMarker>, world::With<LayoutPosition>> requests,
    ScrollStrips strips, world::Query<world::Ref<ResizeAnchor>> anchors, DisplayQuery displays, params::Windows windows,
    world::Res<config::Config> config, SwipedStrips swiped, world::Commands commands) {
  if (requests.is_empty()) return;
  DROVIK_DEBUG(kReshuffleLog, "reshuffle_layout_strip");
  std::vector<IRect> all_displays;
  for (const auto& [info, dock] : displays) all_displays.push_back(info->bounds);
  // Each request slides its whole strip, so of two in one strip only one can stand: the focused
  // window's. A request made to keep the focus in view was made for the window focused then; when
  // the focus has moved on within the strip since (a window filed into the row in the frame the
  // user focused it), it shows the focused window, not push it out of view.
  const std::optional<params::WindowItem> focused = windows.focused();
  const bool focused_asks = focused && requests.get(focused->entity).has_value();
  for (const auto& [requested, marker] : requests) {
    {
      const std::optional<params::WindowLayout> requested_layout = windows.layout(requested);
      auto e = commands.entity(requested);
      e.remove<ReshuffleAroundMarker>();
      if (!requested_layout || !requested_layout->resize) e.remove<ResizeAnchor>();
    }
    const std::optional<StripScrollContext> cx = resolve_strip_scroll_context(requested, strips, displays, *config);
    if (!cx) continue;
    const bool focus_moved_on = focused && focused->entity != requested && cx->strip->contains(focused->entity);
    if (focus_moved_on && focused_asks) {
      DROVIK_TRACE(kReshuffleLog, "reshuffle_layout_strip: {} yields to the focused {}", requested, focused->entity);
      continue;
    }
    const world::Entity window = focus_moved_on && marker->keep_focus ? focused->entity : requested;
    const std::optional<params::WindowLayout> layout = windows.layout(window);
    if (cx->parked) {
      DROVIK_TRACE(kReshuffleLog, "reshuffle_layout_strip: skipping parked workspace {}", cx->strip_entity);
      continue;
    }
    if (!layout) continue;

    const auto anchor = anchors.get(window);
    ReshuffleInput in;
    in.viewport = cx->viewport;
    in.display_frame = cx->display_frame;
    in.position = cx->position;
    in.target = cx->target;
    in.layout_position = layout->layout_position;
    in.size = target_size(*layout);
    in.resizing = layout->resize.has_value() || anchor.has_value();
    in.anchor = anchor ? std::get<0>(*anchor)->x
                       : saturate((2 * std::int64_t{layout->position.x} + layout->bounds.x) / 2);
    in.auto_center = config->auto_center();
    in.continuous = config->continuous_swipe();
    in.hidden_ratio = config->window_hidden_ratio();
    in.keep_out_of_view = marker->keep_out_of_view;
    {
      const std::int64_t left = std::int64_t{cx->target.x} + layout->layout_position.x;
      const std::int64_t top = std::int64_t{cx->target.y} + layout->layout_position.y;
      in.parked_elsewhere =
          larger_part_elsewhere(WideRect{left, top, left + in.size.x, top + in.size.y}, cx->display, all_displays);
    }
    in.used_width = used_width(*cx->strip, windows);
    const auto strip_item = strips.get(cx->strip_entity);
    const auto& manual = std::get<5>(*strip_item);
    in.manual = manual.has_value();
    if (manual) in.manual_matches = signatures_match((*manual)->columns, strip_signature(*cx->strip, windows));

    const ReshuffleOutcome out = reshuffle_origin(in);
    if (out.kind == ReshuffleOutcome::Kind::KeepManual) {
      DROVIK_TRACE(kReshuffleLog, "reshuffle_layout_strip: keeping manual offset on {}", cx->strip_entity);
      continue;
    }
    if (out.drop_manual) {
      DROVIK_TRACE(kReshuffleLog, "reshuffle_layout_strip: manual offset on {} is stale", cx->strip_entity);
      commands.entity(cx->strip_entity).remove<ManualStripOffset>();
    }
    if (out.kind == ReshuffleOutcome::Kind::LeaveAlone) continue;
    DROVIK_TRACE(kReshuffleLog, "reshuffle_layout_strip: triggered for entity {}, offset {}", window, util::debug(out.origin));
    reposition_entity(commands, cx->strip_entity, out.origin);
    stop_coasting(cx->strip_entity, swiped, commands);
  }
}

void ensure_visible_in_strip(
    world::Query<world::Entity, world::Ref<EnsureVisibleMarker>, world::With<LayoutPosition>> requests,
    ScrollStrips strips, world::Query<world::Mut<Position>, world::With<LayoutStrip>> positions, DisplayQuery displays,
    params::Windows windows, world::Res<config::Config> config, SwipedStrips swiped, world::Commands commands) {
  if (requests.is_empty()) return;
  DROVIK_DEBUG(kReshuffleLog, "ensure_visible_in_strip");
  const std::optional<params::WindowItem> focused = windows.focused();
  // Strips snapped earlier in this run stand where they were put; their slide's end is dropped
  // only once this run's commands are applied.
  std::vector<world::Entity> snapped;
  for (const auto& [requested, marker] : requests) {
    const bool snap = marker->snap;
    commands.entity(requested).remove<EnsureVisibleMarker>();
    std::optional<StripScrollContext> cx = resolve_strip_scroll_context(requested, strips, displays, *config);
    if (!cx) continue;
    if (cx->parked) {
      DROVIK_TRACE(kReshuffleLog, "ensure_visible_in_strip: skipping parked workspace {}", cx->strip_entity);
      continue;
    }
    // The request is for the window focused when it was made; when the focus has moved on to
    // another window of the strip since (an OS report of the same frame), that one is shown.
    const world::Entity window =
        focused && focused->entity != requested && cx->strip->contains(focused->entity) ? focused->entity : requested;
    const std::optional<params::WindowLayout> layout = windows.layout(window);
    if (!layout) continue;
    // A strip snapped earlier in this run is where it now stands; any other is measured where it
    // is headed, a slide asked for in this frame (a reshuffle around a window that joined the
    // row) included, so that the window ends in view.
    if (std::find(snapped.begin(), snapped.end(), cx->strip_entity) != snapped.end()) {
      if (auto p = positions.get(cx->strip_entity)) cx->target = *std::get<0>(*p);
    }
    const IVec2 origin = ensure_visible_origin(cx->viewport, cx->target, layout->layout_position, layout->bounds);
    if (origin == cx->target) continue;
    DROVIK_TRACE(kReshuffleLog, "ensure_visible_in_strip: entity {}, scroll strip to {}", window, util::debug(origin));
    commands.entity(cx->strip_entity).remove<ManualStripOffset>();
    stop_coasting(cx->strip_entity, swiped, commands);
    if (snap) {
      if (auto p = positions.get(cx->strip_entity)) static_cast<IVec2&>(std::get<0>(*p).get_mut()) = origin;
      commands.entity(cx->strip_entity).remove<RepositionMarker>();
      snapped.push_back(cx->strip_entity);
    } else {
      reposition_entity(commands, cx->strip_entity, origin);
    }
  }
}

}  // namespace drovik::ecs::layout
