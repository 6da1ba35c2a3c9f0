/*
 * Turns layout, focus and overlay requests into deferred world commands. The simple requests check
 * that the entity is live and queue the insert of one marker. The reshuffles that respect the
 * focus share a helper that queues a closure instead, so the window to arrange around is chosen
 * from the world as it stands when the commands are applied. The strip and window spawners return
 * the new entity's commands, so the caller can add to it.
 */
#include "ecs/commands_ext.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ecs/components.h"
#include "ecs/focus/focus_window.h"
#include "ecs/timeout.h"
#include "log/log.h"
#include "util/debug.h"
#include "util/numbers.h"

namespace drovik::ecs {

namespace {

constexpr log::Target kCommandsExtLog{"drovik::ecs"};

// The strip's identity in the trace of spawn_layout_strip.
struct StripIdentity {
  // A reference, not a copy: it is meant for the trace statement, which comes before the strip is
  // moved into its entity.
  const layout::LayoutStrip& strip;
};
void debug_fmt(util::DebugWriter& w, StripIdentity s) {
  w.debug_struct("LayoutStrip").field("id", s.strip.id).field("virtual_index", s.strip.virtual_index).finish();
}

// A span in seconds as a world duration; spans beyond the duration's range saturate.
world::Duration span_of_seconds(float seconds) {
  // The count is in nanoseconds, so 0.25 becomes 250,000,000. Widening to double before scaling
  // keeps the product from being rounded to float precision.
  return world::Duration(util::saturating_round<std::int64_t>(static_cast<double>(seconds) * 1e9));
}

// Queues a ReshuffleAroundMarker for the focused window if one strip holds both it and `entity`,
// otherwise for `entity` itself. With `row` given, nothing happens unless that row still holds
// `entity`.
void reshuffle_around_focus(world::Commands& commands, world::Entity entity, bool taking_in,
                            std::optional<world::Entity> row = std::nullopt) {
  commands.queue([entity, taking_in, row](world::World& world) {
    // Made for a row the window has left since: its leaving asked for what its rows need.
    if (row) {
      const layout::LayoutStrip* strip = world.get<layout::LayoutStrip>(*row);
      if (!strip || !strip->contains(entity)) return;
    }
    // A window on its way between rows may still sit in the one it leaves as well.
    world::Entity around = entity;
    // The search covers every strip, not the first one holding `entity`, because a window between
    // rows can be in two and only one of them may hold the focus.
    for (const auto& [focused] : world.query<world::Entity, world::With<FocusedMarker>>())
      for (const auto& [strip] : world.query<world::Ref<layout::LayoutStrip>>())
        if (strip->contains(entity) && strip->contains(focused)) around = focused;
    // The window may have been despawned between the request and this point.
    if (!world.contains(around)) return;
    // Another request around the same window is not weakened.
    const ReshuffleAroundMarker* asked = world.get<ReshuffleAroundMarker>(around);
    // The flag is set only when the focus stands in for the window taken in, and an earlier
    // request without the flag wins. If a plain reshuffle already marked the focused window,
    // taking in another leaves the flag false, so the focus is still scrolled into view.
    const bool keep_out_of_view = taking_in && around != entity && (!asked || asked->keep_out_of_view);
    // Replaces the earlier marker, which is why its flag had to be read first.
    world.insert(around, ReshuffleAroundMarker{true, keep_out_of_view});
  });
}

}  // namespace

void reposition_entity(world::Commands& commands, world::Entity entity, IVec2 origin) {
  DROVIK_TRACE(kCommandsExtLog, "reposition_entity").kv("entity", entity).kv("origin", origin);
  if (auto e = commands.get_entity(entity)) e->insert(RepositionMarker{origin});
}

void resize_entity(world::Commands& commands, world::Entity entity, IVec2 size) {
  DROVIK_TRACE(kCommandsExtLog, "resize_entity").kv("entity", entity).kv("size", size);
  // Both sides must be at least 1: (800, 0) is ignored as a whole, not applied to the width alone.
  if (size.x < 1 || size.y < 1) return;
  if (auto e = commands.get_entity(entity)) e->insert(ResizeMarker{size});
}

void reshuffle_around(world::Commands& commands, world::Entity entity) {
  DROVIK_TRACE(kCommandsExtLog, "reshuffle_around").kv("entity", entity);
  // The default marker has both flags false, so this request stays with `entity` wherever the
  // focus is, and it overrides a gentler request already on it.
  if (auto e = commands.get_entity(entity)) e->insert(ReshuffleAroundMarker{});
}

void reshuffle_keeping_focus(world::Commands& commands, world::Entity entity) {
  DROVIK_TRACE(kCommandsExtLog, "reshuffle_keeping_focus").kv("entity", entity);
  reshuffle_around_focus(commands, entity, false);
}

void reshuffle_row_left(world::Commands& commands, world::Entity neighbour, world::Entity row) {
  DROVIK_TRACE(kCommandsExtLog, "reshuffle_row_left").kv("neighbour", neighbour).kv("row", row);
  reshuffle_around_focus(commands, neighbour, false, row);
}

void reshuffle_taking_in(world::Commands& commands, world::Entity entity) {
  DROVIK_TRACE(kCommandsExtLog, "reshuffle_taking_in").kv("entity", entity);
  reshuffle_around_focus(commands, entity, true);
}

void ensure_visible(world::Commands& commands, world::Entity entity) { ensure_visible_snap(commands, entity, false); }

void ensure_visible_snap(world::Commands& commands, world::Entity entity, bool snap) {
  DROVIK_TRACE(kCommandsExtLog, "ensure_visible_snap").kv("entity", entity).kv("snap", snap);
  if (auto e = commands.get_entity(entity)) e->insert(EnsureVisibleMarker{snap});
}

void place_again(world::Commands& commands, std::vector<world::Entity> windows) {
  commands.queue([windows = std::move(windows)](world::World& world) {
    // Flags the component as changed without altering its value, so systems that look for changes
    // handle it again. A window that is gone or has no LayoutPosition is skipped.
    for (const world::Entity window : windows)
      if (auto layout_position = world.get_mut<LayoutPosition>(window)) layout_position->set_changed();
  });
}

void focus_entity(world::Commands& commands, world::Entity entity, bool raise) {
  DROVIK_TRACE(kCommandsExtLog, "focus_entity").kv("entity", entity).kv("raise", raise);
  auto e = commands.get_entity(entity);
  if (!e) return;
  e->insert(FocusedMarker{});
  commands.trigger_targets(focus::FocusWindow{entity, raise}, entity);
}

void flash_message(world::Commands& commands, std::string message, float duration) {
  DROVIK_TRACE(kCommandsExtLog, "flash_message").kv("message", message).kv("duration", duration);
  // This test comes first and ignores the sign, so negative infinity is dropped too rather than
  // counted as 0.
  if (std::isinf(duration)) {
    DROVIK_WARN(kCommandsExtLog, "flash message dropped: its duration is infinite").kv("message", message);
    return;
  }
  // NaN needs its own test because `NaN < 0` is false.
  const float seconds = std::isnan(duration) || duration < 0 ? 0.0f : duration;
  commands.spawn(Timeout::create(span_of_seconds(seconds), std::nullopt, commands), FlashMessage{std::move(message)});
}

world::EntityCommands spawn_layout_strip(world::Commands& commands, layout::LayoutStrip layout_strip, IVec2 origin,
                                         world::Entity display_entity, bool active) {
  DROVIK_TRACE(kCommandsExtLog, "spawn_layout_strip")
      .kv("layout_strip", StripIdentity{layout_strip})
      .kv("origin", origin)
      .kv("display_entity", display_entity)
      .kv("active", active);
  // Read now, because the next statement moves the strip away.
  const bool first_row = layout_strip.virtual_index == 0;
  world::EntityCommands strip = commands.spawn(std::move(layout_strip), Position{origin});
  strip.set_parent(display_entity);
  if (active) {
    strip.insert(ActiveWorkspaceMarker{});
  } else if (first_row) {
    strip.insert(SelectedVirtualMarker{});
  }
  return strip;
}

world::EntityCommands spawn_window(world::Commands& commands, manager::windows::Window window, manager::IRect frame,
                                   double width_ratio) {
  return commands.spawn(std::move(window), Position{frame.min}, Bounds{frame.size()}, WidthRatio{width_ratio},
                        LayoutPosition{});
}

}  // namespace drovik::ecs
