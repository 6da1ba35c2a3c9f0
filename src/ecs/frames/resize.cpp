/*
 * Keeps a window's horizontal anchor through a resize and reconciles the world with the size the
 * application really took. A new ResizeMarker makes record_resize_anchor store the anchor; when
 * the marker goes, window_resize_verifier compares Bounds with the OS frame and, on a mismatch,
 * turns the anchor into an AwaitResize. A further resize from the same place takes that anchor
 * over. Otherwise settle_refused_resize waits for the timer, evens out the column's widths and
 * puts the anchor back on the focused window.
 */
#include "ecs/frames/resize.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/layout/saturate.h"
#include "ecs/systems/vector_text.h"
#include "log/log.h"

namespace drovik::ecs::triggers {

namespace {

constexpr log::Target kResizeLog{"drovik::ecs::triggers"};
// The time an application has to comply late: the frame is read again when it runs out.
constexpr std::chrono::seconds kAwaitResize{1};

using systems::VectorText;

// The x the window is heading for, so that a move still being animated compares equal to its end
// point and not to a passing position.
std::int32_t target_x(world::Ref<Position> position, const std::optional<world::Ref<RepositionMarker>>& marker) {
  return marker ? (*marker)->x : position->x;
}

IVec2 size_of(const manager::IRect& frame) {
  return {layout::saturate(layout::wide_width(frame)), layout::saturate(layout::wide_height(frame))};
}

// Absorbs rounding by the application: 801 against 800 passes on an axis, 802 does not. The
// differences are taken in 64 bits so that extreme values cannot overflow.
bool within_a_pixel(IVec2 a, IVec2 b) {
  return std::llabs(std::int64_t{a.x} - b.x) <= 1 && std::llabs(std::int64_t{a.y} - b.y) <= 1;
}

// The column holding the window, from the first strip that has it.
std::optional<layout::Column> column_of(const world::Query<world::Ref<layout::LayoutStrip>>& strips,
                                        world::Entity window) {
  for (auto [strip] : strips) {
    if (const Result<std::size_t> index = strip->index_of(window)) {
      if (Result<layout::Column> column = strip->get(*index)) return std::move(*column);
    }
  }
  return std::nullopt;
}

}  // namespace

// The query leaves out windows that already have a ResizeAnchor, so a marker inserted again in the
// middle of a resize keeps the first anchor.
void record_resize_anchor(world::Trigger<world::OnInsert<ResizeMarker>> trigger,
                          world::Query<world::Ref<Position>, std::optional<world::Ref<RepositionMarker>>,
                                       world::Ref<Bounds>, std::optional<world::Ref<AwaitResize>>,
                                       world::Without<ResizeAnchor>>
                              windows,
                          world::Commands commands) {
  const world::Entity entity = trigger.target();
  const auto found = windows.get(entity);
  if (!found) return;
  const auto& [position, marker, bounds, await] = *found;
  const std::int32_t target = target_x(position, marker);
  std::int64_t anchor = 0;
  if (await && (*await)->origin_x == target) {
    // The resize the application did not fully carry out keeps its anchor.
    anchor = std::int64_t{target} + (*await)->anchor_offset;
  } else {
    // The horizontal centre, x plus half the width, with a single division: Position 100 and
    // Bounds 600 give (600 + 200) / 2 = 400.
    anchor = (std::int64_t{bounds->x} + 2 * std::int64_t{position->x}) / 2;
  }
  // Dropping AwaitResize also calls off the pending settlement, as the new resize will be verified
  // at its own end.
  commands.entity(entity).insert(ResizeAnchor{layout::saturate(anchor)}).remove<AwaitResize>();
}

void window_resize_verifier(world::RemovedComponents<ResizeMarker> ended,
                            world::Query<world::Entity, world::With<ResizeMarker>> resizing,
                            world::Query<world::Entity> alive, ResizedWindows windows,
                            world::Query<world::Ref<layout::LayoutStrip>> strips, world::Commands commands) {
  while (const world::Entity* next = ended.next()) {
    const world::Entity entity = *next;
    // The marker was removed and inserted again: the end of the newer resize decides.
    if (resizing.contains(entity)) continue;
    if (!alive.contains(entity)) continue;
    // Done before the early exits below, so that an anchor does not outlive its resize even when
    // the frame cannot be read.
    commands.entity(entity).remove<ResizeAnchor>();
    const auto found = windows.get(entity);
    if (!found) continue;
    auto [window, position, marker, bounds, anchor, focused] = *found;
    manager::windows::WindowApi& os = *window.bypass_change_detection();
    const Result<manager::IRect> frame = os.update_frame();
    if (!frame) continue;
    const IVec2 requested = *bounds;
    const IVec2 real = size_of(*frame);
    if (within_a_pixel(requested, real)) continue;

    DROVIK_DEBUG(kResizeLog, "window '{}'({}) did not fully resized to {}, was {} instead", os.title().value_or(""), os.id(),
                 VectorText{requested}, VectorText{real});
    if (anchor) {
      // The anchor is kept relative to the target x: anchor 400 with origin 100 is stored as 300,
      // and a later resize from 100 gets 400 back.
      const std::int32_t origin = target_x(position, marker);
      commands.entity(entity).insert(AwaitResize{world::Timer(kAwaitResize), requested, origin,
                                                 layout::saturate(std::int64_t{(*anchor)->x} - origin)});
    }
    // The world accepts the size the OS reports. The rest of the column is widened only when the
    // window came out at least 2 px wider than asked; a narrower one, or a difference in height
    // alone, ends here.
    static_cast<IVec2&>(bounds.get_mut()) = real;
    if (std::int64_t{real.x} < std::int64_t{requested.x} + 2) continue;

    // Too wide: the narrower windows of its column follow it, each keeping its own height (in a
    // stack every row has a height of its own).
    const std::optional<layout::Column> column = column_of(strips, entity);
    if (!column) continue;
    std::vector<std::pair<world::Entity, IVec2>> members;
    std::int32_t widest = 0;
    for (const world::Entity member : column->windows()) {
      const auto item = windows.get(member);
      if (!item) continue;
      // For the window itself this is already the real size written above, so it counts toward the
      // widest.
      const IVec2 size = *std::get<3>(*item);
      const std::int32_t width = layout::saturate(std::llabs(std::int64_t{size.x}));
      widest = std::max(widest, width);
      members.emplace_back(member, size);
    }
    for (const auto& [member, size] : members) {
      // With a real width of 640, a member at 600 grows to 640. If another stands at 700, that is
      // the widest and members follow it, but the window that refused is left as it is.
      if (member == entity || std::llabs(std::int64_t{size.x}) >= widest) continue;
      resize_entity(commands, member, {widest, size.y});
    }
  }
}

// Runs through every waiting window and acts once its timer has finished, its column is at rest
// and it has not been sent elsewhere.
void settle_refused_resize(world::Query<world::Entity, world::Ref<Position>, std::optional<world::Ref<RepositionMarker>>,
                                        world::Mut<AwaitResize>>
                               awaiting,
                           ResizedWindows windows, world::Query<world::Entity, world::With<ResizeMarker>> resizing,
                           world::Query<world::Ref<layout::LayoutStrip>> strips, world::Res<world::VirtualTime> time,
                           world::Commands commands) {
  for (auto [entity, position, marker, await_handle] : awaiting) {
    AwaitResize& await = await_handle.get_mut();
    await.timer.tick(time->delta());
    if (!await.timer.finished()) continue;
    const std::optional<layout::Column> column = column_of(strips, entity);
    if (!column) {
      commands.entity(entity).remove<AwaitResize>();
      continue;
    }
    const auto still_resizing = [&] {
      for (const world::Entity member : column->windows()) {
        if (resizing.contains(member)) return true;
      }
      return false;
    };
    // The column settles once nothing in it is being resized; the finished timer waits.
    if (still_resizing()) continue;
    // The wait ends here whatever the checks below find. They still read await, so the removal
    // must not take effect before this iteration is over.
    commands.entity(entity).remove<AwaitResize>();
    const std::int32_t origin = await.origin_x;
    // The window has a new target since the refusal, so the stored offset no longer applies.
    if (target_x(position, marker) != origin) continue;

    std::int32_t widest = 0;
    bool refused = false;
    // Cleared when a member is missing from the query or its frame cannot be read; a widest width
    // taken from part of the column must not be imposed on the rest. Sizes already read stay in
    // Bounds.
    bool complete = true;
    std::optional<world::Entity> anchor_window;
    for (const world::Entity member : column->windows()) {
      const auto item = windows.get(member);
      if (!item) {
        complete = false;
        continue;
      }
      auto [window, member_position, member_marker, bounds, anchor, focused] = *item;
      const Result<manager::IRect> frame = window.bypass_change_detection()->update_frame();
      if (!frame) {
        complete = false;
        continue;
      }
      const IVec2 real = size_of(*frame);
      widest = std::max(widest, real.x);
      // Compared first, because get_mut would mark Bounds as changed even when the value is the
      // same.
      if (static_cast<IVec2>(*bounds) != real) static_cast<IVec2&>(bounds.get_mut()) = real;
      // Judged on the fresh frame, so an application that complied during the wait is no longer
      // counted as refusing.
      if (member == entity) refused = !within_a_pixel(await.requested, real);
      // The anchor goes to the focused member, provided it shares the origin; without one the
      // widths are evened out but nothing is reshuffled.
      if (focused && target_x(member_position, member_marker) == origin) anchor_window = member;
    }
    if (!complete) continue;
    for (const world::Entity member : column->windows()) {
      const auto item = windows.get(member);
      if (!item) continue;
      world::Mut<Bounds> bounds = std::get<3>(*item);
      // Members at 640 and 600 both end at 640; heights stay as read.
      if (bounds->x != widest) bounds.get_mut().x = widest;
    }
    if (refused && anchor_window) {
      if (auto e = commands.get_entity(*anchor_window)) {
        // Turns the offset back into a coordinate: origin 100 and offset 300 give 400. It is
        // inserted ahead of the reshuffle around the same window.
        e->insert(ResizeAnchor{layout::saturate(std::int64_t{origin} + await.anchor_offset)});
      }
      reshuffle_around(commands, *anchor_window);
    }
  }
}

}  // namespace drovik::ecs::triggers
