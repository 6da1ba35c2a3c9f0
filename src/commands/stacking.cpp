/*
 * Carries out the stacking, tabbing and managing commands on the focused window, and ends resize
 * intents. A handler takes at most one matching command from next_command, looks up the focused
 * window, changes the active strip or the window's components, and after a strip edit calls
 * reshuffle_around so that the layout settles the result. The two cancel functions share
 * remove_resize_intent: one decides from unread commands and input, the other runs when a window
 * gains the focus marker.
 */
#include "commands/stacking.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "ecs/commands_ext.h"
#include "log/log.h"

namespace drovik::commands {

namespace {

constexpr log::Target kStackingLog{"drovik::commands"};

using ecs::layout::LayoutStrip;

// The focused window when it takes part in the strip.
std::optional<world::Entity> focused_managed(const ecs::params::Windows& windows) {
  // Callers need a window that the layout arranges, so no focus, a failed lookup and an unmanaged
  // window all give the same empty result, on which they return without an edit.
  const auto focused = windows.focused();
  if (!focused) return std::nullopt;
  const auto entry = windows.get_all(focused->entity);
  if (!entry || entry->unmanaged) return std::nullopt;
  return focused->entity;
}

void remove_resize_intent(const AnchoredWindows& anchored, const AwaitingWindows& awaiting,
                          world::Commands& commands) {
  // A window can carry both ResizeAnchor and AwaitResize and so turn up in both queries. One call
  // removes both components, and the set keeps the second pass from repeating it.
  std::unordered_set<world::Entity> seen;
  auto strip_intent = [&](world::Entity entity) {
    if (!seen.insert(entity).second) return;
    if (auto target = commands.get_entity(entity)) target->remove<ecs::ResizeAnchor, ecs::AwaitResize>();
  };
  for (const auto& [entity] : anchored) strip_intent(entity);
  for (const auto& [entity] : awaiting) strip_intent(entity);
}

// Whether a command leaves a resize intent standing.
bool keeps_resize_intent(const Command& command, std::optional<manager::WindowId> focused) {
  using types::LayoutOp;
  if (std::holds_alternative<Command::PrintState>(command.value) || std::holds_alternative<Command::Lua>(command.value))
    return true;
  if (is_operation<Operation::Resize, Operation::ResizeVertical, Operation::SetWidth, Operation::FullWidth>(command))
    return true;
  // A layout command keeps the intent only if every edit in it sets the width of the focused
  // window. One other edit, or a width for another window, ends it, as does any edit while nothing
  // is focused. An empty list keeps it, since all_of over nothing is true.
  if (const auto* layout = std::get_if<Command::Layout>(&command.value)) {
    return std::all_of(layout->ops.begin(), layout->ops.end(), [&](const LayoutOp& op) {
      const auto* set_width = std::get_if<LayoutOp::SetWidth>(&op.value);
      return set_width && focused && set_width->window == *focused;
    });
  }
  return false;
}

bool ends_resize_intent(const events::Event& input, const std::optional<platform::Modifiers>& chord) {
  using events::Event;
  // These end the intent whatever modifiers are held. Only the plain move below depends on the
  // chord, and with no chord configured a move leaves the intent alone.
  if (input.is<Event::MouseDragged>() || input.is<Event::Swipe>() || input.is<Event::VerticalSwipe>() ||
      input.is<Event::VerticalScrollTick>() || input.is<Event::Scroll>())
    return true;
  // Moving with the chord held starts a resize with the pointer.
  if (const auto* moved = input.get_if<Event::MouseMoved>()) return chord && chord->satisfied_by(moved->modifiers);
  return false;
}

}  // namespace

void stack_windows_handler(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                           ecs::params::ActiveDisplayMut active, world::Commands commands) {
  const auto command = next_command(events, inbox, is_operation<Operation::Stack>);
  if (!command) return;
  DROVIK_DEBUG(kStackingLog, "stack_windows_handler");
  const auto window = focused_managed(windows);
  if (!window) return;
  if (windows.full_width(*window))
    if (auto target = commands.get_entity(*window)) target->remove<ecs::FullWidthMarker>();
  LayoutStrip& strip = active.strip.layout.get_mut();
  // A refused edit leaves the strip as it was; the reshuffle below settles it either way.
  if (std::get<Operation::Stack>(operation_of(*command).value).stack)
    (void)strip.stack(*window);
  else
    (void)strip.unstack(*window);
  ecs::reshuffle_around(commands, *window);
}

void toggle_tabbed_display_handler(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                                   ecs::params::ActiveDisplayMut active, world::Commands commands) {
  if (!next_command(events, inbox, is_operation<Operation::ToggleTabbedDisplay>)) return;
  DROVIK_DEBUG(kStackingLog, "toggle_tabbed_display_handler");
  const auto window = focused_managed(windows);
  if (!window) return;
  // The strip is read through get() up to the last early return; get_mut() is taken only once the
  // toggle is certain to happen.
  const LayoutStrip& view = active.strip.layout.get();
  const auto index = view.index_of(*window);
  if (!index) return;
  const auto column = view.get(*index);
  if (!column) return;
  const auto* stack = std::get_if<ecs::layout::Stack>(&*column);
  if (!stack || stack->rows.size() < 2) return;

  const std::vector<world::Entity> members = ecs::layout::collect_stack_windows(stack->rows);
  LayoutStrip& strip = active.strip.layout.get_mut();
  // One tabbed member is enough to count the stack as tabbed, so a mixed state turns uniform: with
  // windows A, B and C and only B in tabbed_stacks, this command erases all three and the next
  // inserts all three.
  const bool tabbed = std::any_of(members.begin(), members.end(),
                                  [&](world::Entity member) { return strip.tabbed_stacks.contains(member); });
  for (const world::Entity member : members) {
    if (tabbed)
      strip.tabbed_stacks.erase(member);
    else
      strip.tabbed_stacks.insert(member);
  }
  ecs::reshuffle_around(commands, *window);
  ecs::flash_message(commands, tabbed ? "Tabs off" : "Tabs on", 1.0f);
}

void manage_window(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows, AllStrips strips,
                   world::Commands commands) {
  if (!next_command(events, inbox, is_operation<Operation::Manage>)) return;
  const auto focused = windows.focused();
  if (!focused) return;
  const auto entry = windows.get_all(focused->entity);
  if (!entry) return;
  const world::Entity window = entry->entity;
  DROVIK_DEBUG(kStackingLog, "window: {} {} unmanaged: {}.", entry->window->id(), window, entry->unmanaged.has_value());
  auto target = commands.get_entity(window);
  if (!target) return;
  if (!entry->unmanaged) {
    // The lifecycle takes it out of its strip and gives it a floating frame.
    target->insert(ecs::Unmanaged::Floating);
    return;
  }
  target->remove<ecs::Unmanaged>();
  // All strips are checked before one is extended, the inactive ones too. Pushing a column
  // straight away could list the window in two strips at once.
  for (const auto& [strip, active] : strips)
    if (strip->contains(window)) return;
  for (const auto& [strip, active] : strips) {
    if (!active) continue;
    strip.get_mut().columns.push_back(ecs::layout::Column(ecs::layout::Single{window}));
    ecs::reshuffle_around(commands, window);
    return;
  }
}

void cancel_resize_intent(world::MessageReader<events::Event> events, world::MessageReader<events::InputEvent> inputs,
                          ecs::params::Windows windows, world::Res<config::Config> config,
                          AnchoredWindows anchored, AwaitingWindows awaiting, world::Commands commands) {
  // The window id is kept, not the entity, because a layout edit names its window by id.
  std::optional<manager::WindowId> focused;
  if (const auto item = windows.focused()) focused = item->window->id();
  bool cancel = false;
  // Both loops run on after cancel is set, so that the unread messages are used up now. One left
  // over would be seen in a later frame and could end a resize begun since.
  while (const events::Event* event = events.next())
    if (const auto* message = event->get_if<events::Event::Command>())
      cancel = cancel || !keeps_resize_intent(message->command, focused);
  const std::optional<platform::Modifiers> chord = config->mouse_resize_modifier();
  while (const events::InputEvent* input = inputs.next()) cancel = cancel || ends_resize_intent(input->event, chord);
  if (cancel) remove_resize_intent(anchored, awaiting, commands);
}

void cancel_resize_intent_on_focus(world::Trigger<world::OnAdd<ecs::FocusedMarker>>, AnchoredWindows anchored,
                                   AwaitingWindows awaiting, world::Commands commands) {
  remove_resize_intent(anchored, awaiting, commands);
}

}  // namespace drovik::commands
