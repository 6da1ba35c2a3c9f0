/*
 * Answers directional lookups inside a strip, queues focus requests, works out strip offsets and
 * lists floating windows in view. The lookups and the offset only read what the caller passes in,
 * and an empty result means there is nothing to act on. Entity changes go through the command
 * buffer, but focus_with_verification writes the paging state directly, so that change is visible
 * at once. Coordinates are summed in 64 bits and saturated back to 32, so extreme positions stop
 * at the limit instead of wrapping.
 */
#include "commands/helpers.h"

#include <algorithm>
#include <unordered_set>

#include "ecs/commands_ext.h"
#include "ecs/layout/direction.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "ecs/layout/scroll_into_view.h"
#include "ecs/timeout.h"
#include "log/log.h"
#include "util/debug.h"

namespace drovik::commands {

namespace {

constexpr log::Target kHelpersLog{"drovik::commands"};

using ecs::layout::Column;
using ecs::layout::LayoutStrip;
using ecs::layout::saturate;

using ecs::layout::visible_window_at;

// The rectangle between a point and that point plus a size, whichever way the size points.
manager::IRect spanned(ecs::IVec2 origin, ecs::IVec2 size) {
  // A negative size puts the second corner before the origin, hence the min and max below: origin
  // 100 with size -30 spans 70 to 100.
  const std::int32_t x2 = saturate(std::int64_t{origin.x} + size.x);
  const std::int32_t y2 = saturate(std::int64_t{origin.y} + size.y);
  return {{std::min(origin.x, x2), std::min(origin.y, y2)}, {std::max(origin.x, x2), std::max(origin.y, y2)}};
}

// The corner start moved into [lo, hi] (hi = far edge - size), or onto the covering range.
std::int32_t clamp_axis(std::int64_t start, std::int64_t size, std::int64_t vmin, std::int64_t vmax) {
  // In a range of 0 to 1000, a size of 400 gives lo 0 and hi 600, so a start of 800 becomes 600. A
  // size of 1200 gives hi -200; the bounds are then swapped, since std::clamp needs them in order,
  // and any start from -200 to 0 keeps the range covered.
  const std::int64_t lo = vmin;
  const std::int64_t hi = vmax - size;
  return saturate(std::clamp(start, std::min(lo, hi), std::max(lo, hi)));
}

}  // namespace

std::optional<world::Entity> get_window_in_direction(const Direction& direction, world::Entity window,
                                                     const LayoutStrip& strip) {
  const std::optional<world::Entity> found = ecs::layout::window_in_direction(direction, window, strip);
  DROVIK_DEBUG(kHelpersLog, "get_window_in_direction: {} from {} in {}: {}", util::debug_string(direction), window,
               ecs::layout::display_text(strip), util::debug_string(found));
  return found;
}

std::optional<world::Entity> active_focus_candidate(const Direction& direction, world::Entity current,
                                                    const LayoutStrip& strip, const StripsQuery& strips) {
  if (strip.contains(current)) {
    if (auto found = get_window_in_direction(direction, current, strip)) return found;
    const auto index = strip.index_of(current);
    // Only East from the last column may leave the strip: with three columns that is index 2, as 2
    // + 1 equals the size. Every other failed lookup ends here.
    if (direction.kind() != Direction::East || !index || *index + 1 != strip.columns.size()) return std::nullopt;
    for (const auto& [other, entity, fullscreen] : strips) {
      // Skipping this strip's own id keeps a full-screen strip from handing focus back to itself.
      // The first other full-screen strip in query order decides the result, even if it has no
      // visible window.
      if (!fullscreen || other->id == strip.id) continue;
      return visible_window_at(other.get(), 0);
    }
    return std::nullopt;
  }
  switch (direction.kind()) {
    case Direction::North:
    case Direction::South: return std::nullopt;
    case Direction::West:
    // The empty check comes first because size() - 1 would wrap around on a strip without columns.
    case Direction::Last: return strip.columns.empty() ? std::nullopt : visible_window_at(strip, strip.columns.size() - 1);
    case Direction::East:
    case Direction::First: return visible_window_at(strip, 0);
    case Direction::Nth: return visible_window_at(strip, direction.position());
  }
  return std::nullopt;
}

void focus_with_verification(world::Entity window, std::optional<world::Entity> current,
                             ecs::scroll::PageGestureState* page, world::Commands& commands) {
  // An empty `current` also differs from `window`, so the check is armed when no focus is known.
  if (current != window) {
    // If the entity cannot be found, neither the pending page nor the check is set, so no page is
    // left waiting for it here.
    if (auto target = commands.get_entity(window)) {
      // Replaces whatever the paging state was waiting for before.
      if (page) page->pending = ecs::scroll::PageAwaiting{window, std::nullopt};
      target->insert(ecs::VerifyFocus{false}, ecs::Timeout::for_component<ecs::VerifyFocus>(focus_verification_time));
    }
  }
  // Runs even when the window already has focus, so that it is still raised.
  ecs::focus_entity(commands, window, true);
}

std::optional<ecs::IVec2> snap_strip_position(world::Entity window, const ecs::params::Windows& windows,
                                              const manager::display::Display& display,
                                              std::optional<ecs::DockPosition> dock, const config::Config& config) {
  const auto layout = windows.layout(window);
  if (!layout) return std::nullopt;
  const manager::IRect current = spanned(layout->position, layout->bounds);
  ecs::IVec2 start = current.min;
  ecs::IVec2 size{current.max.x - current.min.x, current.max.y - current.min.y};
  // A requested position or size takes the place of the current one, so the offset suits the frame
  // the window is heading for and not one it is about to leave.
  if (layout->reposition) {
    start = *layout->reposition;
    size = layout->bounds;
  }
  if (layout->resize) size = *layout->resize;
  const manager::IRect viewport = ecs::layout::actual_display_bounds(display, dock, config);
  // The clamped corner is where the window should stand; taking away its place within the strip
  // gives the strip's own position. With a viewport of 0 to 1000, a window 400 wide at 800 is
  // clamped to 600; if its layout position is 1200, the strip goes to -600.
  const std::int32_t x = clamp_axis(start.x, size.x, viewport.min.x, viewport.max.x);
  const std::int32_t y = clamp_axis(start.y, size.y, viewport.min.y, viewport.max.y);
  return ecs::IVec2{saturate(std::int64_t{x} - layout->layout_position.x),
                    saturate(std::int64_t{y} - layout->layout_position.y)};
}

void mark_manual_offset(world::Entity strip_entity, const LayoutStrip& strip, const ecs::params::Windows& windows,
                        world::Commands& commands) {
  auto target = commands.get_entity(strip_entity);
  if (!target) return;
  // The signature is computed at this call, not when the buffered insert is applied, so strip and
  // windows must already be in the state to be recorded.
  target->insert(ecs::ManualStripOffset{ecs::layout::strip_signature(strip, windows)});
}

std::vector<world::Entity> visible_floating_entities(const ecs::params::Windows& windows,
                                                     const manager::WindowManagerApi& window_manager,
                                                     std::uint64_t space_id, const manager::IRect& area) {
  const auto ids = window_manager.windows_in_workspace(space_id);
  if (!ids || ids->empty()) return {};
  // The ids come from the window server and the entities from the world; the set joins the two
  // without searching the id list for each window.
  const std::unordered_set<manager::WindowId> on_space(ids->begin(), ids->end());
  std::vector<world::Entity> visible;
  for (const world::Entity entity : windows.iter()) {
    const auto entry = windows.get_all(entity);
    if (!entry || entry->unmanaged != ecs::Unmanaged::Floating) continue;
    if (!on_space.contains(entry->window->id())) continue;
    const auto layout = windows.layout(entity);
    if (!layout) continue;
    const manager::IRect frame = spanned(layout->position, layout->bounds);
    // The strict comparison leaves out frames that only touch: 1000 to 1400 against an area of 0
    // to 1000 compares 1000 with 1000 and fails. A frame of zero width or height fails in the same
    // way.
    if (std::max(frame.min.x, area.min.x) < std::min(frame.max.x, area.max.x) &&
        std::max(frame.min.y, area.min.y) < std::min(frame.max.y, area.max.y))
      visible.push_back(entity);
  }
  return visible;
}

}  // namespace drovik::commands
