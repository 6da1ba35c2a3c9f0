#include "commands/focus.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <vector>

#include "commands/displays.h"
#include "ecs/commands_ext.h"
#include "ecs/entity_events.h"
#include "ecs/layout/display_bounds.h"
#include "log/log.h"
#include "util/debug.h"

namespace drovik::commands {

namespace {

constexpr log::Target kFocusLog{"drovik::commands"};

using ecs::layout::Column;
using ecs::layout::LayoutStrip;
using types::commands::Command;

// Squared distances between centres of 32-bit rectangles need 67 bits.
__extension__ typedef unsigned __int128 Wide;

struct Centre {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

Centre centre_of(const ecs::params::WindowLayout& layout) {
  return {(2 * std::int64_t{layout.position.x} + layout.bounds.x) / 2,
          (2 * std::int64_t{layout.position.y} + layout.bounds.y) / 2};
}

// Whether the offset of a centre lies in the direction's quarter; the diagonals count for both
// neighbouring quarters.
bool in_quarter(Direction::Kind direction, std::int64_t dx, std::int64_t dy) {
  switch (direction) {
    case Direction::North:
      return dy < 0 && std::llabs(dx) <= -dy;
    case Direction::South:
      return dy > 0 && std::llabs(dx) <= dy;
    case Direction::West:
      return dx < 0 && std::llabs(dy) <= -dx;
    case Direction::East:
      return dx > 0 && std::llabs(dy) <= dx;
    default:
      return false;
  }
}

Wide squared(std::int64_t v) {
  const Wide magnitude = static_cast<Wide>(v < 0 ? -static_cast<Wide>(v) : static_cast<Wide>(v));
  return magnitude * magnitude;
}

// The nearest visible floating window whose centre lies in the direction's quarter.
std::optional<world::Entity> nearest_floating(Direction::Kind direction, world::Entity focused,
                                              const ecs::params::WindowLayout& focused_layout,
                                              const std::vector<world::Entity>& candidates,
                                              const ecs::params::Windows& windows) {
  const Centre from = centre_of(focused_layout);
  std::optional<world::Entity> best;
  Wide best_distance = 0;
  for (const world::Entity candidate : candidates) {
    if (candidate == focused) continue;
    const auto layout = windows.layout(candidate);
    if (!layout) continue;
    const Centre to = centre_of(*layout);
    const std::int64_t dx = to.x - from.x;
    const std::int64_t dy = to.y - from.y;
    if (!in_quarter(direction, dx, dy)) continue;
    const Wide distance = squared(dx) + squared(dy);
    if (!best || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

// The direction of this run: the first Focus command, else a wheel step in a row of another
// display, else the page request of the current paging gesture when one waits. Steps and page
// requests stay unread while a command is handled.
struct Step {
  Direction direction;
  bool page = false;
  // The row a wheel step or a page steps in: the row the gesture was made on.
  std::optional<world::Entity> row;
};
std::optional<Step> next_step(HandlerEvents& events, HandlerInbox& inbox, PagingFocusParams& paging) {
  if (const auto command = next_command(events, inbox, is_operation<Operation::Focus>))
    return Step{std::get<Operation::Focus>(operation_of(*command).value).direction, false, std::nullopt};
  if (const ecs::scroll::RowStepRequest* step = paging.row_steps.next()) return Step{step->direction, false, step->row};
  if (!std::holds_alternative<ecs::scroll::PageRequested>(paging.page_state->pending)) {
    while (paging.page_requests.next()) {
    }
    return std::nullopt;
  }
  const std::uint64_t serial = paging.page_state->serial;
  while (const ecs::scroll::PageFocusRequest* request = paging.page_requests.next()) {
    if (request->serial != serial) continue;
    paging.page_state.get_mut().pending = ecs::scroll::PageIdle{};
    return Step{request->direction, true, request->row};
  }
  return std::nullopt;
}

// The window's horizontal extent where it is heading.
struct Extent {
  std::int64_t left = 0;
  std::int64_t right = 0;
};
Extent target_extent(const ecs::params::WindowLayout& layout) {
  const std::int64_t left = layout.reposition ? layout.reposition->x : layout.position.x;
  const std::int64_t width = layout.resize ? layout.resize->x : layout.bounds.x;
  return {left, left + width};
}

// A row with the display it is shown on.
struct ShownRow {
  world::Entity entity;
  const LayoutStrip& strip;
  const manager::display::Display& display;
  std::optional<ecs::DockPosition> dock;
};

// A page step towards a window cut off by the display's edge scrolls the strip to show it
// first; true when it did.
bool reveal_cut_off(const Step& step, world::Entity focused, PagingFocusParams& paging,
                    const ecs::params::Windows& windows, const ShownRow& row, const StripPlaces& places,
                    world::Commands& commands) {
  const Direction::Kind direction = step.direction.kind();
  if (!step.page || (direction != Direction::West && direction != Direction::East)) return false;
  const LayoutStrip& strip = row.strip;
  if (!strip.contains(focused)) return false;
  const auto layout = windows.layout(focused);
  if (!layout) return false;
  const config::Config& config = paging.config.get();
  const manager::display::Display& display = row.display;
  const std::optional<ecs::DockPosition> dock = row.dock;
  const manager::IRect frame = ecs::layout::actual_display_bounds(display, dock, config);
  const Extent extent = target_extent(*layout);
  const bool cut_off = direction == Direction::West ? extent.left < frame.min.x : extent.right > frame.max.x;
  if (!cut_off) return false;
  const auto offset = snap_strip_position(focused, windows, display, dock, config);
  if (!offset || !commands.get_entity(row.entity)) return false;
  const auto place = places.get(row.entity);
  if (!place) return false;
  const auto& [position, moving] = *place;
  const ecs::IVec2 current = moving ? ecs::IVec2(moving->get()) : ecs::IVec2(position.get());
  if (*offset == current) return false;
  ecs::reposition_entity(commands, row.entity, *offset);
  mark_manual_offset(row.entity, strip, windows, commands);
  if (config.swipe_gesture_haptics()) paging.haptics.write(ecs::focus::PageHapticRequest{});
  return true;
}

// The window of the row nearest its display's centre, where the windows are heading.
std::optional<world::Entity> middle_window(const ShownRow& row, const ecs::params::Windows& windows) {
  const std::int64_t centre = (std::int64_t{row.display.bounds.min.x} + row.display.bounds.max.x) / 2;
  std::optional<world::Entity> best;
  std::int64_t best_distance = 0;
  for (const world::Entity window : row.strip.all_columns()) {
    const auto layout = windows.layout(window);
    if (!layout) continue;
    const Extent extent = target_extent(*layout);
    const std::int64_t distance = std::llabs((extent.left + extent.right) / 2 - centre);
    if (best && distance >= best_distance) continue;
    best = window;
    best_distance = distance;
  }
  return best;
}

// A command chose where the focus goes: the coast of a swipe would carry the strip away from it
// (and, under the pointer, the focus with it), and pages of a paging gesture still to come would
// move the focus on from it.
void end_gestures(PagingFocusParams& paging, world::Entity strip, world::Commands& commands) {
  if (auto e = commands.get_entity(strip)) e->remove<ecs::Scrolling>();
  if (!paging.page_state->queue.empty() || !paging.page_state->idle()) paging.page_state.get_mut().reset();
}

// A page or a wheel step made on a display that is not the active one steps in the row shown
// there, as it would on the active display: one column on from the window of the row in focus,
// else from the one the user sees in the middle of that display.
void step_in_row(const Step& step, const ShownRow& row, std::optional<world::Entity> current, PagingFocusParams& paging,
                 const ecs::params::Windows& windows, const StripsQuery& strips, const StripPlaces& places,
                 world::Commands& commands) {
  const std::optional<world::Entity> from =
      current && row.strip.contains(*current) ? current : middle_window(row, windows);
  if (!from) return;
  if (reveal_cut_off(step, *from, paging, windows, row, places, commands)) return;
  const auto candidate = active_focus_candidate(step.direction, *from, row.strip, strips);
  if (!candidate) return;
  DROVIK_DEBUG(kFocusLog, "{} in row {} of another display: {}", step.page ? "page" : "step", row.entity, *candidate);
  // The wheel chose where the focus goes, as a command does.
  if (!step.page) end_gestures(paging, row.entity, commands);
  focus_with_verification(*candidate, current, step.page ? &paging.page_state.get_mut() : nullptr, commands);
  ecs::reshuffle_around(commands, *candidate);
}

// West out of a native full-screen strip: the last column of the strip its window came from.
void leave_fullscreen_west(const ecs::NativeFullscreenMarker& marker, std::optional<world::Entity> current,
                           ecs::scroll::PageGestureState* page, const StripsQuery& strips, world::Commands& commands) {
  const LayoutStrip* origin = nullptr;
  if (const auto item = strips.get(marker.strip)) origin = &std::get<0>(*item).get();
  if (!origin) {
    for (const auto& [strip, entity, fullscreen] : strips) {
      if (strip->id != marker.space_id) continue;
      origin = &strip.get();
      break;
    }
  }
  if (!origin) return;
  const auto last = origin->last();
  if (!last) return;
  const auto window = last->top();
  if (!window) return;
  DROVIK_DEBUG(kFocusLog, "fullscreen: swap raising {}", *window);
  focus_with_verification(*window, current, page, commands);
}

// The vertical hand-over: North to a display above, South to one below. Nothing without another
// display.
std::optional<bool> towards_other_display(Direction::Kind direction, const manager::display::Display& active_display,
                                          std::optional<manager::display::Display> other) {
  if (!other) return std::nullopt;
  const std::int32_t own_top = usable_top(active_display);
  const std::int32_t other_top = usable_top(*other);
  return (direction == Direction::North && other_top < own_top) ||
         (direction == Direction::South && other_top > own_top);
}

template <class Active>
std::optional<manager::display::Display> first_other_display(const Active& active) {
  for (const auto& [display] : active.other_displays) return display.get();
  return std::nullopt;
}

Command window_command(Operation operation) { return Command(Command::Window{std::move(operation)}); }

}  // namespace

void command_move_focus(HandlerEvents events, HandlerInbox inbox, PagingFocusParams paging,
                        ecs::params::Windows windows, ecs::params::ActiveDisplay active, StripsQuery strips,
                        StripPlaces places, ecs::params::RowStrips rows, ecs::params::RowDisplays displays,
                        world::Res<manager::WindowManager> window_manager, world::Commands commands) {
  const auto step = next_step(events, inbox, paging);
  if (!step) return;
  // A page where the display the swipe was made on shows no row moves nothing.
  if (step->page && !step->row) return;
  if (step->row && *step->row != active.strip.entity) {
    const auto row = rows.get(*step->row);
    const auto display = row ? displays.get(std::get<1>(*row)->get()) : std::nullopt;
    if (!display) return;
    const auto& [info, dock] = *display;
    const auto focused = windows.focused();
    step_in_row(
        *step,
        ShownRow{*step->row, std::get<0>(*row).get(), info.get(), dock ? std::optional(dock->get()) : std::nullopt},
        focused ? std::optional(focused->entity) : std::nullopt, paging, windows, strips, places, commands);
    return;
  }
  ecs::scroll::PageGestureState* page = step->page ? &paging.page_state.get_mut() : nullptr;
  const Direction direction = step->direction;
  const auto focused = windows.focused();
  const std::optional<world::Entity> current = focused ? std::optional(focused->entity) : std::nullopt;

  const auto chosen = [&] {
    if (!step->page) end_gestures(paging, active.strip.entity, commands);
  };

  if (active.strip.fullscreen && direction.kind() == Direction::West) {
    chosen();
    leave_fullscreen_west(active.strip.fullscreen->get(), current, page, strips, commands);
    return;
  }
  if (!focused) return;
  const world::Entity window = focused->entity;
  const LayoutStrip& strip = active.strip.layout.get();

  const auto entry = windows.get_all(window);
  if (entry && entry->unmanaged == ecs::Unmanaged::Floating && direction.kind() != Direction::Nth) {
    const auto layout = windows.layout(window);
    if (!layout) return;
    const manager::IRect area = ecs::layout::area_below_menubar(active.display.display.get());
    const std::vector<world::Entity> visible =
        visible_floating_entities(windows, *window_manager.get(), strip.id, area);
    if (visible.empty()) return;
    if (const auto target = nearest_floating(direction.kind(), window, *layout, visible, windows)) {
      chosen();
      focus_with_verification(*target, window, page, commands);
    }
    return;
  }

  const ShownRow shown{active.strip.entity, strip, active.display.display.get(),
                       active.display.dock ? std::optional(active.display.dock->get()) : std::nullopt};
  if (reveal_cut_off(*step, window, paging, windows, shown, places, commands)) return;

  if (const auto candidate = active_focus_candidate(direction, window, strip, strips)) {
    chosen();
    focus_with_verification(*candidate, window, page, commands);
    ecs::reshuffle_around(commands, *candidate);
    return;
  }

  const auto hand_over =
      towards_other_display(direction.kind(), active.display.display.get(), first_other_display(active));
  if (!hand_over) return;
  DROVIK_DEBUG(kFocusLog, "moving focus to another display: {}", *hand_over);
  if (*hand_over)
    commands.trigger(ecs::SendMessageTrigger{
        events::Event(events::Event::Command{Command(Command::Mouse{types::commands::MouseMove::ToNextDisplay})})});
}

namespace {

std::vector<std::size_t> identity_order(std::size_t size) {
  std::vector<std::size_t> order(size);
  std::iota(order.begin(), order.end(), std::size_t{0});
  return order;
}

// The items in the given order, moved into fresh storage. Built by move construction rather
// than by swapping in place: GCC 12 at -O3 takes the temporary of a variant swap for possibly
// uninitialised.
template <class Items>
Items reordered(Items& items, const std::vector<std::size_t>& order) {
  Items out;
  if constexpr (requires { out.reserve(items.size()); }) out.reserve(items.size());
  for (const std::size_t k : order) out.push_back(std::move(items[k]));
  return out;
}

}  // namespace

void command_swap_focus(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                        ecs::params::ActiveDisplayMut active, world::Commands commands) {
  const auto command = next_command(events, inbox, is_operation<Operation::Swap>);
  if (!command) return;
  const Direction direction = std::get<Operation::Swap>(operation_of(*command).value).direction;
  // Taking a swap marks the strip changed, whether or not anything moves.
  LayoutStrip& strip = active.strip.layout.get_mut();
  const auto focused = windows.focused();
  const std::optional<world::Entity> current = focused ? std::optional(focused->entity) : std::nullopt;

  auto swapped = [&]() -> bool {
    if (!current) return false;
    const auto i = strip.index_of(*current);
    if (!i) return false;
    const auto other = get_window_in_direction(direction, *current, strip);
    if (!other) return false;
    const auto j = strip.index_of(*other);
    if (!j) return false;
    DROVIK_DEBUG(kFocusLog, "swap {}: current={} idx={}, other={} idx={}, strip_len={}", util::debug_string(direction),
                 *current, *i, *other, *j, strip.columns.size());
    auto& columns = strip.columns;
    if (*i == *j) {
      if (auto* stack = std::get_if<ecs::layout::Stack>(&columns[*i])) {
        auto& rows = stack->rows;
        const auto holding = [&](world::Entity e) {
          return std::find_if(rows.begin(), rows.end(),
                              [&](const ecs::layout::StackItem& row) { return row.contains(e); });
        };
        const auto r1 = holding(*current);
        const auto r2 = holding(*other);
        if (r1 == rows.end() || r2 == rows.end()) return false;
        std::vector<std::size_t> order = identity_order(rows.size());
        std::swap(order[static_cast<std::size_t>(r1 - rows.begin())], order[static_cast<std::size_t>(r2 - rows.begin())]);
        rows = reordered(rows, order);
      }
    } else {
      // The focused column moves to the other's place; those between close up behind it.
      std::vector<std::size_t> order = identity_order(columns.size());
      order.erase(order.begin() + static_cast<std::ptrdiff_t>(*i));
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(*j), *i);
      columns = reordered(columns, order);
    }
    ecs::ensure_visible(commands, *current);
    return true;
  };
  if (swapped()) return;

  DROVIK_DEBUG(kFocusLog, "swap {}: handler returned None (focused={}, strip_len={})", util::debug_string(direction),
               util::debug_string(current), strip.columns.size());
  const auto hand_over =
      towards_other_display(direction.kind(), active.display.display.get(), first_other_display(active));
  if (!hand_over) return;
  DROVIK_DEBUG(kFocusLog, "swapping window to another display: {}", *hand_over);
  if (*hand_over)
    commands.trigger(ecs::SendMessageTrigger{events::Event(
        events::Event::Command{window_command(Operation::ToNextDisplay{types::commands::MoveFocus::Follow})})});
}

}  // namespace drovik::commands
