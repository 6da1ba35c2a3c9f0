/*
 * Moves focus and stacking order between a space's strip and its floating windows. Where one
 * window must be picked, it is the one the focus history remembers for the space if it still
 * qualifies, else the first in line. Candidates are gathered afresh on each run, so a stale memory
 * is passed over. The handlers leave the strip's contents alone: focus and raise requests go out
 * through world::Commands, and only the floating layer's flag is written in place.
 */
#include "commands/floating.h"

#include <algorithm>
#include <vector>

#include "commands/helpers.h"
#include "ecs/commands_ext.h"
#include "ecs/entity_events.h"
#include "ecs/layout/display_bounds.h"
#include "log/log.h"

namespace drovik::commands {

namespace {

constexpr log::Target kFloatingLog{"drovik::commands"};

using ecs::layout::LayoutStrip;

ecs::focus::TierMemory remembered(const FocusHistoryParam& history, std::uint64_t space) {
  // Without a history, or with no entry for the space, the result is an empty memory, which sends
  // both choosers to their fallback.
  if (!history) return {};
  const auto& spaces = (*history)->spaces;
  const auto found = spaces.find(space);
  return found == spaces.end() ? ecs::focus::TierMemory{} : found->second;
}

// The strip window last focused on the space while the strip holds it, else the first column's.
std::optional<world::Entity> managed_choice(const LayoutStrip& strip, const FocusHistoryParam& history) {
  const auto last = remembered(history, strip.id).managed;
  if (last && strip.contains(*last)) return last;
  const std::vector<world::Entity> tops = strip.all_columns();
  // An empty strip has no front element to read, so callers get nothing and must check.
  if (tops.empty()) return std::nullopt;
  return tops.front();
}

// The floating window last focused on the space while it is visible, else the first visible.
std::optional<world::Entity> floating_choice(const std::vector<world::Entity>& visible, std::uint64_t space,
                                             const FocusHistoryParam& history) {
  const auto last = remembered(history, space).floating;
  if (last && std::find(visible.begin(), visible.end(), *last) != visible.end()) return last;
  if (visible.empty()) return std::nullopt;
  return visible.front();
}

std::vector<world::Entity> visible_floating(const ecs::params::Windows& windows,
                                            const ecs::params::ActiveDisplay& active,
                                            const manager::WindowManagerApi& window_manager) {
  return visible_floating_entities(windows, window_manager, active.strip.layout->id,
                                   ecs::layout::area_below_menubar(active.display.display.get()));
}

bool listed(const std::vector<world::Entity>& list, world::Entity entity) {
  return std::find(list.begin(), list.end(), entity) != list.end();
}

void raise(world::Commands& commands, world::Entity window, bool raise_others) {
  commands.trigger_targets(ecs::RaiseWindow{window, raise_others}, window);
}

}  // namespace

void command_focus_managed(HandlerEvents events, HandlerInbox inbox, ecs::params::ActiveDisplay active,
                           FocusHistoryParam history, world::Commands commands) {
  if (!next_command(events, inbox, is_operation<Operation::FocusManaged>)) return;
  const auto choice = managed_choice(active.strip.layout.get(), history);
  if (!choice) return;
  ecs::focus_entity(commands, *choice, true);
  ecs::reshuffle_around(commands, *choice);
}

void command_focus_unmanaged(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                             ecs::params::ActiveDisplay active, FocusHistoryParam history,
                             world::Res<manager::WindowManager> window_manager, world::Commands commands) {
  if (!next_command(events, inbox, is_operation<Operation::FocusUnmanaged>)) return;
  // With no floating window visible the choice is empty and the command ends without effect.
  const std::vector<world::Entity> visible = visible_floating(windows, active, *window_manager.get());
  if (const auto choice = floating_choice(visible, active.strip.layout->id, history))
    ecs::focus_entity(commands, *choice, true);
}

void command_raise_floating(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                            ecs::params::ActiveDisplay active, FocusHistoryParam history,
                            world::Res<manager::WindowManager> window_manager, world::Commands commands) {
  if (!next_command(events, inbox, is_operation<Operation::RaiseFloating>)) return;
  const std::vector<world::Entity> visible = visible_floating(windows, active, *window_manager.get());
  const auto choice = floating_choice(visible, active.strip.layout->id, history);
  // Walks all windows rather than the visible list, so the raises go out in the order of the
  // windows query. choice is empty only when visible is, so no window is raised without one being
  // focused at the end.
  for (const world::Entity window : windows.iter())
    if (listed(visible, window) && window != choice) raise(commands, window, false);
  // Raised last, it ends on top of the others.
  if (choice) ecs::focus_entity(commands, *choice, true);
}

void command_toggle_floating_layer(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                                   ecs::params::ActiveDisplay active, FocusHistoryParam history, FloatingLayers layers,
                                   world::Res<manager::WindowManager> window_manager, world::Commands commands) {
  if (!next_command(events, inbox, is_operation<Operation::ToggleFloatingLayer>)) return;
  const LayoutStrip& strip = active.strip.layout.get();
  const std::uint64_t space = strip.id;
  // Stays empty when the space has no layer yet, which is different from a layer flipped to false.
  std::optional<bool> flipped;
  for (auto [layer] : layers) {
    if (layer->space_id != space) continue;
    ecs::display::FloatingLayer& value = layer.get_mut();
    value.front = !value.front;
    flipped = value.front;
    break;
  }
  // A missing layer counts as front, so the first toggle stores false and raises the strip; the
  // second finds that layer, flips it to true and raises the floating windows.
  if (!flipped) commands.spawn(ecs::display::FloatingLayer{space, false}).set_parent(active.display.entity);
  const bool front = flipped.value_or(false);

  const std::vector<world::Entity> visible = visible_floating(windows, active, *window_manager.get());
  if (front) {
    // Each window is raised by itself, and the strip check keeps out a listed window that the
    // strip also holds.
    for (const world::Entity window : windows.iter())
      if (listed(visible, window) && !strip.contains(window)) raise(commands, window, false);
  } else if (const auto choice = managed_choice(strip, history)) {
    // raise_others is set only here, where the strip as a group is to come forward. An empty strip
    // has no choice: nothing is raised, yet the flag has changed.
    raise(commands, *choice, true);
  }
  DROVIK_DEBUG(kFloatingLog, "floating layer -> front: {}", front);
}

}  // namespace drovik::commands
