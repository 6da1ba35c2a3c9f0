// The mouse plugin and focus follows mouse.

#include "ecs/mouse/mouse.h"

#include <algorithm>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/placement.h"
#include "ecs/sets.h"
#include "log/log.h"
#include "util/debug.h"
#include "util/numbers.h"

namespace drovik::ecs::mouse {

namespace {

constexpr log::Target kMouseLog{"drovik::ecs::mouse"};
constexpr std::int32_t kCornerDeadZone = 30;
constexpr auto kLookupInterval = std::chrono::milliseconds(50);

bool mission_control_hidden(std::optional<world::Res<MissionControlActive>> active) {
  return !active || !(*active)->value;
}

bool inside(const manager::IRect& frame, IVec2 p) {
  return p.x >= frame.min.x && p.x <= frame.max.x && p.y >= frame.min.y && p.y <= frame.max.y;
}

// The pointer rests near a bottom corner of a display's usable area where the windows of parked
// rows wait, the right one also holding the hot corner and the Dock's trash: reaching for them
// must not change the focus.
bool in_corner_dead_zone(const Displays& displays, const config::Config& config, IVec2 p) {
  std::vector<manager::IRect> all;
  for (const auto& [display, dock] : displays) all.push_back(display->bounds);
  for (const auto& [display, dock] : displays) {
    if (!inside(layout::area_below_menubar(display.get()), p)) continue;
    const std::optional<DockPosition> side = dock ? std::optional<DockPosition>(dock->get()) : std::nullopt;
    const manager::IRect usable = layout::actual_display_bounds(display.get(), side, config);
    if (std::int64_t{p.y} < std::int64_t{usable.max.y} - kCornerDeadZone) continue;
    const bool near = layout::parks_at_left(usable, display->bounds, all)
                          ? std::int64_t{p.x} <= std::int64_t{usable.min.x} + kCornerDeadZone
                          : std::int64_t{p.x} >= std::int64_t{usable.max.x} - kCornerDeadZone;
    if (near) return true;
  }
  return false;
}

// More than a sliver of the frame shows in some display's usable area, and more than the few
// points above the bottom guard line.
bool in_view(const manager::IRect& frame, const Displays& displays, const config::Config& config) {
  const std::int64_t sliver = config.sliver_width();
  for (const auto& [display, dock] : displays) {
    const std::optional<DockPosition> side = dock ? std::optional<DockPosition>(dock->get()) : std::nullopt;
    const manager::IRect usable = layout::actual_display_bounds(display.get(), side, config);
    const std::int64_t w =
        std::min<std::int64_t>(frame.max.x, usable.max.x) - std::max<std::int64_t>(frame.min.x, usable.min.x);
    const std::int64_t h =
        std::min<std::int64_t>(frame.max.y, usable.max.y) - std::max<std::int64_t>(frame.min.y, usable.min.y);
    if (w > sliver && h > layout::kBottomGuard) return true;
  }
  return false;
}

// The daemon's look at the pointer, sent as a row came to rest, was overtaken on its way: another
// window took the focus since, or the user turned to another display, which the OS already has
// active though its report may still be on the way. The window under the pointer is no longer
// the one to focus. The focus the daemon handed over as the row came to rest is part of that rest.
bool overtaken(const events::Event::PointerLook& look, const params::Windows& windows,
               const manager::WindowManagerApi& window_manager, const layout::FocusHandOver& handed) {
  const std::optional<params::WindowItem> focused = windows.focused();
  const manager::WindowId now = focused ? focused->window->id() : 0;
  if (now != look.focused_window && (handed.from != look.focused_window || handed.to != now)) return true;
  const Result<manager::DisplayId> display = window_manager.active_display_id();
  return display && *display != look.display_id;
}

}  // namespace

void MouseEventsPlugin::build(world::App& app) {
  using world::Schedule;
  using world::SystemConfigs;
  app.add_systems(
      Schedule::Update,
      world::systems(world::systems(mouse_moved_trigger, mouse_resize_trigger, mouse_down_trigger)
                         .run_if(world::Condition(mission_control_hidden)),
                     mouse_up_trigger, horizontal_warp_mouse_trigger)
          .in_set(UpdateSet::Input)
          .run_if(world::on_message<events::InputEvent>()));
  // Also without input: a button held still sends none.
  app.add_systems(Schedule::Update, SystemConfigs(keep_hold_while_button_down).in_set(UpdateSet::Input));
}

IVec2 pointer_pixel(macos::cg::Point point) {
  return {util::saturating_round<std::int32_t>(point.x), util::saturating_round<std::int32_t>(point.y)};
}

void mouse_moved_trigger(
    InputReader inputs, world::Res<config::Config> config, Displays displays,
    world::ResMut<FocusFollowsMouse> focus_follows_mouse, world::ResMut<SkipReshuffle> skip_reshuffle,
    PendingFocusLayouts pending_layout, SlidingActiveStrips active_strips, RepositioningEntities repositioning,
    ParkedStrips parked_strips, WaitingWindows waiting, params::Windows windows, AllWindows all_windows,
    world::Res<world::VirtualTime> time,
    world::Res<manager::WindowManager> window_manager, world::Local<MouseLookupState> state,
    std::optional<world::ResMut<PointerWarp>> own_warp, std::optional<world::ResMut<layout::FocusHandOver>> hand_over,
    world::Commands commands) {
  const std::optional<platform::Modifiers> resize_chord = config->mouse_resize_modifier();
  for (const events::InputEvent& input : inputs) {
    const auto* moved = input.event.get_if<events::Event::MouseMoved>();
    if (!moved) {
      // The user pressed, swiped or scrolled since the daemon's warp: the pointer's place is
      // theirs again, to look at once the strip has moved under it.
      if (own_warp && (*own_warp)->point) own_warp->get_mut().point.reset();
      continue;
    }
    // The move belongs to a resize.
    if (resize_chord && resize_chord->satisfied_by(moved->modifiers)) continue;
    if (moved->look) {
      const layout::FocusHandOver handed = hand_over ? **hand_over : layout::FocusHandOver{};
      // One look per rest: a later one is decided against the focus as it is then.
      if (hand_over) hand_over->get_mut() = {};
      if (overtaken(*moved->look, windows, **window_manager, handed)) {
        DROVIK_DEBUG(kMouseLog, "look at the pointer dropped: the focus or the active display changed since");
        continue;
      }
    }

    const IVec2 p = pointer_pixel(moved->point);
    // While the pointer rests where the daemon warped it, and the user has done nothing since, a
    // report answers the warp (a coasting strip's report may even have been taken before it).
    if (own_warp && (*own_warp)->point) {
      const std::optional<macos::cg::Point> cursor = (*window_manager)->cursor_position();
      if (cursor && pointer_pixel(*cursor) == (*own_warp)->point) {
        DROVIK_TRACE(kMouseLog, "pointer still where the daemon put it {}", util::debug_string(p));
        continue;
      }
      own_warp->get_mut().point.reset();
    }
    if (in_corner_dead_zone(displays, *config, p)) {
      DROVIK_TRACE(kMouseLog, "mouse moved suppressed in corner dead-zone {}", util::debug_string(p));
      continue;
    }
    if (!config->focus_follows_mouse()) continue;
    if (focus_follows_mouse->window_id) {
      DROVIK_TRACE(kMouseLog, "ffm_window_id > 0");
      continue;
    }
    // A window the swipe slides under the pointer is not one the user chose, and a focus made
    // here would stop the glide: the look comes once the row is at rest.
    bool swiped = false;
    for (const auto& [strip, strip_moving, strip_swiped] : active_strips) swiped = swiped || strip_swiped;
    if (swiped) {
      DROVIK_TRACE(kMouseLog, "mouse focus held while the row glides");
      continue;
    }

    // A slide that a command started carries on undisturbed, unless the pointer itself made
    // the last focus.
    if (!skip_reshuffle->value) {
      bool sliding = !pending_layout.is_empty();
      for (const auto& [strip, strip_moving, strip_swiped] : active_strips) {
        sliding = sliding || strip_moving;
        for (const auto& [entity] : repositioning) sliding = sliding || strip->contains(entity);
      }
      if (sliding) {
        DROVIK_TRACE(kMouseLog, "mouse focus suppressed during command-driven slide");
        continue;
      }
    }

    // Inside the focused window with nothing else there: the window server need not be asked.
    const std::optional<params::WindowItem> focused = windows.focused();
    if (focused && inside(focused->window->frame(), p)) {
      bool overlapped = false;
      for (const auto& [entity, window] : all_windows) {
        if (entity != focused->entity && inside(window.get()->frame(), p)) {
          overlapped = true;
          break;
        }
      }
      if (!overlapped) {
        DROVIK_TRACE(kMouseLog, "pointer unambiguously inside focused window.");
        continue;
      }
    }

    const world::Duration now = time->elapsed();
    if (state->last_lookup && (now < *state->last_lookup || now - *state->last_lookup < kLookupInterval)) {
      DROVIK_TRACE(kMouseLog, "find_window_at_point throttled.");
      continue;
    }
    state->last_lookup = now;

    const Result<manager::WindowId> found = (*window_manager)->find_window_at_point(moved->point);
    if (!found) {
      DROVIK_DEBUG(kMouseLog, "can not find window at point {}", util::debug_string(moved->point));
      continue;
    }
    const manager::WindowId id = *found;
    if (focused && focused->window->id() == id) {
      DROVIK_TRACE(kMouseLog, "allready focused {}", id);
      continue;
    }
    const std::optional<params::WindowItem> target = windows.find(id);
    if (!target) {
      DROVIK_TRACE(kMouseLog, "can not find focused window: {}", id);
      continue;
    }
    // A parked row's window shows a few points at most: the pointer there is not choosing it.
    bool parked = false;
    for (const auto& [strip] : parked_strips) parked = parked || strip->contains(target->entity);
    if (parked) {
      DROVIK_TRACE(kMouseLog, "window {} waits in a parked row", id);
      continue;
    }
    // Nor is it choosing a window of the shown row waiting out of view: focused from there without
    // a slide, the focus would stay out of view.
    bool shown_row = false;
    for (const auto& [strip, strip_moving, strip_swiped] : active_strips)
      shown_row = shown_row || strip->contains(target->entity);
    if (shown_row && (waiting.get(target->entity) || !in_view(target->window->frame(), displays, *config))) {
      DROVIK_TRACE(kMouseLog, "window {} waits out of view", id);
      continue;
    }

    // A sheet or drawer of the window is only noted: the window under the pointer is focused.
    for (const manager::WindowId associated : (*window_manager)->get_associated_windows(id)) {
      const std::optional<params::WindowItem> child = windows.find(associated);
      if (!child) continue;
      const Result<bool> role = child->window->child_role();
      if (!role) {
        DROVIK_WARN(kMouseLog, "getting role {}: {}", associated, role.error());
        continue;
      }
      if (*role) {
        DROVIK_DEBUG(kMouseLog, "found child of {}: {}", associated, id);
        break;
      }
    }

    skip_reshuffle.get_mut().value = true;
    focus_follows_mouse.get_mut().window_id = id;
    focus_entity(commands, target->entity, false);
  }
}

}  // namespace drovik::ecs::mouse
