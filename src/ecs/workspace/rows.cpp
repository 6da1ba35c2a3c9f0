/*
 * Turns commands that switch between the numbered rows of a space, or send the focused window to
 * another row, into strip edits and markers. A switch adds ActiveWorkspaceMarker to an existing
 * row or spawns a new row that is already active. A move has two stages joined by
 * VirtualMoveMarker: the command handler works out the target number and marks the window, then a
 * second system finds or creates that row, carries the window over with its tab group and settles
 * the focus. Both command handlers work on the same sorted list of rows, whose numbers may have
 * gaps. Spaces that gain a strip have clashing numbers changed, since the moves look a row up by
 * space and number.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/layout/direction.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "ecs/workspace/systems.h"
#include "log/log.h"
#include "util/debug.h"

namespace drovik::ecs::workspace {

namespace {

inline constexpr log::Target kRowsLog{"drovik::ecs::workspace"};

using layout::saturate;
using types::commands::Command;
using types::commands::Direction;
using types::commands::MoveFocus;
using types::commands::Operation;

// The number after `row`, held at the top of the range instead of wrapping to row 0.
std::uint32_t row_after(std::uint32_t row) {
  return row == std::numeric_limits<std::uint32_t>::max() ? row : row + 1;
}

// A copy of what the commands need from a strip, so that rows can be sorted apart from the query.
// `index` is the row's own number, not its place in the list: rows 0, 2 and 5 stand at places 0, 1
// and 2.
struct Row {
  world::Entity entity;
  std::uint32_t index = 0;
  bool active = false;
};

// The rows of the active strip's space by number (query order among equal numbers), and the
// position of the first active one among them (0 when none is).
std::pair<std::vector<Row>, std::size_t> rows_of_space(const RowStrips& strips, std::uint64_t space) {
  std::vector<Row> rows;
  for (const auto& [entity, strip, active] : strips)
    if (strip->id == space) rows.push_back({entity, strip->virtual_index, active});
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.index < b.index; });
  // An empty list also gives 0, so callers compare with the list's size before they use the
  // position.
  std::size_t current = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].active) {
      current = i;
      break;
    }
  }
  return {std::move(rows), current};
}

// A new row of the current space, shown at once at the active display's strip origin.
void spawn_active_row(world::Commands& commands, const params::ActiveDisplay& active, std::uint32_t index) {
  const manager::display::Display& display = *active.display.display;
  spawn_layout_strip(commands, layout::LayoutStrip(active.strip.layout->id, index),
                     layout::area_below_menubar(display).min, active.display.entity, true);
}

// Only for commands already matched as window operations: std::get throws on any other kind.
const Operation& operation_of(const Command& command) { return std::get<Command::Window>(command.value).operation; }

}  // namespace

// Handles one command per run. FocusOrVirtual first tries to move the focus inside the shown row
// and switches rows only when there is nothing to focus in that direction. The other operations
// choose a position in the sorted row list, or spawn a row and return early.
void switch_virtual_workspace_bind(world::MessageReader<events::Event> events, HandlerInbox inbox,
                                   params::Windows windows, params::ActiveDisplay active, RowStrips strips,
                                   world::Res<config::Config> config, world::Commands commands) {
  constexpr CommandMatcher mine = is_operation<Operation::Virtual, Operation::FocusOrVirtual,
                                               Operation::VirtualNumber, Operation::VirtualAdd>;
  const std::optional<Command> command = next_command(events, inbox, mine, kRowsLog);
  if (!command) return;
  DROVIK_DEBUG(kRowsLog, "switch_virtual_workspace_bind");
  const Operation& op = operation_of(*command);
  std::optional<Direction> direction;
  if (const auto* focus_or = std::get_if<Operation::FocusOrVirtual>(&op.value)) {
    const Direction::Kind kind = focus_or->direction.kind();
    // Rows are stacked vertically, so the other directions are dropped here, before the focus is
    // even tried.
    if (kind != Direction::North && kind != Direction::South) return;
    if (const auto focused = windows.focused()) {
      if (const auto neighbour = layout::window_in_direction(focus_or->direction, focused->entity, *active.strip.layout)) {
        focus_entity(commands, *neighbour, true);
        reshuffle_around(commands, *neighbour);
        return;
      }
    }
    direction = focus_or->direction;
  } else if (const auto* virt = std::get_if<Operation::Virtual>(&op.value)) {
    direction = virt->direction;
  }

  const auto [rows, current] = rows_of_space(strips, active.strip.layout->id);
  std::size_t target = current;
  if (std::holds_alternative<Operation::VirtualAdd>(op.value)) {
    // The new row goes after the highest number and gaps stay open: with rows 0 and 2 it becomes
    // 3, not 1.
    std::uint32_t highest = 0;
    for (const Row& row : rows) highest = std::max(highest, row.index);
    spawn_active_row(commands, active, row_after(highest));
    return;
  }
  if (const auto* number = std::get_if<Operation::VirtualNumber>(&op.value)) {
    const auto found =
        std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.index == number->index; });
    // Asking for a number that no row has creates that row, whatever
    // create_workspace_automatically says; the setting only governs stepping past the last row.
    if (found == rows.end()) {
      spawn_active_row(commands, active, number->index);
      return;
    }
    target = static_cast<std::size_t>(found - rows.begin());
  } else if (direction) {
    switch (direction->kind()) {
      case Direction::North:
      // On the first row the target stays 0, which equals `current`, so the check after the switch
      // turns the command into nothing.
      case Direction::West: target = current == 0 ? 0 : current - 1; break;
      case Direction::South:
      case Direction::East:
        // Steps by place in the list and not by number: with rows 0, 2 and 5, going down from 2
        // shows 5.
        if (current + 1 < rows.size()) {
          target = current + 1;
        } else {
          // An empty last row opens no further row, so repeating the command does not pile up
          // empty ones.
          if (!active.strip.layout->columns.empty() && config->create_workspace_automatically())
            spawn_active_row(commands, active, row_after(active.strip.layout->virtual_index));
          return;
        }
        break;
      case Direction::First: target = 0; break;
      case Direction::Last: target = rows.empty() ? 0 : rows.size() - 1; break;
      case Direction::Nth: return;
    }
  }
  // Besides a switch to the row already shown, this catches an empty row list, where no position
  // is valid.
  if (target == current || target >= rows.size()) return;
  commands.entity(rows[target].entity).insert(ActiveWorkspaceMarker{});
  DROVIK_DEBUG(kRowsLog, "Switched virtual workspace on display {} from {} to {}", active.display.display->id,
               rows.empty() ? 0 : rows[current].index, rows[target].index);
}

// Only works out the number of the target row and leaves it on the window as a VirtualMoveMarker;
// handle_virtual_window_moves does the move. The number need not belong to an existing row, as
// that system creates a missing one.
void move_virtual_workspace_bind(world::MessageReader<events::Event> events, HandlerInbox inbox,
                                 params::Windows windows, params::ActiveDisplay active, RowStrips strips,
                                 world::Res<config::Config> config, world::Commands commands) {
  constexpr CommandMatcher mine = is_operation<Operation::VirtualMove, Operation::VirtualMoveNumber>;
  const std::optional<Command> command = next_command(events, inbox, mine, kRowsLog);
  if (!command) return;
  DROVIK_DEBUG(kRowsLog, "move_virtual_workspace_bind");
  const auto focused = windows.focused();
  if (!focused) return;
  const layout::LayoutStrip& strip = *active.strip.layout;
  // Only a window of the shown row moves between rows; a focused window elsewhere (in full screen
  // on its own space) would otherwise end up in two rows.
  if (!strip.contains(focused->entity)) {
    DROVIK_DEBUG(kRowsLog, "focused window {} is not in the shown row", focused->entity);
    return;
  }
  const std::uint32_t k = strip.virtual_index;
  const auto [rows, current] = rows_of_space(strips, strip.id);
  const Operation& op = operation_of(*command);
  // Stays empty when there is nowhere to go, and then no marker is set.
  std::optional<std::uint32_t> target;
  MoveFocus focus = MoveFocus::Follow;
  if (const auto* number = std::get_if<Operation::VirtualMoveNumber>(&op.value)) {
    focus = number->focus;
    if (number->index != k) target = number->index;
  } else if (const auto* move = std::get_if<Operation::VirtualMove>(&op.value)) {
    focus = move->focus;
    switch (move->direction.kind()) {
      case Direction::North:
      case Direction::West:
        // Goes by number, unlike the switch command: with rows 0 and 3, moving up from 3 asks for
        // row 2, which is then created.
        if (k != 0) target = k - 1;
        break;
      case Direction::First:
        if (k != 0) target = 0;
        break;
      case Direction::Last: {
        const std::uint32_t last = rows.empty() ? 0 : rows.back().index;
        if (last != k) target = last;
        break;
      }
      case Direction::South:
      case Direction::East:
        // The only column of a row is not sent down, as that would just leave an empty row behind.
        if (strip.columns.size() < 2) break;
        // With automatic rows on, the next existing row is taken across a gap: from row 0 with
        // rows 0 and 2 the window goes to 2. Otherwise it goes to the very next number, 1, whether
        // or not that row exists.
        if (config->create_workspace_automatically() && current + 1 < rows.size()) {
          target = rows[current + 1].index;
        } else {
          target = row_after(k);
        }
        break;
      case Direction::Nth: break;
    }
  }
  if (!target) return;
  commands.entity(focused->entity).insert(VirtualMoveMarker{*target, focus});
  DROVIK_DEBUG(kRowsLog, "Moving {} to new virtual space {}", focused->entity, *target);
}

namespace {

// The left edge of a window on screen: where it is heading when it moves.
std::optional<std::int64_t> left_edge(const params::Windows& windows, world::Entity window) {
  const auto layout = windows.layout(window);
  if (!layout) return std::nullopt;
  if (layout->reposition) return layout->reposition->x;
  const std::int64_t x = layout->position.x;
  // With a negative width the edge lies at x + width: x 100 and width -30 give 70. The sum is made
  // in 64 bits, so it cannot overflow.
  return std::min(x, x + layout->bounds.x);
}

// `index` may equal the number of columns, meaning after the last one. `origin_x` is where the row
// has to stand for the inserted window to keep its left edge on screen.
struct Slot {
  std::size_t index = 0;
  std::int32_t origin_x = 0;
};

// The column slot of `row` nearest a window whose left edge is `left`, the row standing at `o`.
Slot nearest_slot(const layout::LayoutStrip& row, std::int64_t o, std::int64_t left, const params::Windows& windows) {
  std::int64_t end = 0;
  std::optional<std::pair<std::size_t, std::int64_t>> best;  // column, its layout x
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < row.columns.size(); ++i) {
    const auto top = row.columns[i].top();
    const auto layout = top ? windows.layout(*top) : std::nullopt;
    if (!layout) continue;
    const std::int64_t x = layout->layout_position.x;
    end = x + layout->bounds.x;
    // A column's place on screen is the row's origin plus its layout x. Columns whose top window
    // has no layout were skipped above and are never chosen.
    const std::int64_t distance = std::abs(o + x - left);
    if (distance < best_distance) {
      best_distance = distance;
      best = {i, x};
    }
  }
  // The end of the row competes as one more slot and wins ties. Take o = 0 and two columns 400
  // wide at x 0 and 400. A left edge of 700 is 300 from the second column but 100 from the end at
  // 800, so the result is index 2 and origin -100. An empty row gives index 0 and origin `left`.
  if (!best || std::abs(o + end - left) <= best_distance) return {row.columns.size(), saturate(left - end)};
  // For the same row a left edge of 350 is nearest the column at 400: index 1, origin -50. The
  // window takes over layout x 400 and so still shows at 350.
  return {best->first, saturate(left - best->second)};
}

}  // namespace

// Carries out each VirtualMoveMarker against the row that is active when the run starts. Whatever
// depends on the old arrangement, such as the neighbour, the left edge and the slot, is read
// before any strip is edited. Then the group leaves its old rows, joins the target, and the focus
// goes along or stays.
void handle_virtual_window_moves(world::Query<world::Entity, world::Ref<VirtualMoveMarker>> requests,
                                 MoveStrips strips, params::Windows windows,
                                 world::Single<world::Entity, world::Ref<manager::display::Display>,
                                               std::optional<world::Ref<DockPosition>>, world::With<ActiveDisplayMarker>>
                                     display,
                                 world::Res<config::Config> config, world::Commands commands) {
  if (requests.is_empty()) return;
  std::optional<world::Entity> active_strip;
  for (const auto& [entity, strip, position, active, previous, scrolling] : strips) {
    if (active) {
      active_strip = entity;
      break;
    }
  }
  if (!active_strip) return;
  const auto& [display_entity, info, dock] = *display;
  const manager::IRect usable =
      layout::actual_display_bounds(*info, dock ? std::optional<DockPosition>(**dock) : std::nullopt, *config);
  const bool mid_strip = config->insert_windows_mid_strip();

  for (const auto& [window, request] : requests) {
    const auto a_item = strips.get(*active_strip);
    if (!a_item) break;
    const auto& a_strip = std::get<1>(*a_item);
    const std::uint64_t space = a_strip->id;
    const std::uint32_t t = request->row;

    std::vector<world::Entity> group = a_strip->tab_group(window).value_or(std::vector<world::Entity>{window});
    // Cleared before the early exit below, so that a request which needs no move does not come
    // back on the next run.
    for (const world::Entity member : group) commands.entity(member).remove<VirtualMoveMarker>();

    std::optional<world::Entity> target;
    for (const auto& [entity, strip, position, active, previous, scrolling] : strips) {
      if (strip->id == space && strip->virtual_index == t) {
        target = entity;
        break;
      }
    }
    // The window already sits in that row: moving it there would leave the row marked parked
    // while it stays shown.
    if (target && std::get<1>(*strips.get(*target))->contains(window)) {
      DROVIK_DEBUG(kRowsLog, "window {} is already in virtual workspace {}", window, t);
      continue;
    }

    // Looked up while the window is still in the row, since it has no neighbours there once
    // removed. The left one is preferred.
    const std::optional<world::Entity> neighbour =
        a_strip->left_neighbour(window) ? a_strip->left_neighbour(window) : a_strip->right_neighbour(window);
    // With no neighbour, nothing in the old row could take the focus, so the focus follows even
    // when asked to stay. This is also what makes reading `*neighbour` at the end valid.
    const bool follow = request->focus == MoveFocus::Follow || !neighbour;

    std::optional<std::int64_t> left;
    if (mid_strip) left = left_edge(windows, window);
    std::optional<Slot> slot;
    if (left && target) {
      const auto t_item = strips.get(*target);
      const auto& [t_entity, t_strip, t_position, t_active, t_previous, t_scrolling] = *t_item;
      // A parked row is measured from its saved position, because its current one is only where it
      // is kept out of the way.
      const std::int64_t o = t_previous ? (*t_previous)->position.x : t_position->x;
      slot = nearest_slot(*t_strip, o, *left, windows);
    }

    std::optional<world::Entity> new_row;
    if (!target) {
      DROVIK_DEBUG(kRowsLog, "Creating new virtual row {} on workspace {}", t, space);
      layout::LayoutStrip row(space, t);
      row.append_tab_group(group);
      const IVec2 shown{left ? saturate(*left) : usable.min.x, usable.min.y};
      // A new row that is not to be shown starts 10 points inside the bottom right corner of the
      // usable area: with a corner at 1440 by 900 it stands at 1430, 890. Its saved position holds
      // the place to show it at.
      const IVec2 origin = follow ? shown
                                  : IVec2{saturate(std::int64_t{usable.max.x} - 10),
                                          saturate(std::int64_t{usable.max.y} - 10)};
      world::EntityCommands spawned = spawn_layout_strip(commands, std::move(row), origin, display_entity, false);
      if (!follow) spawned.insert(PreviousStripPosition{shown, window});
      new_row = spawned.id();
    }

    // The row left behind returns where it stood and focuses the neighbour; not when the window
    // "moves" within the active row itself, which must not be marked parked.
    if (follow && target != active_strip) {
      const auto a_now = strips.get(*active_strip);
      commands.entity(*active_strip).insert(PreviousStripPosition{*std::get<2>(*a_now), neighbour});
    }

    for (const auto& [entity, strip, position, active, previous, scrolling] : strips) {
      if (target && entity == *target) continue;
      bool holds = false;
      for (const world::Entity member : group) holds = holds || strip->contains(member);
      // Rows that hold no member are left before get_mut, so that only strips which really lose a
      // window count as changed.
      if (!holds) continue;
      layout::LayoutStrip& edit = strip.get_mut();
      for (const world::Entity member : group) edit.remove(member);
    }
    if (target) {
      const auto t_item = strips.get(*target);
      const auto& [t_entity, t_strip, t_position, t_active, t_previous, t_scrolling] = *t_item;
      if (slot) {
        t_strip.get_mut().insert_tab_group_at(slot->index, group);
        // The saved position and the scroll offset both take the slot's origin, so the row comes
        // back with the window under its old left edge; the speed is zeroed so that an earlier
        // scroll does not carry it on.
        if (t_previous) t_previous->get_mut().position.x = slot->origin_x;
        if (t_scrolling) {
          Scrolling& scroll = t_scrolling->get_mut();
          scroll.offset = slot->origin_x;
          scroll.velocity = 0;
        }
      } else {
        t_strip.get_mut().append_tab_group(group);
      }
      // A parked row that saved no window of its own shows the one sent to it when it comes back.
      if (t_previous && (follow || !(*t_previous)->window || !t_strip->contains(*(*t_previous)->window)))
        t_previous->get_mut().window = window;
      // A row never shown stands where the shown one does: it is parked now, keeping the window
      // for when it is shown.
      if (!t_previous && !t_active && !follow) {
        // Must come before the row is moved to the corner below: it saves the x and y that the
        // next statement overwrites.
        commands.entity(t_entity).insert(
            PreviousStripPosition{IVec2{slot ? slot->origin_x : t_position->x, t_position->y}, window});
        static_cast<IVec2&>(t_position.get_mut()) =
            IVec2{saturate(std::int64_t{usable.max.x} - 10), saturate(std::int64_t{usable.max.y} - 10)};
      }
    }

    place_again(commands, group);
    if (follow) {
      commands.entity(target ? *target : *new_row).insert(ActiveWorkspaceMarker{});
      reshuffle_around(commands, window);
      // Outside the slot case the focus marker is taken off first and the focus then asked for
      // again. A window given a slot in an existing row keeps its marker as it is.
      if (!(slot && target)) {
        commands.entity(window).remove<FocusedMarker>();
        focus_entity(commands, window, false);
      }
    } else {
      focus_entity(commands, *neighbour, false);
    }
    DROVIK_DEBUG(kRowsLog, "Moved window {} to virtual workspace {}", window, t);
  }
}

// Of rows sharing a number in a space, the first in query order keeps it and each later one gets
// the lowest number still free. Rows 0, 1, 1 and 3 become 0, 1, 2 and 3. Only spaces that gained a
// strip are looked at, and gaps are not closed.
void renumber_virtual_indexes(world::Query<world::Ref<layout::LayoutStrip>, world::Added<layout::LayoutStrip>> added,
                              world::Query<world::Entity, world::Mut<layout::LayoutStrip>> strips) {
  std::set<std::uint64_t> spaces;
  for (const auto& [strip] : added) spaces.insert(strip->id);
  for (const std::uint64_t space : spaces) {
    std::vector<std::pair<std::uint32_t, world::Entity>> rows;
    for (const auto& [entity, strip] : strips)
      if (strip->id == space) rows.emplace_back(strip->virtual_index, entity);
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // All numbers in use are gathered before any is handed out. With rows 0, 0 and 1, a single
    // pass would give the second 0 the number 1, which the third row holds; this way it gets 2.
    std::unordered_set<std::uint32_t> taken;
    std::vector<world::Entity> duplicates;
    for (const auto& [index, entity] : rows) {
      if (!taken.insert(index).second) duplicates.push_back(entity);
    }
    std::uint32_t next = 0;
    for (const world::Entity entity : duplicates) {
      while (taken.contains(next)) ++next;
      // Recorded at once, so that the next duplicate does not get the same number.
      taken.insert(next);
      std::get<1>(*strips.get(entity)).get_mut().virtual_index = next;
    }
  }
}

}  // namespace drovik::ecs::workspace
