// Pointer presses and releases, resizing with the resize chord held, and the warp between
// displays stacked above one another.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "activity/activity.h"
#include "ecs/commands_ext.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "ecs/mouse/mouse.h"
#include "ecs/timeout.h"
#include "log/log.h"
#include "util/debug.h"
#include "util/numbers.h"

namespace drovik::ecs::mouse {

namespace {

constexpr log::Target kPointerLog{"drovik::ecs::mouse"};
using layout::saturate;

// Each pointer pixel moves the dragged edge this far.
constexpr std::int64_t kResizeGain = 5;
constexpr auto kHeldFor = std::chrono::seconds(5);
// How close to a side edge the pointer must come, how far inside the target it lands, and how
// much of its speed it keeps.
constexpr std::int64_t kEdgeReach = 3;
constexpr std::int64_t kLandingInset = 6;
constexpr auto kCarryWindow = std::chrono::milliseconds(80);
constexpr double kCarrySeconds = 0.03;
constexpr std::int64_t kMaxCarry = 80;

}  // namespace

void mouse_resize_trigger(InputReader inputs, world::Res<config::Config> config, ActiveStrip active,
                          params::Windows windows, world::Query<world::Ref<Position>> positions,
                          world::Res<manager::WindowManager> window_manager, world::Local<MouseResizeState> state,
                          world::Commands commands) {
  const auto& [strip_entity, strip, strip_position] = *active;
  const std::optional<platform::Modifiers> chord = config->mouse_resize_modifier();
  MouseResizeState& st = *state;
  // What this run has asked of the picked window: the moves of one frame add up, where each would
  // otherwise start again from the frame and place the window had before the frame.
  std::optional<manager::IRect> asked;
  std::optional<IVec2> asked_origin;  // of the strip, or of a window in none, moved with a left edge
  for (const events::InputEvent& input : inputs) {
    const auto* moved = input.event.get_if<events::Event::MouseMoved>();
    if (!moved) continue;
    if (!chord || !chord->satisfied_by(moved->modifiers)) {
      st = MouseResizeState{};
      asked.reset();
      asked_origin.reset();
      continue;
    }
    const IVec2 p = pointer_pixel(moved->point);
    const std::optional<IVec2> previous = std::exchange(st.last, p);
    if (!previous) continue;
    const std::int64_t d = kResizeGain * (std::int64_t{p.x} - previous->x);
    if (d == 0) continue;
    activity::gesture("mouse_resize");

    if (!st.picked) {
      const Result<manager::WindowId> found = (*window_manager)->find_window_at_point(moved->point);
      if (!found) continue;
      st.picked = *found;
    }
    const std::optional<params::WindowItem> target = windows.find(*st.picked);
    if (!target) continue;
    const manager::IRect frame = asked.value_or(target->window->frame());
    const std::int64_t left = frame.min.x;
    const std::int64_t right = frame.max.x;
    const std::int32_t height = saturate(std::int64_t{frame.max.y} - frame.min.y);

    if (p.x >= (left + right) / 2) {
      const IVec2 size{saturate(right + d - left), height};
      resize_entity(commands, target->entity, size);
      if (size.x >= 1 && size.y >= 1) asked = manager::IRect{frame.min, {saturate(left + size.x), frame.max.y}};
      continue;
    }
    // The left edge follows: the window narrows while its strip (or the window itself, when it
    // is in no strip here) moves by as much, so its right edge stays put. A width the resize
    // would refuse moves nothing either, or the right edge would leave its place.
    const IVec2 size{saturate(right - (left + d)), height};
    if (size.x < 1 || size.y < 1) continue;
    // What moves by as much, from where it stands.
    std::optional<std::pair<world::Entity, IVec2>> mover;
    if (strip->contains(target->entity)) {
      mover.emplace(strip_entity, IVec2{strip_position->x, strip_position->y});
    } else if (const auto position = positions.get(target->entity)) {
      const Position& at = std::get<0>(*position).get();
      mover.emplace(target->entity, IVec2{at.x, at.y});
    }
    if (mover) {
      const IVec2 from = asked_origin.value_or(mover->second);
      asked_origin = IVec2{saturate(std::int64_t{from.x} + d), from.y};
      reposition_entity(commands, mover->first, *asked_origin);
    }
    resize_entity(commands, target->entity, size);
    asked = manager::IRect{{saturate(left + d), frame.min.y}, frame.max};
  }
}

void mouse_down_trigger(InputReader inputs, world::Res<config::Config> config, params::Windows windows,
                        SlidingStrips strips, MovingWindows moving, params::ShownRows rows,
                        world::Query<world::Entity, world::With<MouseHeldMarker>> held,
                        world::Query<world::Entity, world::With<VerifyFocus>> verifying,
                        world::Res<manager::WindowManager> window_manager,
                        std::optional<world::ResMut<focus::FocusOnItsWay>> on_its_way,
                        world::Res<world::VirtualTime> time, world::Commands commands) {
  // Presses are taken in order, but a marker spawned by this run is not live until its
  // commands apply: only the outcome of the last press on a known window is made.
  bool pressed = false;
  std::optional<world::Entity> hold;
  // The last window pressed.
  manager::WindowId last = 0;
  world::Entity last_entity;
  std::vector<world::Entity> pressed_windows;
  std::vector<IVec2> points;
  for (const events::InputEvent& input : inputs) {
    const auto* down = input.event.get_if<events::Event::MouseDown>();
    if (!down) continue;
    DROVIK_TRACE(kPointerLog, "{}", util::debug_string(down->point));
    const Result<manager::WindowId> found = (*window_manager)->find_window_at_point(down->point);
    if (!found) continue;
    const std::optional<params::WindowItem> target = windows.find(*found);
    if (!target) continue;
    pressed = true;
    last = target->window->id();
    last_entity = target->entity;
    pressed_windows.push_back(target->entity);
    points.push_back(pointer_pixel(down->point));
    hold = config->window_hidden_ratio() < 1.0 ? std::optional<world::Entity>(target->entity) : std::nullopt;
  }
  if (!pressed) return;
  // The window pressed is the user's latest choice: a focus the daemon asked for before it yields
  // to it, however late it lands.
  if (on_its_way) focus::chosen(on_its_way->get_mut(), last, last_entity, time->elapsed());
  // Nor is the application's focus of it a refusal of that request, to be asked again.
  for (const auto& [entity] : verifying)
    if (entity != last_entity)
      if (auto e = commands.get_entity(entity)) e->remove<Timeout, VerifyFocus>();
  // A press ends at once the swipe, the glide or the slide of the row shown where it lands and of
  // the row pressed on, where they stand: the row moving on would take the window the hand holds
  // out of it.
  std::vector<world::Entity> landed_on;
  for (const IVec2 p : points)
    if (const std::optional<world::Entity> row = rows.row_at(p)) landed_on.push_back(*row);
  for (const auto& [strip_entity, strip, gliding, sliding] : strips) {
    const bool pressed_on = std::ranges::any_of(pressed_windows, [&](world::Entity w) { return strip->contains(w); });
    const bool landed = std::ranges::find(landed_on, strip_entity) != landed_on.end();
    if (!landed && !pressed_on) continue;
    if (gliding || sliding)
      if (auto e = commands.get_entity(strip_entity)) e->remove<Scrolling, RepositionMarker, Spring>();
    for (const auto& [window] : moving)
      if (strip->contains(window))
        if (auto e = commands.get_entity(window)) e->remove<RepositionMarker, Spring>();
  }
  for (const auto& [marker] : held)
    if (auto e = commands.get_entity(marker)) e->despawn();
  if (hold) commands.spawn(MouseHeldMarker{*hold}, Timeout::create(kHeldFor, std::nullopt, commands));
}

void mouse_up_trigger(InputReader inputs, world::Query<world::Entity, world::Ref<MouseHeldMarker>> held,
                      world::Commands commands) {
  bool released = false;
  for (const events::InputEvent& input : inputs) {
    // Every marker goes with the first release; later ones of the frame find none.
    if (released || !input.event.is<events::Event::MouseUp>()) continue;
    released = true;
    for (const auto& [entity, marker] : held) {
      reshuffle_around(commands, marker->window);
      if (auto e = commands.get_entity(entity)) e->despawn();
    }
  }
}

void keep_hold_while_button_down(world::Query<world::Entity, world::Ref<MouseHeldMarker>, world::Mut<Timeout>> holds,
                                 world::Res<manager::WindowManager> window_manager, world::Commands commands) {
  for (auto [entity, marker, timeout] : holds) {
    if (!timeout->timer.finished()) continue;
    if ((*window_manager)->mouse_button_down()) {
      DROVIK_DEBUG(kPointerLog, "the button is still down: {} stays held", marker->window);
      timeout.get_mut().timer.reset();
      continue;
    }
    // The button came up unseen (the event tap was off as it did): the hold ends as at a release,
    // or a window dragged past an edge would stay there until something lays its row out.
    DROVIK_DEBUG(kPointerLog, "the button came up unseen: {} is let go", marker->window);
    reshuffle_around(commands, marker->window);
    if (auto e = commands.get_entity(entity)) e->despawn();
  }
}

void horizontal_warp_mouse_trigger(InputReader inputs, world::Res<config::Config> config,
                                   world::Query<world::Ref<manager::display::Display>> displays,
                                   world::Res<manager::WindowManager> window_manager,
                                   world::Local<WarpVelocityState> state) {
  WarpVelocityState& st = *state;
  for (const events::InputEvent& input : inputs) {
    const auto* moved = input.event.get_if<events::Event::MouseMoved>();
    if (!moved) continue;
    const platform::Instant now = platform::now();
    const IVec2 p = pointer_pixel(moved->point);

    // The distance the pointer would travel in 30 ms at its current speed; none after a pause,
    // for a first sample, or on a clock that went backward.
    std::optional<std::int64_t> carry;
    if (st.time && now > *st.time && now - *st.time <= kCarryWindow) {
      const double seconds = std::chrono::duration<double>(now - *st.time).count();
      const double speed = static_cast<double>(std::int64_t{p.x} - st.last.x) / seconds;
      carry = util::saturating_round<std::int64_t>(speed * kCarrySeconds);
    }
    st.last = p;
    st.time = now;

    const std::optional<std::int16_t> option = config->horizontal_mouse_warp();
    if (!option) continue;
    std::vector<manager::IRect> areas;
    for (const auto& [display] : displays) areas.push_back(layout::area_below_menubar(display.get()));
    if (areas.size() < 2) continue;
    const auto current = std::find_if(areas.begin(), areas.end(), [&](const manager::IRect& a) {
      return p.x >= a.min.x && p.x <= a.max.x && p.y >= a.min.y && p.y <= a.max.y;
    });
    if (current == areas.end()) continue;
    const std::int64_t dl = std::llabs(std::int64_t{p.x} - current->min.x);
    const std::int64_t dr = std::llabs(std::int64_t{current->max.x} - p.x);
    if (dl >= kEdgeReach && dr >= kEdgeReach) continue;
    const bool leaving_left = dl < kEdgeReach;
    const bool up = (*option > 0) != leaving_left;

    const manager::IRect from = *current;
    std::vector<manager::IRect> candidates;
    for (const manager::IRect& a : areas)
      if (up ? a.min.y < from.min.y : a.min.y > from.min.y) candidates.push_back(a);
    if (candidates.empty()) continue;
    std::stable_sort(candidates.begin(), candidates.end(), [&](const manager::IRect& a, const manager::IRect& b) {
      return std::llabs(std::int64_t{a.min.y} - from.min.y) < std::llabs(std::int64_t{b.min.y} - from.min.y);
    });
    const manager::IRect& to = candidates.front();

    const std::int64_t kept = std::clamp<std::int64_t>(carry.value_or(0), -kMaxCarry, kMaxCarry);
    std::int64_t x = leaving_left ? std::int64_t{to.max.x} - kLandingInset + kept
                                  : std::int64_t{to.min.x} + kLandingInset + kept;
    x = std::clamp<std::int64_t>(x, std::int64_t{to.min.x} + 1, std::max<std::int64_t>(std::int64_t{to.min.x} + 1,
                                                                                        std::int64_t{to.max.x} - 1));
    const std::int64_t offset = config->horizontal_mouse_warp_offset();
    const std::int64_t y = std::int64_t{to.min.y} + (std::int64_t{p.y} - from.min.y) + (up ? -offset : offset);
    if (y < to.min.y || y >= to.max.y) continue;

    const IVec2 landing{saturate(x), saturate(y)};
    DROVIK_DEBUG(kPointerLog, "warping pointer to {}", util::debug_string(landing));
    (*window_manager)->warp_mouse(landing);
    st.last = landing;
  }
}

}  // namespace drovik::ecs::mouse
