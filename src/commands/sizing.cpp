/*
 * Changes the size and place of windows on command: width and height presets, full width, equal
 * columns or rows, centring and snapping. Each handler takes one matching command, finds the
 * focused window, works out the new values from its layout and the display, and queues them as
 * resize or reposition requests. A missing window, layout or stack ends the handler early.
 * Handlers that change widths call reshuffle_around after their resizes. Coordinates are added and
 * divided in 64 bits and brought back to 32 bits by saturation, so extreme values cannot wrap
 * around.
 */
#include "commands/sizing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "commands/helpers.h"
#include "ecs/commands_ext.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "util/numbers.h"

namespace drovik::commands {

namespace {

using ecs::layout::LayoutStrip;
using ecs::layout::saturate;

// The smallest height a row of a stack keeps when two rows trade height.
constexpr std::int32_t kMinRowHeight = 200;

// A template because both ActiveDisplay and ActiveDisplayMut are passed in. The dock is returned
// by value.
template <class ActiveParam>
std::optional<ecs::DockPosition> dock_of(const ActiveParam& active) {
  if (!active.display.dock) return std::nullopt;
  return active.display.dock->get();
}

// The usable frame of the active display.
template <class ActiveParam>
manager::IRect usable_frame(const ActiveParam& active, const config::Config& config) {
  return ecs::layout::actual_display_bounds(active.display.display.get(), dock_of(active), config);
}

// The display whose row holds `window`, else the active display: a window's width is a share of
// its own display's, wherever the command runs.
template <class ActiveParam>
ecs::params::DisplayWithDock display_of(const ActiveParam& active, const ecs::params::RowStrips& rows,
                                        const ecs::params::RowDisplays& displays, world::Entity window) {
  if (auto own = ecs::params::row_display(rows, displays, window)) return *own;
  return {active.display.display.get(), dock_of(active)};
}

std::int32_t scaled(double ratio, std::int64_t extent) {
  return util::saturating_round<std::int32_t>(ratio * static_cast<double>(extent));
}

// Widened before the sign is dropped, because the smallest 32-bit number has no positive
// counterpart in 32 bits; saturate then brings it to the largest one.
std::int32_t magnitude(std::int32_t v) { return saturate(std::llabs(std::int64_t{v})); }

// The column of the active strip holding `window`, when it is a stack.
std::optional<ecs::layout::Stack> stack_of(const LayoutStrip& strip, world::Entity window) {
  if (!strip.contains(window)) return std::nullopt;
  const auto index = strip.index_of(window);
  if (!index) return std::nullopt;
  auto column = strip.get(*index);
  if (!column) return std::nullopt;
  // The caller gets a stack of its own, which stays valid while the strip itself is changed. A
  // column of any other kind gives nothing.
  if (auto* stack = std::get_if<ecs::layout::Stack>(&*column)) return std::move(*stack);
  return std::nullopt;
}

// The window's height where it is heading: a pending move sets the top, a pending resize the
// height.
std::int32_t target_height(const ecs::params::WindowLayout& layout) {
  // A pending resize wins over the present bounds, so a second command issued before the first has
  // taken effect steps on from the new height: with 400 now and 600 pending, the answer is 600.
  if (layout.resize) return layout.resize->y;
  if (layout.reposition) return layout.bounds.y;
  return magnitude(layout.bounds.y);
}

}  // namespace

// Picks the nearest preset beyond the current share, which requires the presets to be in ascending
// order. With 0.33, 0.5 and 0.67, growing from 0.5 gives 0.67; growing from 0.67 gives 0.33 when
// cycling and stays at 0.67 otherwise.
double next_preset(std::span<const double> presets, double current, ResizeDirection direction, bool cycle) {
  if (presets.empty()) return 0.5;
  if (direction == ResizeDirection::Grow) {
    // The margin absorbs rounding to whole units. A preset of 0.333 on a width of 1001 gives 333,
    // which measures back as about 0.3327; without the margin, growing would choose 0.333 again
    // and the window would stay put.
    for (const double preset : presets)
      if (preset > current + preset_margin) return preset;
    return cycle ? presets.front() : presets.back();
  }
  // Shrinking mirrors this from the largest preset down, so the first match is the nearest smaller
  // one, and cycling wraps to the largest.
  for (auto it = presets.rbegin(); it != presets.rend(); ++it)
    if (*it < current - preset_margin) return *it;
  return cycle ? presets.back() : presets.front();
}

void resize_window(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                   ecs::params::ActiveDisplay active, ecs::params::RowStrips rows, ecs::params::RowDisplays displays,
                   world::Res<config::Config> config, world::Commands commands) {
  const auto command = next_command(events, inbox, is_operation<Operation::Resize, Operation::SetWidth>);
  if (!command) return;
  const auto focused = windows.focused();
  if (!focused) return;
  const world::Entity window = focused->entity;
  const auto layout = windows.layout(window);
  if (!layout) return;
  // The marker decides what full_width_window does next. If it stayed, the next full-width command
  // would restore the old ratio over the width chosen here instead of widening the window.
  if (windows.full_width(window))
    if (auto target = commands.get_entity(window)) target->remove<ecs::FullWidthMarker>();

  const ecs::params::DisplayWithDock own = display_of(active, rows, displays, window);
  const std::int64_t usable_width =
      ecs::layout::wide_width(ecs::layout::actual_display_bounds(own.display, own.dock, config.get()));
  double ratio = 0;
  if (const auto* resize = std::get_if<Operation::Resize>(&operation_of(*command).value)) {
    // The present width becomes a share of the usable width so it can be compared with the
    // presets: 600 of 1500 is 0.4, and growing to a preset of 0.5 gives 750.
    const double current = static_cast<double>(magnitude(layout->bounds.x)) / static_cast<double>(usable_width);
    ratio = next_preset(config->preset_column_widths(), current, resize->direction, config->window_resize_cycle());
  } else {
    ratio = std::get<Operation::SetWidth>(operation_of(*command).value).ratio;
    // Written as a negation so that NaN is refused together with zero and negative ratios;
    // infinity is refused by the second test. A ratio above 1 is accepted and makes the window
    // wider than the usable frame.
    if (!(ratio > 0) || !std::isfinite(ratio)) return;
  }
  const std::int32_t width = scaled(ratio, usable_width);

  // A stack is one column: its rows take the width together. Tabs show one window at a time.
  if (const auto stack = stack_of(active.strip.layout.get(), window)) {
    // The other windows take the new width but keep their own heights. The focused one is skipped
    // because it is resized below, whether or not it is in a stack.
    for (const world::Entity other : ecs::layout::collect_stack_windows(stack->rows)) {
      if (other == window) continue;
      if (const auto other_layout = windows.layout(other))
        ecs::resize_entity(commands, other, {width, other_layout->bounds.y});
    }
  }
  ecs::resize_entity(commands, window, {width, magnitude(layout->bounds.y)});
  ecs::reshuffle_around(commands, window);
}

// Trades height between the focused window's row and one neighbour. Their sum stays the same, so
// the other rows of the stack are left alone.
void resize_window_vertical(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                            ecs::params::ActiveDisplay active, world::Res<config::Config> config,
                            world::Commands commands) {
  const auto command = next_command(events, inbox, is_operation<Operation::ResizeVertical>);
  if (!command) return;
  const auto focused = windows.focused();
  if (!focused) return;
  const auto stack = stack_of(active.strip.layout.get(), focused->entity);
  if (!stack) return;
  const auto& rows = stack->rows;
  // A row can hold more than one window, so it is found by asking each row whether it contains the
  // focused one.
  const auto found = std::find_if(rows.begin(), rows.end(),
                                  [&](const ecs::layout::StackItem& row) { return row.contains(focused->entity); });
  if (found == rows.end()) return;
  const std::size_t row = static_cast<std::size_t>(found - rows.begin());
  // Has to come before the partner is chosen: with a single row, row - 1 would wrap below zero.
  if (rows.size() < 2) return;
  // The row below is the partner, except for the last row, which uses the one above. With three
  // rows the pairs are 0 with 1, 1 with 2, and 2 with 1.
  const std::size_t partner = row + 1 < rows.size() ? row + 1 : row - 1;

  // The row's first window stands for the whole row; a row without one, or whose first window has
  // no layout, ends the command.
  auto row_height = [&](std::size_t index) -> std::optional<std::int32_t> {
    const auto top = rows[index].first();
    if (!top) return std::nullopt;
    const auto layout = windows.layout(*top);
    if (!layout) return std::nullopt;
    return target_height(*layout);
  };
  const auto own = row_height(row);
  const auto other = row_height(partner);
  if (!own || !other) return;
  const std::int64_t total = std::int64_t{*own} + *other;
  // Both rows must be able to keep the minimum. This also keeps the limits of the clamp below in
  // order, since std::clamp is undefined when the lower limit exceeds the upper.
  if (total < 2 * kMinRowHeight) return;

  const std::int64_t usable_height = ecs::layout::wide_height(usable_frame(active, config.get()));
  const double current = static_cast<double>(*own) / static_cast<double>(usable_height);
  const double ratio = next_preset(config->preset_stack_heights(), current,
                                   std::get<Operation::ResizeVertical>(operation_of(*command).value).direction,
                                   config->window_resize_cycle());
  // The preset is a share of the whole usable height, so it may ask for more than the pair has.
  // With rows of 500 and 400 and a usable height of 1000, a preset of 0.75 asks for 750; the clamp
  // gives 700 and leaves 200 for the partner.
  const std::int64_t height = std::clamp<std::int64_t>(scaled(ratio, usable_height), kMinRowHeight,
                                                       total - kMinRowHeight);

  auto resize_row = [&](std::size_t index, std::int64_t row_height_value) {
    // Every window of the row gets the height, not only the first, so they stay equally tall;
    // widths are kept.
    for (const world::Entity member : rows[index].window_iter())
      if (const auto layout = windows.layout(member))
        ecs::resize_entity(commands, member, {layout->bounds.x, saturate(row_height_value)});
  };
  resize_row(row, height);
  resize_row(partner, total - height);
}

void full_width_window(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                       ecs::params::ActiveDisplayMut active, ecs::params::RowStrips rows,
                       ecs::params::RowDisplays displays, world::Res<config::Config> config, world::Commands commands) {
  if (!next_command(events, inbox, is_operation<Operation::FullWidth>)) return;
  const auto focused = windows.focused();
  if (!focused) return;
  const world::Entity window = focused->entity;
  const ecs::params::DisplayWithDock own = display_of(active, rows, displays, window);
  const manager::IRect frame = ecs::layout::actual_display_bounds(own.display, own.dock, config.get());
  const std::int64_t width = ecs::layout::wide_width(frame);
  const std::int32_t height = saturate(ecs::layout::wide_height(frame));
  auto target = commands.get_entity(window);
  if (!target) return;

  // The marker makes the command a toggle: its presence means the window is at full width now, and
  // the ratio it carries gives the width to return to. A ratio of 0.5 against a reference of 1600
  // gives 800. The height is the full usable one here too, as the window is not put back into a
  // stack.
  if (const auto marker = windows.full_width(window)) {
    target->remove<ecs::FullWidthMarker>();
    // The ratio was measured against this width when the window was last committed.
    const std::int64_t reference = ecs::layout::width_ratio_reference(own.display);
    ecs::resize_entity(commands, window, {scaled(marker->ratio, reference), height});
    ecs::reshuffle_around(commands, window);
    return;
  }
  // The rows of a stack share one width, so the window leaves its stack before it is widened. The
  // strip is borrowed for writing only when there is a stack to leave.
  if (stack_of(active.strip.layout.get(), window)) (void)active.strip.layout.get_mut().unstack(window);
  const auto layout = windows.layout(window);
  // The ratio is saved before the resize is queued, since the way back depends on it; a window
  // without a layout returns to half.
  target->insert(ecs::FullWidthMarker{layout ? layout->width_ratio.value : 0.5});
  ecs::resize_entity(commands, window, {saturate(width), height});
  ecs::reshuffle_around(commands, window);
}

// Gives the windows of the active strip the focused window's width: with the focus on a 700-wide
// window, columns of 500 and 900 both become 700.
void balance_strip(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                   ecs::params::ActiveDisplay active, world::Commands commands) {
  if (!next_command(events, inbox, is_operation<Operation::Balance>)) return;
  const auto focused = windows.focused();
  if (!focused) return;
  const auto layout = windows.layout(focused->entity);
  if (!layout) return;
  const std::int32_t width = layout->bounds.x;
  for (const ecs::layout::Column& column : active.strip.layout->columns) {
    // A native full-screen window keeps the size of its space.
    if (std::holds_alternative<ecs::layout::Fullscren>(column)) continue;
    for (const world::Entity member : column.windows()) {
      // A window that takes the common width is no longer at full width, so its marker goes;
      // otherwise its next full-width command would act as a return.
      if (windows.full_width(member))
        if (auto target = commands.get_entity(member)) target->remove<ecs::FullWidthMarker>();
      if (const auto member_layout = windows.layout(member))
        ecs::resize_entity(commands, member, {width, member_layout->bounds.y});
    }
  }
  ecs::reshuffle_around(commands, focused->entity);
}

void equalize_column(HandlerEvents events, HandlerInbox inbox, FocusedWindow focused, ecs::params::Windows windows,
                     ecs::params::ActiveDisplay active, world::Res<config::Config> config, world::Commands commands) {
  if (!next_command(events, inbox, is_operation<Operation::Equalize>)) return;
  const auto [window] = *focused;
  const auto stack = stack_of(active.strip.layout.get(), window);
  // The test for an empty stack protects the division by the number of rows.
  if (!stack || stack->rows.empty()) return;
  const std::int64_t usable_height = ecs::layout::wide_height(usable_frame(active, config.get()));
  // Divides by rows, not windows, so windows sharing a row count once. The division drops the
  // remainder: 1000 over three rows gives 333 each and leaves 1 unused.
  const std::int32_t height = saturate(usable_height / static_cast<std::int64_t>(stack->rows.size()));
  for (const world::Entity member : ecs::layout::collect_stack_windows(stack->rows))
    if (const auto layout = windows.layout(member)) ecs::resize_entity(commands, member, {layout->bounds.x, height});
}

void command_center_window(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                           ecs::params::ActiveDisplay active, world::Res<manager::WindowManager> window_manager,
                           world::Commands commands) {
  if (!next_command(events, inbox, is_operation<Operation::Center>)) return;
  const auto focused = windows.focused();
  if (!focused) return;
  const auto layout = windows.layout(focused->entity);
  if (!layout) return;
  const manager::display::Display& display = active.display.display.get();
  const manager::IRect bounds = display.bounds;
  // Centres on the display's whole bounds, not its usable frame, so the dock does not shift the
  // middle. A display from 1600 to 3200 has its middle at 2400, which puts a 600-wide window at
  // 2100.
  const std::int64_t x = (std::int64_t{bounds.min.x} + bounds.max.x) / 2 - std::int64_t{layout->bounds.x} / 2;
  const std::int32_t y = layout->position.y;
  const LayoutStrip& strip = active.strip.layout.get();
  if (strip.contains(focused->entity)) {
    // A window in the strip is placed through the strip's origin, so the whole strip moves by the
    // window's offset within it. For a target x of 500 and an offset of 1200 the strip goes to
    // -700. The same subtraction for y keeps the window at its present height on the screen.
    ecs::reposition_entity(commands, active.strip.entity,
                           {saturate(x - layout->layout_position.x),
                            saturate(std::int64_t{y} - layout->layout_position.y)});
    mark_manual_offset(active.strip.entity, strip, windows, commands);
  } else {
    // A window outside the strip is moved by itself, and the strip's offset is not marked.
    ecs::reposition_entity(commands, focused->entity, {saturate(x), y});
  }
  const manager::IRect below = ecs::layout::area_below_menubar(display);
  // The pointer goes to the middle of the area below the menu bar, in both cases, not to the
  // middle of the window.
  window_manager.get()->warp_mouse({saturate((std::int64_t{below.min.x} + below.max.x) / 2),
                                     saturate((std::int64_t{below.min.y} + below.max.y) / 2)});
}

void snap_window(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                 ecs::params::ActiveDisplay active, world::Res<config::Config> config, world::Commands commands) {
  if (!next_command(events, inbox, is_operation<Operation::Snap>)) return;
  const auto focused = windows.focused();
  if (!focused) return;
  const auto offset =
      snap_strip_position(focused->entity, windows, active.display.display.get(), dock_of(active), config.get());
  // Without an offset from snap_strip_position the strip stays where it is and is not marked.
  if (!offset) return;
  // Moves the strip as a whole, so the spacing between its windows is unchanged.
  ecs::reposition_entity(commands, active.strip.entity, *offset);
  mark_manual_offset(active.strip.entity, active.strip.layout.get(), windows, commands);
}

}  // namespace drovik::commands
