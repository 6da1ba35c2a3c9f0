#include "ecs/frames/os_frames.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "ecs/commands_ext.h"
#include "ecs/entity_events.h"
#include "ecs/layout/saturate.h"
#include "log/log.h"

namespace drovik::ecs {

bool swipe_idle(const ActiveScrolling& active) {
  auto it = active.begin();
  if (it == active.end()) return true;
  return !std::get<0>(*it)->user_swiping;
}

}  // namespace drovik::ecs

namespace drovik::ecs::systems {

namespace {

constexpr log::Target kOsFramesLog{"drovik::ecs::systems"};

// The rectangle spanned by Position and Position + Bounds, whatever the signs.
struct WorldFrame {
  IVec2 corner;
  IVec2 size;
};
WorldFrame world_frame(IVec2 position, IVec2 bounds) {
  const std::int64_t x2 = std::int64_t{position.x} + bounds.x;
  const std::int64_t y2 = std::int64_t{position.y} + bounds.y;
  return {{layout::saturate(std::min<std::int64_t>(position.x, x2)), layout::saturate(std::min<std::int64_t>(position.y, y2))},
          {layout::saturate(std::llabs(bounds.x)), layout::saturate(std::llabs(bounds.y))}};
}

bool passed_over(const std::optional<world::Ref<Unmanaged>>& unmanaged) {
  return unmanaged && (**unmanaged == Unmanaged::Minimized || **unmanaged == Unmanaged::Hidden);
}

// A window in native full screen is placed by the OS on a space of its own: its frame says nothing
// about the row it came from, which must keep the window's place for its return.
bool in_full_screen(const manager::windows::Window& window) { return window->is_full_screen(); }

template <class Query>
auto find_window(const Query& windows, manager::WindowId id) -> std::optional<typename Query::Item> {
  for (auto item : windows) {
    if ((*std::get<0>(item))->id() == id) return item;
  }
  return std::nullopt;
}

// The windows that the reports of one kind name this frame, to follow now. While the user swipes
// the active strip, none: the reports of windows outside the strips being swiped are held, the
// swipe's own moves dropped; the held ones are followed in the first frame after the swipe.
template <class Report, class Windows>
std::vector<manager::WindowId> reports_to_follow(world::MessageReader<events::Event>& events, bool idle,
                                                 const SwipedStrips& swiped, const Windows& windows,
                                                 HeldReports& held) {
  std::vector<manager::WindowId> ids;
  while (const events::Event* event = events.next())
    if (const auto* report = std::get_if<Report>(&event->value)) ids.push_back(report->window_id);
  if (idle) {
    ids.insert(ids.begin(), held.windows.begin(), held.windows.end());
    held.windows.clear();
    return ids;
  }
  for (const manager::WindowId id : ids) {
    const auto found = find_window(windows, id);
    if (!found || std::ranges::find(held.windows, id) != held.windows.end()) continue;
    const world::Entity entity = std::get<1>(*found);
    const bool swiped_along = std::ranges::any_of(swiped, [&](const auto& strip) {
      return std::get<1>(strip)->user_swiping && std::get<0>(strip)->contains(entity);
    });
    if (!swiped_along) held.windows.push_back(id);
  }
  return {};
}

}  // namespace

void window_resized_update_frame(
    world::MessageReader<events::Event> events,
    world::Query<world::Mut<manager::windows::Window>, world::Entity, world::Ref<Position>, world::Mut<Bounds>,
                 std::optional<world::Ref<Unmanaged>>, world::Has<ResizeMarker>, world::Without<layout::LayoutStrip>>
        windows,
    world::Query<world::Ref<layout::LayoutStrip>, world::Mut<Position>> strips,
    world::Query<world::Entity, world::With<FocusedMarker>> focused, ActiveScrolling active, SwipedStrips swiped,
    world::Local<HeldReports> held, world::Commands commands) {
  const bool idle = swipe_idle(active);
  if (events.unread() == 0 && (held->windows.empty() || !idle)) return;
  DROVIK_TRACE(kOsFramesLog, "window_resized_update_frame");
  using Resized = events::Event::WindowResized;
  for (const manager::WindowId id : reports_to_follow<Resized>(events, idle, swiped, windows, *held)) {
    const auto found = find_window(windows, id);
    if (!found) continue;
    auto [window, entity, position, bounds, unmanaged, resizing] = *found;
    if (passed_over(unmanaged) || resizing || in_full_screen(*window)) continue;
    const Result<manager::IRect> real = window.bypass_change_detection()->update_frame();
    if (!real) continue;

    std::optional<decltype(strips)::Item> strip;
    for (auto item : strips) {
      if (std::get<0>(item)->contains(entity)) {
        strip = item;
        break;
      }
    }
    const bool tabbed = strip && std::get<0>(*strip)->tabbed(entity);
    const WorldFrame before = world_frame(*position, *bounds);
    const IVec2 real_size{layout::saturate(layout::wide_width(*real)), layout::saturate(layout::wide_height(*real))};
    if (real_size == before.size) {
      if (!strip || tabbed) continue;
    } else if (tabbed) {
      // A tab's size is recorded without a commit or a new layout.
      static_cast<IVec2&>(bounds.bypass_change_detection()) = real_size;
      continue;
    } else {
      static_cast<IVec2&>(bounds.get_mut()) = real_size;
      if (!strip) continue;
    }

    const auto& [layout_strip, strip_position] = *strip;
    // Wider or narrower, the columns after it moved along, or those before it when its left edge
    // moved: the row scrolls so that a focused window of it, another one, stays in view. A new
    // height moves no column (the OS fits the windows a display that went leaves to the one they
    // land on), and a focus the user's swipe left out of view stays there.
    if (real_size.x != before.size.x && std::ranges::any_of(focused, [&](const auto& f) {
          return std::get<0>(f) != entity && layout_strip->contains(std::get<0>(f));
        }))
      reshuffle_keeping_focus(commands, entity);
    if (real->min.x != before.corner.x) {
      // The left edge moved: shift the strip so that the right edge stays where it was.
      Position& offset = strip_position.get_mut();
      offset.x = layout::saturate(std::int64_t{offset.x} + before.size.x - real_size.x);
    }

    const std::int64_t dy = std::int64_t{before.corner.y} - real->min.y;
    if (dy == 0) continue;
    const Result<std::size_t> index = layout_strip->index_of(entity);
    if (!index) continue;
    const Result<layout::Column> column = layout_strip->get(*index);
    const auto* stack = column ? std::get_if<layout::Stack>(&*column) : nullptr;
    if (!stack) continue;
    const auto row = std::find_if(stack->rows.begin(), stack->rows.end(),
                                  [entity](const layout::StackItem& r) { return r.contains(entity); });
    if (row == stack->rows.end() || row == stack->rows.begin()) continue;
    const std::optional<world::Entity> above = std::prev(row)->first();
    if (!above) continue;
    const auto above_item = windows.get(*above);
    if (!above_item) continue;
    world::Mut<Bounds> above_bounds = std::get<3>(*above_item);
    const std::int64_t height = std::int64_t{above_bounds->y} - dy;
    if (height > 200) above_bounds.get_mut().y = layout::saturate(height);
  }
}

void window_moved_update_frame(world::MessageReader<events::Event> events, MovedWindows windows,
                               world::MessageWriter<AdoptedCorner> adopted, ActiveScrolling active, SwipedStrips swiped,
                               world::Local<HeldReports> held) {
  const bool idle = swipe_idle(active);
  if (events.unread() == 0 && (held->windows.empty() || !idle)) return;
  DROVIK_TRACE(kOsFramesLog, "window_moved_update_frame");
  using Moved = events::Event::WindowMoved;
  for (const manager::WindowId id : reports_to_follow<Moved>(events, idle, swiped, windows, *held)) {
    const auto found = find_window(windows, id);
    if (!found) continue;
    auto [window, entity, position, bounds, unmanaged, repositioning] = *found;
    if (passed_over(unmanaged) || repositioning || in_full_screen(*window)) continue;
    const Result<manager::IRect> real = window.bypass_change_detection()->update_frame();
    if (!real) continue;
    if (real->min == world_frame(*position, *bounds).corner) continue;
    static_cast<IVec2&>(position.get_mut()) = real->min;
    adopted.write(AdoptedCorner{entity});
  }
}

void reread_frames_moved_while_repositioning(world::MessageReader<events::Event> events,
                                             world::RemovedComponents<RepositionMarker> ended, MovedWindows windows,
                                             world::Local<MovedWhileRepositioning> reported, world::Commands commands) {
  while (const events::Event* event = events.next()) {
    const auto* moved = std::get_if<events::Event::WindowMoved>(&event->value);
    if (!moved) continue;
    const auto found = find_window(windows, moved->window_id);
    if (found && std::get<5>(*found)) reported->insert(std::get<1>(*found));
  }
  if (ended.unread() == 0) return;
  DROVIK_TRACE(kOsFramesLog, "reread_frames_moved_while_repositioning");
  while (const world::Entity* next = ended.next()) {
    const auto found = windows.get(*next);
    // Moving again: the end of that move decides.
    if (found && std::get<5>(*found)) continue;
    if (reported->erase(*next) == 0 || !found) continue;
    auto [window, entity, position, bounds, unmanaged, repositioning] = *found;
    if (passed_over(unmanaged) || in_full_screen(*window)) continue;
    const Result<manager::IRect> real = window.bypass_change_detection()->update_frame();
    if (!real || real->min == world_frame(*position, *bounds).corner) continue;
    DROVIK_DEBUG(kOsFramesLog, "window {} moved while the world moved it", (*window)->id());
    commands.trigger(SendMessageTrigger{events::Event(events::Event::WindowMoved{(*window)->id()})});
  }
  // Windows gone while their move was not watched.
  std::erase_if(*reported, [&](world::Entity e) { return !windows.contains(e); });
}

}  // namespace drovik::ecs::systems
