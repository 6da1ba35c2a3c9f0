#include "ecs/layout/stacking.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "ecs/commands_ext.h"
#include "ecs/layout/display_bounds.h"
#include "log/log.h"

namespace drovik::ecs::layout {

namespace {

constexpr log::Target kStackingLog{"drovik::ecs::layout"};

std::uint64_t area_of(const IRect& a, const IRect& b) { return area_on({a.min.x, a.min.y, a.max.x, a.max.y}, b); }

// What the OS draws of the window: its frame less the padding the layout adds around it.
IRect on_screen(const manager::windows::WindowApi& window) {
  IRect frame = window.frame();
  const std::int32_t hp = window.horizontal_padding();
  const std::int32_t vp = window.vertical_padding();
  frame.min.x += hp;
  frame.max.x -= hp;
  frame.min.y += vp;
  frame.max.y -= vp;
  return frame;
}

// An OS report after which a waiting window may stand in front of a shown one although the daemon
// moved nothing: windows come on screen, or the OS brings some forward.
bool may_reorder(const events::Event& event) {
  using E = events::Event;
  return event.is<E::SpaceChanged>() || event.is<E::SpaceDestroyed>() || event.is<E::DisplayAdded>() ||
         event.is<E::DisplayRemoved>() || event.is<E::DisplayMoved>() || event.is<E::DisplayResized>() ||
         event.is<E::DisplayConfigured>() || event.is<E::DisplayChanged>() || event.is<E::WindowCreated>() ||
         event.is<E::WindowMoved>() || event.is<E::WindowResized>() || event.is<E::WindowDeminimized>() ||
         event.is<E::WindowFocused>() || event.is<E::ApplicationVisible>() || event.is<E::ApplicationActivated>() ||
         event.is<E::ApplicationFrontSwitched>() || event.is<E::MissionControlExit>();
}

}  // namespace

std::optional<IRect> drawn_part(const IRect& frame, std::span<const IRect> displays) {
  const IRect* best = nullptr;
  std::uint64_t most = 0;
  for (const IRect& display : displays) {
    const std::uint64_t area = area_of(frame, display);
    if (area > most) {
      best = &display;
      most = area;
    }
  }
  if (best == nullptr) return std::nullopt;
  return IRect{{std::max(frame.min.x, best->min.x), std::max(frame.min.y, best->min.y)},
               {std::min(frame.max.x, best->max.x), std::min(frame.max.y, best->max.y)}};
}

bool meet(const IRect& a, const IRect& b) { return area_of(a, b) > 0; }

bool shows_only_sliver(const IRect& frame, const IRect& drawn) {
  const std::uint64_t whole = area_of(frame, frame);
  const std::uint64_t shown = area_of(frame, drawn);
  return shown < whole - shown;
}

std::vector<manager::WindowId> windows_to_raise(std::span<const Stacked> front_first) {
  const std::size_t n = front_first.size();
  std::vector<bool> raise(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const Stacked& shown = front_first[i];
    if (shown.waiting || shown.held) continue;
    for (std::size_t j = 0; j < i && !raise[i]; ++j) {
      const Stacked& before = front_first[j];
      raise[i] = before.waiting && !(before.sliver && shown.front_unfocused) && meet(before.drawn, shown.drawn);
    }
  }
  // A shown window in front of a raised one that it meets must stay in front of it.
  for (bool grew = true; grew;) {
    grew = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (raise[i] || front_first[i].waiting || front_first[i].held) continue;
      for (std::size_t j = i + 1; j < n; ++j)
        if (raise[j] && meet(front_first[i].drawn, front_first[j].drawn)) {
          raise[i] = grew = true;
          break;
        }
    }
  }
  std::vector<manager::WindowId> out;
  for (std::size_t i = n; i-- > 0;)
    if (raise[i]) out.push_back(front_first[i].id);
  return out;
}

void keep_waiting_behind(
    world::MessageReader<events::Event> events,
    world::Query<world::Entity, world::With<manager::windows::Window>, world::Changed<Position>> moved,
    world::Query<world::Entity, world::Added<FocusedMarker>> focused,
    world::Query<world::Entity, world::Changed<LayoutStrip>> rows_changed,
    world::Query<world::Entity, world::Added<SelectedVirtualMarker>> rows_shown,
    world::Query<world::Entity, world::With<RepositionMarker>> sliding,
    world::Query<world::Entity, world::With<Scrolling>> swiped,
    world::Query<world::Entity, world::Ref<GlideRest>> rests, StackingWindows windows,
    world::Query<world::Ref<LayoutStrip>, world::Has<workspace::PreviousStripPosition>, world::With<world::Parent>>
        strips,
    world::Query<world::Ref<manager::display::Display>> displays,
    world::Query<world::Entity, world::Ref<manager::app::Application>> applications,
    world::Res<manager::WindowManager> window_manager, std::optional<world::ResMut<FocusFollowsMouse>> handed,
    std::optional<world::ResMut<SkipReshuffle>> skip_reshuffle, std::optional<world::ResMut<FocusHandOver>> hand_over,
    world::Res<world::VirtualTime> time, world::Local<StackingState> state, world::Commands commands) {
  // A window that joins a row where it stands (a new one, one brought back from the Dock) is put
  // in front by the OS without moving. A row shown in place of another on a display that keeps its
  // other rows on itself, behind the shown one, may move nothing either.
  if (!moved.is_empty() || !focused.is_empty() || !rows_changed.is_empty() || !rows_shown.is_empty() ||
      !rests.is_empty())
    state->pending = true;
  bool pressed = false;
  if (time->elapsed() > state->echoes_until) state->echoes.clear();
  while (const events::Event* event = events.next()) {
    // A press on bare desktop chooses no window.
    if (const auto* down = event->get_if<events::Event::MouseDown>())
      pressed = pressed || (*window_manager)->find_window_at_point(down->point).has_value();
    if (!may_reorder(*event)) continue;
    // A window it raised, reported focused in its application: its own raise come back.
    if (const auto* report = event->get_if<events::Event::WindowFocused>()) {
      const auto echo = std::ranges::find(state->echoes, static_cast<manager::WindowId>(report->window_id));
      if (echo != state->echoes.end()) {
        state->echoes.erase(echo);
        continue;
      }
    }
    state->pending = true;
  }
  // A focus given, or a press on a window, after a glide came to rest is the user's choice, never
  // handed on, whether or not the window is in view yet (a press holds its slide until the release).
  const auto forget_rests = [&] {
    for (const auto& [strip, rest] : rests)
      if (auto e = commands.get_entity(strip)) e->remove<GlideRest>();
  };
  if (pressed || !focused.is_empty()) forget_rests();
  // Put right once the windows are at rest: a slide or a swipe moves them every frame.
  if (!state->pending || !sliding.is_empty() || !swiped.is_empty()) return;
  state->pending = false;
  // The focus a glide left, looked at once, now that its windows stand still.
  std::optional<world::Entity> rested_focus;
  if (!pressed && focused.is_empty())
    for (const auto& [strip, rest] : rests) rested_focus = rest->focus;
  forget_rests();

  std::vector<IRect> screens;
  for (const auto& [display] : displays) screens.push_back(display->bounds);
  // Each window of a strip, and whether its row is parked.
  std::unordered_map<world::Entity, bool> in_strips;
  for (const auto& [strip, parked] : strips)
    for (const world::Entity e : strip->all_windows()) in_strips.emplace(e, parked);

  struct Known {
    world::Entity entity;
    world::Entity application;
    const manager::windows::WindowApi* window;
    IRect drawn;
    bool waiting;
    bool sliver;
    bool focused;  // the daemon's focus
    bool whole;    // drawn whole on one display
    bool mostly_hidden;  // less than half of it drawn
  };
  std::unordered_map<manager::WindowId, Known> known;
  std::unordered_map<world::Entity, manager::WindowId> id_of;
  std::vector<IRect> shown_parts, waiting_parts;
  for (const auto& [entity, window, parent, waiting_marker, focused_marker, unmanaged] : windows) {
    const bool waiting = waiting_marker && in_strips.contains(entity);
    // A window that left its strip (floating now) waits no more.
    if (waiting_marker && !waiting)
      if (auto e = commands.get_entity(entity)) e->remove<WaitingMarker>();
    const IRect frame = on_screen(**window);
    const std::optional<IRect> drawn = drawn_part(frame, screens);
    const bool hidden = unmanaged && **unmanaged != Unmanaged::Floating;
    if (!drawn || hidden) continue;
    const bool sliver = waiting && !in_strips.at(entity) && shows_only_sliver(frame, *drawn);
    known.emplace((*window)->id(), Known{entity, parent->get(), &**window, *drawn, waiting, sliver, focused_marker,
                                         *drawn == frame, shows_only_sliver(frame, *drawn)});
    id_of.emplace(entity, (*window)->id());
    (waiting ? waiting_parts : shown_parts).push_back(*drawn);
  }
  // Most changes leave no waiting window over a shown one: the OS need not be asked, unless a
  // glide has just come to rest with the daemon's focus in its row.
  const bool any = std::ranges::any_of(waiting_parts, [&](const IRect& w) {
    return std::ranges::any_of(shown_parts, [&](const IRect& s) { return meet(w, s); });
  });
  if (!any && !rested_focus) return;
  // Out of view as the user sees it: the glide left the daemon's focus in a shown row waiting, or
  // with less than half of it drawn.
  const auto swiped_out_of_view = [&](const Known& k) {
    const auto row = in_strips.find(k.entity);
    return rested_focus && k.entity == *rested_focus && k.focused && row != in_strips.end() && !row->second &&
           (k.waiting || k.mostly_hidden);
  };

  std::vector<Stacked> order;
  for (const manager::WindowId id : (*window_manager)->windows_on_screen())
    if (const auto it = known.find(id); it != known.end())
      order.push_back(Stacked{id, it->second.drawn, it->second.waiting, it->second.sliver, false});

  // Raising a window makes it its application's focused one, and in the application in front the
  // focused window: there the window the OS has focused is raised last. When that window waits
  // in front of a shown one or is not drawn it cannot be, and the application's windows are left
  // as they are until the next change. The daemon may hold no focus of its own meanwhile (a row
  // switch, a display change), so the OS's word decides. A glide that came to rest leaving the
  // daemon's own focus out of view in a shown row: the user has slid the row to the windows shown,
  // and it is handed over.
  world::Entity front;  // none while no application is in front
  const Known* front_focus = nullptr;
  manager::WindowId front_focus_id = 0;
  for (const auto& [entity, application] : applications) {
    if (!(*application)->is_frontmost()) continue;
    front = entity;
    const auto of_front = [&](const Stacked& s) { return known.at(s.id).application == entity; };
    if (std::ranges::none_of(order, of_front)) break;
    if (const Result<manager::WindowId> focus = (*application)->focused_window_id())
      if (const auto it = known.find(*focus); it != known.end()) {
        front_focus = &it->second;
        front_focus_id = *focus;
      }
    // A shown focused window keeps its key status where only slivers stand before the others.
    if (front_focus != nullptr && !front_focus->waiting)
      for (Stacked& s : order) s.front_unfocused = !s.waiting && s.id != front_focus_id && of_front(s);
    break;
  }
  std::vector<manager::WindowId> raise = windows_to_raise(order);
  const auto of_front = [&](manager::WindowId id) { return known.at(id).application == front; };
  // The application in front's windows left as they are, and no window raised for them: a window
  // in front of them already (a floating palette) would be raised for nothing, and its raise
  // reported back as a change.
  const auto hold_front = [&] {
    for (Stacked& s : order) s.held = !s.waiting && of_front(s.id);
    raise = windows_to_raise(order);
  };
  const bool swiped_away = front_focus != nullptr && swiped_out_of_view(*front_focus) &&
                           std::ranges::any_of(order, [&](const Stacked& s) { return s.id == front_focus_id; });
  std::optional<manager::WindowId> takes;
  if (swiped_away) {
    // Kept, the OS's focus on the window swiped away would leave the keyboard on a sliver, or on a
    // window drawn whole behind the row that the OS may focus again unreported and raise in front
    // of it; and a raise of another window of its application makes that one the key window,
    // wherever the row cuts it. The focus passes to the window shown whole nearest to it in its
    // row, raised last; where the row shows none whole, no window of its application is raised.
    for (const auto& [strip, parked] : strips) {
      const Result<std::size_t> column = strip->index_of(front_focus->entity);
      if (!column) continue;
      std::size_t nearest = 0;
      for (const world::Entity e : strip->all_windows()) {
        const auto id = id_of.find(e);
        if (id == id_of.end()) continue;
        const Known& candidate = known.at(id->second);
        const Result<std::size_t> at = strip->index_of(e);
        if (candidate.waiting || !candidate.whole || !at) continue;
        const std::size_t distance = *at > *column ? *at - *column : *column - *at;
        if (!takes || distance < nearest) {
          takes = id->second;
          nearest = distance;
        }
      }
      break;
    }
    if (takes) {
      std::erase(raise, *takes);
    } else {
      hold_front();
    }
  } else if (std::ranges::any_of(raise, of_front)) {
    // A waiting focus that meets no shown window (a sliver of a parked row at a free corner) can be
    // raised last again, in front of nothing shown: its application's windows are put in order
    // meanwhile, and it keeps the keyboard.
    const bool raised_back =
        front_focus != nullptr && front_focus->waiting &&
        std::ranges::none_of(shown_parts, [&](const IRect& s) { return meet(front_focus->drawn, s); });
    if (front_focus == nullptr || (front_focus->waiting && !raised_back)) {
      hold_front();
    } else {
      std::erase(raise, front_focus_id);
      raise.push_back(front_focus_id);
    }
  }
  // The OS makes each window raised its application's focused one; the reports of those that were
  // not are its own raises come back.
  std::unordered_map<world::Entity, manager::WindowId> focus_of;
  for (const auto& [entity, application] : applications)
    if (const Result<manager::WindowId> focus = (*application)->focused_window_id()) focus_of.emplace(entity, *focus);
  if (!raise.empty()) state->echoes_until = time->elapsed() + kRaiseEchoes;
  for (const manager::WindowId id : raise) {
    DROVIK_DEBUG(kStackingLog, "raising {} in front of the windows waiting behind it", id);
    const Known& k = known.at(id);
    const auto focus = focus_of.find(k.application);
    if (focus == focus_of.end() || focus->second != id) {
      state->echoes.push_back(id);
      focus_of.insert_or_assign(k.application, id);
    }
    k.window->raise_without_focus();
  }
  if (takes) {
    // The user slid the row to where it rests: the focus handed over slides nothing and leaves the
    // pointer be, as one the pointer makes does, and the look at the pointer sent as the row came
    // to rest still stands.
    DROVIK_DEBUG(kStackingLog, "the focused {} waits out of view: {}, shown whole, takes the focus", front_focus_id,
                 *takes);
    if (handed && skip_reshuffle) {
      handed->get_mut().window_id = *takes;
      skip_reshuffle->get_mut().value = true;
    }
    if (hand_over) hand_over->get_mut() = FocusHandOver{front_focus_id, *takes};
    focus_entity(commands, known.at(*takes).entity, true);
  }
}

}  // namespace drovik::ecs::layout
