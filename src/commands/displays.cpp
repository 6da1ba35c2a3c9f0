/*
 * Carries a window or the pointer over to another display. The window move first finds the target,
 * the receiving row and the row that holds the window, and changes nothing if one is missing; only
 * then does the window pass from one strip to the other. Its size follows later, in a deferred
 * system that gets a MovedWindow and looks everything else up afresh. The pointer move narrows
 * down from display to row to window, using the same rectangle helpers.
 */
#include "commands/displays.h"

#include <algorithm>
#include <tuple>

#include "ecs/commands_ext.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "ecs/timeout.h"
#include "ecs/workspace/markers.h"
#include "log/log.h"
#include "util/debug.h"
#include "util/numbers.h"

namespace drovik::commands {

namespace {

constexpr log::Target kDisplaysLog{"drovik::commands"};

using ecs::layout::saturate;

// The sum is taken in 64 bits, as two 32-bit coordinates can overflow 32. Division truncates
// towards zero: middle(1920, 4480) is 3200, middle(-3, 0) is -1.
std::int32_t middle(std::int32_t a, std::int32_t b) { return saturate((std::int64_t{a} + b) / 2); }

ecs::IVec2 centre(const manager::IRect& rect) {
  return {middle(rect.min.x, rect.max.x), middle(rect.min.y, rect.max.y)};
}

bool contains(const manager::IRect& rect, ecs::IVec2 point) {
  return rect.min.x <= point.x && point.x <= rect.max.x && rect.min.y <= point.y && point.y <= rect.max.y;
}

// The window's rectangle between its position and its position plus its size.
manager::IRect frame_of(const ecs::params::WindowLayout& layout) {
  // A negative size would put this corner before the position; the min and max below put the edges
  // in order, so that min never exceeds max.
  const std::int32_t x2 = saturate(std::int64_t{layout.position.x} + layout.bounds.x);
  const std::int32_t y2 = saturate(std::int64_t{layout.position.y} + layout.bounds.y);
  return {{std::min(layout.position.x, x2), std::min(layout.position.y, y2)},
          {std::max(layout.position.x, x2), std::max(layout.position.y, y2)}};
}

std::optional<ecs::DockPosition> dock_of(const std::optional<world::Ref<ecs::DockPosition>>& dock) {
  return dock ? std::optional(dock->get()) : std::nullopt;
}

}  // namespace

std::int32_t usable_top(const manager::display::Display& display) {
  return ecs::layout::area_below_menubar(display).min.y;
}

void to_next_display(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                     ecs::params::ActiveDisplayMut active, ShownRows rows, HoldingRows holding,
                     world::Res<config::Config> config, world::Res<manager::WindowManager> window_manager,
                     world::Commands commands) {
  // None of the returns below puts the command back: a move that cannot be made is dropped, not
  // tried again.
  const auto command = next_command(events, inbox, is_operation<Operation::ToNextDisplay>);
  if (!command) return;
  const types::commands::MoveFocus move = std::get<Operation::ToNextDisplay>(operation_of(*command).value).focus;
  const auto focused = windows.focused();
  if (!focused) return;
  const auto entry = windows.get_all(focused->entity);
  if (!entry || entry->unmanaged) return;
  const world::Entity window = focused->entity;

  // These are the bounds of the display being left, since the ratio below is a share of the old
  // usable width.
  const manager::IRect usable =
      ecs::layout::actual_display_bounds(active.display.display.get(), dock_of(active.display.dock), config.get());
  const std::int64_t usable_width = std::int64_t{usable.max.x} - usable.min.x;

  std::optional<manager::display::Display> target;
  // Takes the first of the other displays in query order; no distance or direction is weighed.
  for (const auto& [display] : active.other_displays) {
    target = display.get();
    break;
  }
  if (!target) {
    DROVIK_DEBUG(kDisplaysLog, "no other display to move window to.");
    return;
  }
  const manager::IRect bounds = target->bounds;
  DROVIK_DEBUG(kDisplaysLog, "moving window (id {}, {}) to display {}: {}.", focused->window->id(), window, target->id,
               (std::int64_t{bounds.max.x} - bounds.min.x) / 2);

  const auto layout = windows.layout(window);
  if (!layout) return;
  const std::int32_t width = layout->bounds.x;
  // A 960 wide window on 1920 usable points gives 0.5, which becomes 1280 on a display with 2560.
  // The guard avoids a division by zero or a negative share.
  const std::optional<double> ratio =
      usable_width > 0 ? std::optional(static_cast<double>(width) / static_cast<double>(usable_width)) : std::nullopt;

  // The row to receive the window is found before anything changes, so that a display whose row
  // is missing leaves the window where it is rather than in no strip at all.
  const auto space = window_manager.get()->active_display_space(target->id);
  std::optional<std::tuple<ecs::layout::LayoutStrip*, world::Entity, world::Entity>> receiving;
  if (space) {
    for (auto [row_entity, strip, parent, fullscreen] : rows) {
      if (strip->id != *space) continue;
      // macOS keeps a full-screen space to its one window.
      if (fullscreen) {
        DROVIK_DEBUG(kDisplaysLog, "display {} shows a window in full screen", target->id);
        return;
      }
      receiving.emplace(&strip.get_mut(), parent->get(), row_entity);
      break;
    }
  }
  if (!receiving) {
    DROVIK_DEBUG(kDisplaysLog, "no row shown on display {}", target->id);
    return;
  }
  ecs::layout::LayoutStrip* from = nullptr;
  bool from_shown = false;
  for (auto [row_entity, strip, fullscreen] : holding) {
    if (!strip->contains(window)) continue;
    // A window in full screen stays on its own space: macOS moves it nowhere else.
    if (fullscreen) {
      DROVIK_DEBUG(kDisplaysLog, "window {} is in full screen; it stays on its space", window);
      return;
    }
    // from stays null when the window already sits in the receiving row, and also when no row
    // holds it; both end at the check after the loop.
    if (row_entity != std::get<2>(*receiving)) from = &strip.get_mut();
    from_shown = row_entity == active.strip.entity;
    break;
  }
  if (from == nullptr) return;

  // The inset is added back to bounds.min.y, so the window's top lands on usable_top. For bounds
  // from x 1920 to 4480 and a width of 960, its left edge is 3200 - 480 = 2720.
  const std::int32_t top_inset = saturate(std::int64_t{usable_top(*target)} - bounds.min.y);
  ecs::reposition_entity(commands, window,
                         {saturate(std::int64_t{middle(bounds.min.x, bounds.max.x)} - width / 2),
                          saturate(std::int64_t{bounds.min.y} + top_inset)});
  if (move == types::commands::MoveFocus::Follow)
    window_manager.get()->warp_mouse(centre(ecs::layout::area_below_menubar(*target)));

  // The neighbour must be looked up while the strip still holds the window, so before remove. A
  // row other than the active one yields none, which sends the focus along with the window even
  // under Stay.
  std::optional<world::Entity> neighbour;
  if (from_shown) {
    neighbour = from->left_neighbour(window);
    if (!neighbour) neighbour = from->right_neighbour(window);
  }
  from->remove(window);
  if (neighbour) {
    ecs::reshuffle_around(commands, *neighbour);
    if (move == types::commands::MoveFocus::Stay) ecs::focus_entity(commands, *neighbour, false);
  }

  auto& [row, display_entity, row_entity] = *receiving;
  row->append(window);
  ecs::reshuffle_around(commands, window);
  // A window that keeps the focus takes the active row and display along: the next command
  // starts from where the focus is.
  if (move == types::commands::MoveFocus::Follow || !neighbour) {
    commands.entity(row_entity).insert(ecs::ActiveWorkspaceMarker{});
    commands.entity(display_entity).insert(ecs::ActiveDisplayMarker{});
  }

  schedule_moved_window_refresh(MovedWindow{ratio, display_entity, window}, commands);
}

void schedule_moved_window_refresh(const MovedWindow& moved, world::Commands& commands) {
  // The lambda runs after this call has returned, so it captures moved by value and receives fresh
  // queries and its own Commands.
  const world::SystemId refresh =
      commands.register_system([moved](DisplaysWithDock displays, WindowBounds window_bounds, SwipedRows rows,
                                       world::Res<config::Config> settings, world::Commands later) {
        // The row under the user's fingers is placed by the swipe alone: a window made wider there
        // at its place of the moment may reach mostly onto the next display, where the OS files it.
        const bool swiped = std::ranges::any_of(rows, [&](const auto& row) {
          return std::get<1>(row)->user_swiping && std::get<0>(row)->contains(moved.window);
        });
        if (swiped) {
          // Registers a new system with a new timeout, so the check repeats after each delay until
          // the swipe has ended.
          schedule_moved_window_refresh(moved, later);
          return;
        }
        refresh_moved_window_size(moved, displays, window_bounds, settings.get(), later);
      });
  ecs::Timeout::callback(refresh, commands);
}

void refresh_moved_window_size(const MovedWindow& moved, const DisplaysWithDock& displays, const WindowBounds& bounds,
                               const config::Config& config, world::Commands& commands) {
  const auto display = displays.get(moved.display);
  if (!display) return;
  const auto& [os_display, dock] = *display;
  const manager::IRect usable = ecs::layout::actual_display_bounds(os_display.get(), dock_of(dock), config);
  const std::int64_t usable_width = std::int64_t{usable.max.x} - usable.min.x;
  const std::int64_t usable_height = std::int64_t{usable.max.y} - usable.min.y;
  // Read even when a ratio supplies the width, since a missing entry also means there is no window
  // to resize.
  const auto current = bounds.get(moved.window);
  if (!current) return;
  DROVIK_DEBUG(kDisplaysLog, "Refreshing size of window {}", moved.window);
  // The share is not clamped: a window 1.2 times the old usable width keeps that factor, so 1000
  // usable points give 1200.
  const std::int32_t width =
      moved.ratio ? util::saturating_round<std::int32_t>(*moved.ratio * static_cast<double>(usable_width))
                  : std::get<0>(*current)->x;
  ecs::resize_entity(commands, moved.window, {width, saturate(usable_height)});
  // The focus may have moved on within the row since the window arrived.
  ecs::reshuffle_keeping_focus(commands, moved.window);
}

void mouse_to_next_display(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows, AllDisplays displays,
                           RowsBySelection rows, world::Res<manager::WindowManager> window_manager,
                           world::Commands commands) {
  if (!next_command(events, inbox, is_command<Command::Mouse>)) return;
  DROVIK_DEBUG(kDisplaysLog, "mouse_to_next_display");
  const auto pointer = window_manager.get()->cursor_position();
  if (!pointer) return;
  const ecs::IVec2 point{util::saturating_round<std::int32_t>(pointer->x),
                         util::saturating_round<std::int32_t>(pointer->y)};

  std::optional<manager::display::Display> target;
  // With several candidates the first in query order wins, not the nearest.
  for (const auto& [display] : displays) {
    if (contains(ecs::layout::area_below_menubar(display.get()), point)) continue;
    target = display.get();
    break;
  }
  if (!target) {
    DROVIK_DEBUG(kDisplaysLog, "no other display to move mouse to.");
    return;
  }
  const auto space = window_manager.get()->active_display_space(target->id);
  if (!space) return;

  // The selected row of the space, else its lowest row.
  ecs::workspace::SelectedElseLowest<const ecs::layout::LayoutStrip*> choice;
  for (const auto& [strip, selected] : rows)
    if (strip->id == *space) choice.offer(selected, strip->virtual_index, &strip.get());
  if (!choice.row) return;
  const ecs::layout::LayoutStrip* row = *choice.row;

  const manager::IRect below = ecs::layout::area_below_menubar(*target);
  std::optional<world::Entity> chosen;
  manager::IRect chosen_frame{};
  std::int64_t chosen_overlap = 0;
  for (const world::Entity window : row->all_windows()) {
    const auto layout = windows.layout(window);
    if (!layout) continue;
    const manager::IRect frame = frame_of(*layout);
    // Only the horizontal overlap counts. With a display from 1920 to 4480, a frame from 1800 to
    // 2400 overlaps by 2400 - 1920 = 480; one wholly beside it gets 0 instead of a negative
    // number.
    const std::int64_t overlap = std::max<std::int64_t>(
        0, std::int64_t{std::min(frame.max.x, target->bounds.max.x)} - std::max(frame.min.x, target->bounds.min.x));
    // The first window with a layout is taken even at overlap 0, and a tie keeps the earlier one,
    // so chosen stays empty only when no window has a layout.
    if (chosen && overlap <= chosen_overlap) continue;
    chosen = window;
    chosen_frame = frame;
    chosen_overlap = overlap;
  }
  if (!chosen) {
    DROVIK_DEBUG(kDisplaysLog, "no suitable windows on the other display to move the mouse.");
    window_manager.get()->warp_mouse(centre(below));
    return;
  }
  // Clipped to the area below the menu bar, so that the centre is that of the part showing there,
  // not of the whole window.
  manager::IRect clipped{{std::max(chosen_frame.min.x, below.min.x), std::max(chosen_frame.min.y, below.min.y)},
                         {std::min(chosen_frame.max.x, below.max.x), std::min(chosen_frame.max.y, below.max.y)}};
  // A frame outside the area comes out inverted, say min 4600 with max 4480; lowering min to max
  // restores the order, here 4480 to 4480.
  clipped.min.x = std::min(clipped.min.x, clipped.max.x);
  clipped.min.y = std::min(clipped.min.y, clipped.max.y);
  DROVIK_DEBUG(kDisplaysLog, "warping mouse to {}", util::debug_string(clipped));
  window_manager.get()->warp_mouse(centre(clipped));
  ecs::focus_entity(commands, *chosen, true);
}

}  // namespace drovik::commands
