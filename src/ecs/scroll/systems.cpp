#include "ecs/scroll/systems.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "activity/activity.h"
#include "config/wheel.h"
#include "ecs/commands_ext.h"
#include "ecs/entity_events.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "ecs/layout/stacking.h"
#include "ecs/pump.h"
#include "ecs/resources.h"
#include "ecs/scroll/physics.h"
#include "ecs/sets.h"
#include "ecs/workspace/markers.h"
#include "log/log.h"
#include "util/debug.h"
#include "util/numbers.h"

namespace drovik::ecs::scroll {

namespace {

inline constexpr log::Target kSystemsLog{"drovik::ecs::scroll"};

using config::swipe::SwipeGestureDirection;
using manager::display::Display;

double sign_of(const config::Config& config) {
  return direction_sign(config.swipe_gesture_direction() == SwipeGestureDirection::Reversed);
}

platform::Instant instant_of(world::Duration elapsed) {
  return platform::Instant(std::chrono::duration_cast<platform::Instant::duration>(elapsed));
}

double full_width(const Display& display) { return static_cast<double>(layout::wide_width(display.bounds)); }

// The display a sliding strip is measured against: its whole width for the swipe and the rest
// test, its usable area for the integrator, the snap and the ends.
struct StripDisplay {
  const Display* display = nullptr;
  std::optional<DockPosition> dock;
  bool active = false;  // the active display
  double full_width() const { return scroll::full_width(*display); }
  manager::IRect usable(const config::Config& config) const {
    return layout::actual_display_bounds(*display, dock, config);
  }
};

// The display a strip lies on, else the one active display; none when neither is known. Never
// simply the active display: a click moves that before the active row follows it, and a row
// measured on another display would be held to that display's ends.
std::optional<StripDisplay> display_of(const std::optional<world::Ref<world::Parent>>& parent,
                                       const ScrollDisplays& displays) {
  const auto of = [](const auto& item) {
    const auto& [entity, display, dock, active] = item;
    return StripDisplay{&*display, dock ? std::optional<DockPosition>(**dock) : std::nullopt, active};
  };
  if (parent)
    if (const auto own = displays.get((*parent)->get())) return of(*own);
  std::optional<StripDisplay> active;
  for (const auto& item : displays) {
    if (!std::get<3>(item)) continue;
    if (active) return std::nullopt;
    active = of(item);
  }
  return active;
}

// The horizontal extent and layout x of a window with the layout components.
struct Placed {
  std::int32_t layout_x = 0;
  Extent extent;
};

std::optional<Placed> placed(const params::Windows& windows, world::Entity window) {
  const std::optional<params::WindowLayout> found = windows.layout(window);
  if (!found) return std::nullopt;
  const WindowSpan span{found->position.x, found->bounds.x,
                        found->reposition ? std::optional<std::int32_t>(found->reposition->x) : std::nullopt,
                        found->resize ? std::optional<std::int32_t>(found->resize->x) : std::nullopt};
  return Placed{found->layout_position.x, window_extent(span)};
}

std::optional<Placed> column_top(const params::Windows& windows, const Result<layout::Column>& column) {
  if (!column) return std::nullopt;
  const std::optional<world::Entity> top = column->top();
  if (!top) return std::nullopt;
  return placed(windows, *top);
}

PagingConfig paging_config(const config::Config& config) {
  return PagingConfig{config.swipe_gesture_fingers(), config.swipe_gesture_page_distance_cm(),
                      config.swipe_gesture_paging(), config.swipe_gesture_direction(), config.swipe_gesture_haptics()};
}

void send(world::Commands& commands, events::Event event) { commands.trigger(SendMessageTrigger{std::move(event)}); }

bool mission_control_hidden(std::optional<world::Res<MissionControlActive>> active) {
  return !active || !(*active)->value;
}

}  // namespace

void ScrollEventsPlugin::build(world::App& app) {
  using world::Schedule;
  using world::SystemConfigs;
  app.insert_resource(PageGestureState{});
  app.insert_resource(GestureRow{});
  app.add_message<PageFocusRequest>();
  app.add_message<RowStepRequest>();
  app.add_message<GestureEvent>();
  app.add_systems(Schedule::PreUpdate, SystemConfigs(follow_gesture_row)
                                           .in_set(PreUpdateSet::Demux)
                                           .after(systems::demux_input_events)
                                           .run_if(world::on_message<events::InputEvent>()));
  app.add_systems(Schedule::PreUpdate,
                  SystemConfigs(paging_gesture)
                      .in_set(PreUpdateSet::Demux)
                      .after(follow_gesture_row)
                      .run_if(world::Condition(mission_control_hidden))
                      .run_if(world::Condition(paging_enabled))
                      .run_if(world::or_(world::on_message<GestureEvent>(), world::Condition(paging_active))));
  // Before the command handlers, which take its steps in the same frame.
  app.add_systems(Schedule::PreUpdate, SystemConfigs(wheel_window_step)
                                           .in_set(PreUpdateSet::Demux)
                                           .after(follow_gesture_row)
                                           .run_if(world::on_message<GestureEvent>()));
  app.add_systems(Schedule::Update, world::systems(SystemConfigs(vertical_swipe_gesture)
                                                       .run_if(world::Condition(mission_control_hidden))
                                                       .run_if(world::on_message<GestureEvent>()),
                                                   world::systems(SystemConfigs(swipe_gesture)
                                                                      .run_if(world::Condition(mission_control_hidden))
                                                                      .run_if(world::on_message<GestureEvent>()),
                                                                  apply_inertia, apply_snap_force, scrolling_integrator,
                                                                  apply_scrolling_constraints, swiping_timeout,
                                                                  note_focus_during_swipe, show_window_after_swipe)
                                                       .chain())
                                        .in_set(UpdateSet::Input));
}

// ---- The row of a gesture

void follow_gesture_row(InputReader inputs, params::ShownRows rows, world::ResMut<GestureRow> gesture,
                        world::MessageWriter<GestureEvent> steps, world::Res<config::Config> config,
                        world::Res<world::VirtualTime> time) {
  const world::Duration now = time->elapsed();
  const bool window_steps = config->swipe_scroll_window_step();
  for (const events::InputEvent& input : inputs) {
    std::optional<GestureInput> kind;
    // Where the fingers touched or the wheel turned, as the event tap saw it: a daemon that reads
    // the input late would find the pointer already moved on.
    std::optional<macos::cg::Point> made_at;
    if (const auto* down = std::get_if<events::Event::TouchpadDown>(&input.event.value)) {
      kind = GestureInput::TouchDown;
      made_at = down->point;
    } else if (std::holds_alternative<events::Event::TouchpadUp>(input.event.value)) {
      kind = GestureInput::Lift;
    } else if (std::holds_alternative<events::Event::Swipe>(input.event.value) ||
               std::holds_alternative<events::Event::VerticalSwipe>(input.event.value)) {
      kind = GestureInput::Swipe;
    } else if (const auto* scroll = std::get_if<events::Event::Scroll>(&input.event.value)) {
      kind = window_steps ? GestureInput::WindowStep : GestureInput::Wheel;
      made_at = scroll->point;
    } else if (const auto* tick = std::get_if<events::Event::VerticalScrollTick>(&input.event.value)) {
      kind = GestureInput::Wheel;
      made_at = tick->point;
    }
    if (!kind) continue;
    if (gesture->begins(*kind, now)) {
      std::optional<IVec2> at;
      if (made_at)
        at = IVec2{util::saturating_round<std::int32_t>(made_at->x), util::saturating_round<std::int32_t>(made_at->y)};
      gesture.get_mut().row = rows.row_at(at ? at : rows.pointer());
      DROVIK_DEBUG(kSystemsLog, "a gesture begins on row {}", util::debug_string(gesture->row));
    }
    gesture.get_mut().note(*kind, now);
    steps.write(GestureEvent{input.event, gesture->row});
  }
}

// ---- Paging

bool paging_enabled(world::Res<config::Config> config, world::Res<PageGestureState> state) {
  return config->swipe_gesture_paging() || state->active || !state->queue.empty() || !state->idle() ||
         (state->config && state->config->paging);
}

bool paging_active(world::Res<config::Config> config, world::Res<PageGestureState> state) {
  // The last clause lets one more run reset the state for a paging option just switched off.
  return state->active || !state->queue.empty() || !state->idle() ||
         (!config->swipe_gesture_paging() && state->config && state->config->paging);
}

void paging_gesture(GestureReader inputs, world::ResMut<PageGestureState> state,
                    world::MessageWriter<PageFocusRequest> requests, world::Res<config::Config> config,
                    world::Res<world::VirtualTime> time, world::Commands commands) {
  PageGestureState& st = state.get_mut();
  const world::Duration now = time->elapsed();

  st.apply_config(paging_config(*config));
  if (!st.config->paging) return;
  st.expire(now);

  for (const GestureEvent& input : inputs) {
    std::visit(
        [&](const auto& event) {
          using E = std::decay_t<decltype(event)>;
          if constexpr (std::is_same_v<E, events::Event::Swipe>) {
            if (!st.config->fingers || *st.config->fingers != event.fingers) {
              st.reset();
              return;
            }
            st.row = input.row;
            // Paging and free sliding do not mix.
            if (st.swipe(event.distance_cm, now) && input.row) {
              if (auto e = commands.get_entity(*input.row)) e->remove<Scrolling>();
            }
          } else if constexpr (std::is_same_v<E, events::Event::TouchpadDown>) {
            st.touch_down(input.row);
          } else if constexpr (std::is_same_v<E, events::Event::TouchpadUp>) {
            st.release();
          }
        },
        input.event.value);
  }

  if (auto request = st.take_request()) {
    DROVIK_TRACE(kSystemsLog, "paging_gesture: requesting a page, serial {}", request->serial);
    requests.write(*request);
  }
}

// ---- Vertical row switching

void vertical_swipe_gesture(GestureReader inputs, params::ActiveDisplay active,
                            world::Local<VerticalGestureState> state, world::Res<config::Config> config,
                            world::Commands commands) {
  VerticalGestureState& st = *state;
  st.expire(platform::now());
  // A gesture's row switches: the active row by the row command, as a key would; the row of
  // another display beside the active one, the focus staying; none where the display shows no row.
  const auto switch_row = [&](std::optional<world::Entity> row, double delta) {
    if (!row) return;
    if (*row == active.strip.entity) {
      switch_virtual_workspace(commands, *config, delta);
      return;
    }
    activity::record(true, "virtual");
    if (auto e = commands.get_entity(*row))
      e->insert(workspace::SwitchRowMarker{row_direction(delta, config->swipe_gesture_direction())});
  };
  const auto take_switch = [&] {
    if (const std::optional<double> delta = st.take_switch(config->swipe_sensitivity())) switch_row(st.row, *delta);
  };
  const std::optional<std::uint64_t> fingers = config->swipe_gesture_fingers();
  for (const GestureEvent& input : inputs) {
    if (const auto* swipe = std::get_if<events::Event::VerticalSwipe>(&input.event.value)) {
      if (!fingers || *fingers != swipe->fingers) continue;
      // The swipe so far switches its own row before another row's gesture begins.
      if (input.row != st.row) take_switch();
      st.turn_to(input.row);
      st.swipe(swipe->delta, platform::now());
    } else if (const auto* tick = std::get_if<events::Event::VerticalScrollTick>(&input.event.value)) {
      switch_row(input.row, tick->delta);
    }
  }
  take_switch();
}

void wheel_window_step(GestureReader inputs, params::ActiveDisplay active,
                       world::MessageWriter<RowStepRequest> requests, world::Res<config::Config> config,
                       world::Commands commands) {
  if (!config->swipe_scroll_window_step()) return;
  for (const GestureEvent& input : inputs) {
    const auto* scroll = std::get_if<events::Event::Scroll>(&input.event.value);
    if (!scroll || !input.row) continue;
    const types::commands::Direction direction =
        config::wheel::step_direction(scroll->delta, config->swipe_gesture_direction());
    if (*input.row != active.strip.entity) {
      requests.write(RowStepRequest{direction, *input.row});
      continue;
    }
    using types::commands::Command;
    using types::commands::Operation;
    send(commands, events::Event::Command{Command(Command::Window{Operation(Operation::Focus{direction})})});
  }
}

void switch_virtual_workspace(world::Commands& commands, const config::Config& config, double delta) {
  activity::record(true, "virtual");
  const types::commands::Direction direction = row_direction(delta, config.swipe_gesture_direction());
  using types::commands::Command;
  using types::commands::Operation;
  send(commands, events::Event::Command{Command(Command::Window{Operation(Operation::Virtual{direction})})});
}

// ---- The strip physics chain

void swipe_gesture(
    GestureReader inputs, params::ActiveDisplay active,
    world::Query<world::Ref<Position>, std::optional<world::Mut<Scrolling>>, std::optional<world::Ref<world::Parent>>>
        strips,
    ScrollDisplays displays, world::Res<config::Config> config, world::Res<world::VirtualTime> time,
    world::Commands commands) {
  const double sens = config->swipe_sensitivity();
  const double weight = wheel_weight(sens);
  const std::optional<std::uint64_t> fingers = config->swipe_gesture_fingers();
  const bool paging = config->swipe_gesture_paging();
  const bool window_steps = config->swipe_scroll_window_step();

  // The frame's steps by the row of the gesture each belongs to, in the order the rows come.
  std::vector<std::pair<world::Entity, SwipeFrame>> frames;
  const auto frame_of = [&frames](world::Entity row) -> SwipeFrame& {
    for (auto& [entity, frame] : frames)
      if (entity == row) return frame;
    return frames.emplace_back(row, SwipeFrame{}).second;
  };
  for (const GestureEvent& input : inputs) {
    if (const auto* swipe = std::get_if<events::Event::Swipe>(&input.event.value)) {
      // Paging swipes belong to the paging gesture.
      if (!fingers || *fingers != swipe->fingers || paging) continue;
      activity::gesture("slide_strip");
      if (input.row) frame_of(*input.row).swipe(swipe->delta, swipe->elapsed);
    } else if (const auto* scroll = std::get_if<events::Event::Scroll>(&input.event.value)) {
      // A wheel step moves the focus, not the strip.
      if (window_steps) continue;
      activity::gesture("slide_strip");
      if (input.row) frame_of(*input.row).wheel(scroll->delta, weight);
    } else if (std::holds_alternative<events::Event::TouchpadDown>(input.event.value)) {
      if (input.row) frame_of(*input.row).touch_down();
    }
  }

  const platform::Instant now = instant_of(time->elapsed());
  const double dt = time->delta_secs();
  for (const auto& [strip, frame] : frames) {
    DROVIK_TRACE(kSystemsLog, "swipe_gesture: {}", strip);
    // The user takes over from an offset a command set, and from a slide still under way: windows
    // are placed against where the strip is headed, so a slide left standing would hold them
    // still under the fingers.
    if (auto e = commands.get_entity(strip)) e->remove<ManualStripOffset, RepositionMarker>();

    auto found = strips.get(strip);
    if (!found) continue;
    auto& [position, scrolling, parent] = *found;

    if (frame.touched && scrolling) {
      Scrolling& s = scrolling->get_mut();
      s.velocity = 0;
      s.user_swiping = true;
      s.last_event = now;
    }
    if (!frame.moved) continue;

    const std::optional<StripDisplay> own = display_of(parent, displays);
    const double width = own ? own->full_width() : full_width(*active.display.display);
    const double step = swipe_offset_step(frame, sens, width, sign_of(*config));
    if (scrolling) {
      Scrolling& s = scrolling->get_mut();
      s.velocity = swipe_velocity(frame, sens, dt, s.velocity, fingers.value_or(0));
      s.user_swiping = true;
      s.last_event = now;
      s.offset += step;
    } else if (auto e = commands.get_entity(strip)) {
      e->insert(
          Scrolling{now, swipe_velocity(frame, sens, dt, std::nullopt, fingers.value_or(0)), position->x + step, true});
    }
  }
}

void apply_inertia(world::Query<world::Mut<Scrolling>> scrolling, world::Res<config::Config> config,
                   world::Res<world::VirtualTime> time) {
  if (scrolling.is_empty()) return;
  const double deceleration = config->swipe_deceleration();
  const double dt = time->delta_secs();
  for (auto [s] : scrolling) {
    if (s->user_swiping) continue;
    s.get_mut().velocity = decay_velocity(s->velocity, deceleration, dt);
  }
}

void apply_snap_force(StripScroll scrolling, ScrollDisplays displays, params::Windows windows,
                      world::Res<config::Config> config, world::Res<world::VirtualTime> time) {
  if (!config->auto_center()) return;
  for (auto [entity, s, position, strip, parent, active] : scrolling) {
    if (s->user_swiping || std::abs(s->velocity) > 0.5) continue;
    const std::optional<StripDisplay> own = display_of(parent, displays);
    if (!own) continue;
    DROVIK_TRACE(kSystemsLog, "apply_snap_force: {}", entity);
    const manager::IRect v = own->usable(*config);
    const auto centre = layout::saturate((std::int64_t{v.min.x} + v.max.x) / 2);
    std::vector<SnapColumn> columns;
    for (const world::Entity window : strip->all_columns()) {
      const std::optional<Placed> p = placed(windows, window);
      if (!p) continue;
      columns.push_back({p->layout_x, layout::saturate(p->extent.width() / 2)});
    }
    const double error = snap_error(position->x, centre, columns);
    const double reach = 0.45 * static_cast<double>(layout::wide_width(v));
    s.get_mut().offset = apply_snap(s->offset, error, reach, time->delta_secs());
  }
}

void scrolling_integrator(StripScroll scrolling, ScrollDisplays displays, world::Res<config::Config> config,
                          world::Res<world::VirtualTime> time) {
  for (auto [entity, s, position, strip, parent, active] : scrolling) {
    const std::optional<StripDisplay> own = display_of(parent, displays);
    if (!own) continue;
    const double width = static_cast<double>(layout::wide_width(own->usable(*config)));
    const double offset = integrate_offset(s->offset, s->velocity, sign_of(*config), time->delta_secs(), width);
    if (offset != s->offset) s.get_mut().offset = offset;
  }
}

void apply_scrolling_constraints(StripScroll scrolling, ScrollDisplays displays, params::Windows windows,
                                 world::Res<config::Config> config) {
  for (auto [entity, s, position, strip, parent, active] : scrolling) {
    const std::optional<StripDisplay> own = display_of(parent, displays);
    if (!own) continue;
    const manager::IRect v = own->usable(*config);
    const std::optional<Placed> last = column_top(windows, strip->last());
    if (!last) {
      s.get_mut().velocity = 0;
      continue;
    }
    DROVIK_TRACE(kSystemsLog, "clamp_viewport_offset: {}", entity);
    std::optional<std::int32_t> second_x;
    if (const std::optional<Placed> second = column_top(windows, strip->get(1))) second_x = second->layout_x;
    const StripEnds ends{v.min.x, v.max.x, last->layout_x, layout::saturate(last->extent.width()), second_x};
    const std::int32_t x = clamp_viewport_offset(s->offset, offset_bounds(ends, config->continuous_swipe()));
    // A coast held at an end has nowhere left to go: it rests there now, not once its unseen
    // motion has died down, when a late look at the window under the pointer would surprise.
    if (!s->user_swiping && x != util::saturating_round<std::int32_t>(s->offset)) s.get_mut().velocity = 0;
    if (position->x != x) position.get_mut().x = x;
    s.get_mut().offset = x;
  }
}

void swiping_timeout(StripScroll scrolling, ScrollDisplays displays, world::Res<world::VirtualTime> time,
                     std::optional<world::Res<RefreshPeriod>> refresh,
                     std::optional<world::Res<manager::WindowManager>> window_manager, FocusedWindows focused,
                     world::Commands commands) {
  if (scrolling.is_empty()) return;
  const platform::Instant now = instant_of(time->elapsed());
  const double dt = time->delta_secs();
  const double period =
      refresh && (*refresh)->period ? std::chrono::duration<double>(*(*refresh)->period).count() : 0.0;
  for (auto [entity, s, position, strip, parent, active] : scrolling) {
    const std::optional<StripDisplay> own = display_of(parent, displays);
    if (!own) continue;
    const auto gap = now >= s->last_event ? now - s->last_event : s->last_event - now;
    if (gap <= kDriveGap) continue;
    DROVIK_TRACE(kSystemsLog, "swiping_timeout: {} coasting", entity);
    s.get_mut().user_swiping = false;
    if (!comes_to_rest(s->velocity, dt, own->full_width(), period)) continue;
    // A row that glided on after the user turned to another display has no say over the focus
    // there, also in the frame the display turned to became the active one, before the row there
    // did.
    const bool looks = window_manager && active && own->active;
    glide_rests(commands, entity, *strip, focused,
                looks ? std::optional<manager::DisplayId>(own->display->id) : std::nullopt,
                window_manager ? &***window_manager : nullptr);
  }
}

void glide_rests(world::Commands& commands, world::Entity row, const layout::LayoutStrip& strip,
                 const FocusedWindows& focused, std::optional<manager::DisplayId> looked_at_on,
                 const manager::WindowManagerApi* window_manager) {
  auto rested = commands.get_entity(row);
  if (rested) rested->remove<Scrolling>();
  // Whether the glide left the focus out of view is for the stacking step to see, once, when the
  // windows stand where the glide put them: only a swipe's rest hands the focus on.
  for (const auto& [window_entity, window] : focused)
    if (rested && strip.contains(window_entity)) rested->insert(layout::GlideRest{window_entity});
  // Pointer-driven behaviour looks again at the window now under the pointer, once, at rest:
  // a look sent while gliding would still be waiting when a command ends the glide, and would
  // take the focus from the window the command chose.
  if (!looked_at_on || window_manager == nullptr) return;
  // The look carries what it was decided against, so that a focus or a turn to another display
  // that overtakes it on its way outdates it.
  if (const auto cursor = window_manager->cursor_position()) {
    events::Event::PointerLook look{0, *looked_at_on};
    for (const auto& [window_entity, window] : focused) look.focused_window = (*window)->id();
    send(commands, events::Event::MouseMoved{*cursor, platform::Modifiers{}, look});
  }
}

void note_focus_during_swipe(world::Query<world::Entity, world::Added<FocusedMarker>> focused,
                             std::optional<world::Res<SkipReshuffle>> by_pointer,
                             world::Query<world::Entity, world::Ref<layout::LayoutStrip>,
                                          std::optional<world::Ref<world::Parent>>, world::Has<Scrolling>>
                                 strips,
                             world::Query<world::Entity, world::With<Scrolling>> sliding,
                             world::Query<world::Ref<manager::windows::Window>> windows,
                             world::Query<world::Entity, world::Ref<Display>> displays, world::Commands commands) {
  if (sliding.is_empty() || focused.is_empty() || (by_pointer && (*by_pointer)->value)) return;
  const auto display_of_row = [](const auto& parent) {
    return parent ? std::optional<world::Entity>((*parent)->get()) : std::nullopt;
  };
  // A window in no row, a floating one, is on the display that holds the larger part of it.
  const auto display_holding = [&](world::Entity window) -> std::optional<world::Entity> {
    const auto found = windows.get(window);
    if (!found) return std::nullopt;
    const manager::IRect frame = (*std::get<0>(*found))->frame();
    std::vector<manager::IRect> bounds;
    std::vector<world::Entity> entities;
    for (const auto& [entity, display] : displays) {
      bounds.push_back(display->bounds);
      entities.push_back(entity);
    }
    const std::optional<std::size_t> index =
        layout::display_holding({frame.min.x, frame.min.y, frame.max.x, frame.max.y}, bounds);
    return index ? std::optional<world::Entity>(entities[*index]) : std::nullopt;
  };
  for (const auto& [window] : focused) {
    std::optional<world::Entity> window_display;
    bool in_row = false;
    for (const auto& [strip, layout, parent, slides] : strips) {
      if (!layout->contains(window)) continue;
      window_display = display_of_row(parent);
      in_row = true;
    }
    if (!in_row) window_display = display_holding(window);
    for (const auto& [strip, layout, parent, slides] : strips) {
      if (!slides) continue;
      if (window_display && display_of_row(parent) && *window_display != *display_of_row(parent)) continue;
      DROVIK_DEBUG(kSystemsLog, "{} focused during a swipe of {}", window, strip);
      if (auto e = commands.get_entity(strip)) e->insert(ShowAfterSwipe{window});
    }
  }
}

void show_window_after_swipe(world::Query<world::Entity, world::Ref<ShowAfterSwipe>,
                                          std::optional<world::Ref<Scrolling>>, world::Ref<layout::LayoutStrip>>
                                 strips,
                             world::Commands commands) {
  for (const auto& [entity, shown, scrolling, strip] : strips) {
    if (scrolling && (*scrolling)->user_swiping) continue;
    DROVIK_DEBUG(kSystemsLog, "showing {}, opened or focused during a swipe", shown->window);
    if (auto e = commands.get_entity(entity)) e->remove<ShowAfterSwipe, Scrolling>();
    if (strip->contains(shown->window)) reshuffle_around(commands, shown->window);
  }
}

}  // namespace drovik::ecs::scroll
