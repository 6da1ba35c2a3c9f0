#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/display/full_screen.h"
#include "ecs/display/strips.h"
#include "ecs/focus/focus.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/workspace/systems.h"
#include "log/log.h"
#include "util/debug.h"

namespace drovik::ecs::workspace {

namespace {

inline constexpr log::Target kSpacesLog{"drovik::ecs::workspace"};

// Reads up to and including the first SpaceChanged; later messages wait for the next run.
bool take_space_change(world::MessageReader<events::Event>& events) {
  while (const events::Event* event = events.next())
    if (event->get_if<events::Event::SpaceChanged>()) return true;
  return false;
}

// The space the OS lists the window on now; none when it is not known or listed nowhere.
std::optional<std::uint64_t> listed_space_of(world::Entity window, const params::Windows& windows,
                                             const manager::WindowManagerApi* window_manager) {
  const auto known = windows.get_all(window);
  if (!known || window_manager == nullptr) return std::nullopt;
  return manager::listed_space(*window_manager, known->window->id());
}

// The visible window of a strip's first column.
std::optional<world::Entity> first_window(const layout::LayoutStrip& strip) {
  const Result<layout::Column> first = strip.first();
  if (!first) return std::nullopt;
  return first->top();
}

}  // namespace

void workspace_change_handler(world::MessageReader<events::Event> events, params::Windows windows, SpaceStrips strips,
                              world::Single<world::Entity, world::Ref<manager::display::Display>,
                                            world::With<ActiveDisplayMarker>>
                                  display,
                              world::Res<manager::WindowManager> window_manager, world::Commands commands) {
  if (!take_space_change(events)) return;
  DROVIK_DEBUG(kSpacesLog, "workspace_change_handler");
  const auto& [display_entity, info] = *display;
  const manager::WindowManagerApi& wm = **window_manager;
  const Result<std::uint64_t> current = wm.active_display_space(info->id);
  if (!current) {
    DROVIK_ERROR(kSpacesLog, "Unable to get active workspace id!");
    return;
  }
  const std::uint64_t space = *current;
  std::optional<world::Entity> previous;
  SelectedElseLowest<world::Entity> chosen;
  for (const auto& [entity, strip, active, selected, fullscreen] : strips) {
    if (active && strip->id == space) {
      DROVIK_DEBUG(kSpacesLog, "Workspace id {} already active", space);
      return;
    }
    if (active) {
      DROVIK_DEBUG(kSpacesLog, "Workspace id {} no longer active", strip->id);
      previous = entity;
    } else if (strip->id == space) {
      chosen.offer(selected, strip->virtual_index, entity);
    }
  }
  if (chosen.row) {
    DROVIK_DEBUG(kSpacesLog, "Workspace id {} is active", space);
    if (auto e = commands.get_entity(*chosen.row)) e->insert(ActiveWorkspaceMarker{});
    return;
  }
  if (!previous || !wm.is_fullscreen_space(info->id)) return;

  // The window the OS lists on the new space comes from the row shown before or, when the OS kept
  // the focus on a window of a row parked behind it, from another row of that space.
  world::Entity holder = *previous;
  const std::uint64_t previous_space = std::get<1>(*strips.get(*previous))->id;
  std::optional<world::Entity> window;
  if (const auto listed = wm.windows_in_workspace(space)) {
    for (const manager::WindowId id : *listed) {
      const auto found = windows.find_managed(id);
      if (!found) continue;
      for (const auto& [entity, strip, active, selected, fullscreen] : strips)
        if (!fullscreen && strip->id == previous_space && strip->contains(found->entity)) {
          window = found->entity;
          holder = entity;
        }
      if (window) break;
    }
  }
  if (!window) window = fullscreen_window_in_strip(space, *std::get<1>(*strips.get(*previous)), windows, wm);
  if (!window) return;
  const auto p_item = strips.get(holder);
  const auto& p_strip = std::get<1>(*p_item);
  const Result<std::size_t> column = p_strip->index_of(*window);
  if (!column) return;
  DROVIK_DEBUG(kSpacesLog, "workspace_change: space={} fullscreen", space);
  p_strip.get_mut().remove(*window);
  world::EntityCommands strip =
      commands.spawn(layout::LayoutStrip::fullscreen(space, *window),
                     NativeFullscreenMarker{holder, previous_space, *column},
                     Position{layout::area_below_menubar(*info).min});
  strip.set_parent(display_entity);
  strip.insert(ActiveWorkspaceMarker{});
}

void workspace_created_handler(
    world::MessageReader<events::Event> events,
    world::Single<world::Entity, world::Ref<manager::display::Display>, world::With<ActiveDisplayMarker>> display,
    world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
    world::Query<world::Ref<layout::LayoutStrip>> strips, world::Res<manager::WindowManager> window_manager,
    world::Commands commands) {
  std::optional<std::vector<std::pair<manager::display::Display, std::vector<std::uint64_t>>>> present;
  while (const events::Event* event = events.next()) {
    const auto* created = event->get_if<events::Event::SpaceCreated>();
    if (!created) continue;
    const std::uint64_t space = created->space_id;
    bool exists = false;
    for (const auto& [strip] : strips) exists = exists || strip->id == space;
    if (exists) {
      DROVIK_WARN(kSpacesLog, "Workspace {} already exists!", space);
      continue;
    }
    // A space made on another display than the active one belongs there: a row hung under the
    // active display would lay its windows out on the wrong screen.
    if (!present) present = (**window_manager).present_displays();
    world::Entity owner = std::get<0>(*display);
    const manager::display::Display* info = &*std::get<1>(*display);
    for (const auto& [listed, spaces] : *present) {
      if (std::find(spaces.begin(), spaces.end(), space) == spaces.end()) continue;
      for (const auto& [entity, candidate] : displays)
        if (candidate->id == listed.id) {
          owner = entity;
          info = &*candidate;
        }
    }
    DROVIK_DEBUG(kSpacesLog, "Workspace create {} on display {}", space, info->id);
    spawn_layout_strip(commands, layout::LayoutStrip(space, 0), layout::area_below_menubar(*info).min, owner, false);
  }
}

void workspace_destroyed_handler(world::MessageReader<events::Event> events, FullscreenStrips strips,
                                 params::Windows windows,
                                 std::optional<world::Res<manager::WindowManager>> window_manager,
                                 std::optional<world::ResMut<focus::FocusHistory>> history, world::Commands commands) {
  while (const events::Event* event = events.next()) {
    const auto* destroyed = event->get_if<events::Event::SpaceDestroyed>();
    if (!destroyed) continue;
    const std::uint64_t space = destroyed->space_id;
    DROVIK_DEBUG(kSpacesLog, "workspace_destroyed_handler");
    if (history) history->get_mut().spaces.erase(space);
    std::optional<world::Entity> found;
    for (const auto& [entity, strip, fullscreen, active, selected] : strips) {
      if (strip->id == space) {
        found = entity;
        break;
      }
    }
    if (!found) continue;
    const auto item = strips.get(*found);
    const auto& [entity, strip, fullscreen, active, selected] = *item;
    if (!fullscreen) {
      // The OS has moved the rows' windows elsewhere: they follow before the rows go.
      commands.queue([space](world::World& world) { rehome_destroyed_space(world, space); });
      continue;
    }
    if (const auto window = first_window(*strip))
      restore_fullscreen_window(*window, **fullscreen,
                                listed_space_of(*window, windows, window_manager ? &***window_manager : nullptr),
                                strips, active, commands);
    if (auto e = commands.get_entity(entity)) {
      DROVIK_DEBUG(kSpacesLog, "Workspace destroyed {} {}", space, entity);
      e->despawn();
    }
  }
}

void rehome_destroyed_space(world::World& world, std::uint64_t space) {
  const auto* window_manager = world.get_resource<manager::WindowManager>();
  if (!window_manager) return;
  const std::vector<std::pair<manager::display::Display, std::vector<std::uint64_t>>> present =
      (**window_manager).present_displays();
  std::map<manager::DisplayId, world::Entity> displays;
  for (const auto& [entity, info] : world.query<world::Entity, world::Ref<manager::display::Display>>())
    displays.emplace(info->id, entity);
  const auto listed_display = [&](world::Entity display) {
    const auto* info = world.get<manager::display::Display>(display);
    return info && std::any_of(present.begin(), present.end(), [&](const auto& p) { return p.first.id == info->id; });
  };

  // Rows whose display went stay for the display reconciliation, which keeps them as orphans
  // until their display returns; so do rows that are orphans already.
  std::vector<std::pair<world::Entity, world::Entity>> rows;  // row, its display
  std::unordered_map<manager::WindowId, world::Entity> held;
  for (const auto& [entity, strip, parent, fullscreen] :
       world.query<world::Entity, world::Ref<layout::LayoutStrip>, std::optional<world::Ref<world::Parent>>,
                   world::Has<NativeFullscreenMarker>>()) {
    if (strip->id != space || fullscreen || !parent || !listed_display((*parent)->get())) continue;
    rows.emplace_back(entity, (*parent)->get());
    for (const world::Entity w : strip->all_windows())
      if (const auto* window = world.get<manager::windows::Window>(w)) held.emplace((*window)->id(), w);
  }
  if (rows.empty()) return;
  const std::optional<world::Entity> focused = display::first_focused(world);
  bool focus_moves = false;
  for (const auto& [id, w] : held) focus_moves = focus_moves || focused == w;

  // Each window to the rows of the space the OS lists it on now, columns and tab groups kept.
  std::set<std::uint64_t> touched;
  for (const auto& [record, spaces] : present) {
    const auto display = displays.find(record.id);
    if (display == displays.end()) continue;
    for (const std::uint64_t other : spaces) {
      if (other == space) continue;
      const Result<std::vector<manager::WindowId>> ids = (**window_manager).windows_in_workspace(other);
      if (!ids || std::none_of(ids->begin(), ids->end(), [&](manager::WindowId id) { return held.contains(id); }))
        continue;
      display::migrate_moved_windows_to_space(world, display->second, other, touched);
    }
  }

  // What the OS lists nowhere joins the row its display shows.
  for (const auto& [row, display] : rows) {
    auto strip = world.get_mut<layout::LayoutStrip>(row);
    if (!strip) continue;
    if (!strip->get().columns.empty()) {
      const std::optional<world::Entity> target = display::shown_row(world, display, space);
      if (!target) continue;
      layout::LayoutStrip rest = std::move(strip->get_mut());
      strip->get_mut() = layout::LayoutStrip(space, rest.virtual_index);
      for (const world::Entity window : rest.all_windows())
        if (auto layout_position = world.get_mut<LayoutPosition>(window)) layout_position->set_changed();
      if (auto shown = world.get_mut<layout::LayoutStrip>(*target)) shown->get_mut().append_strip(rest);
    }
    DROVIK_DEBUG(kSpacesLog, "Workspace destroyed {} {}", space, row);
    world.despawn(row);
  }
  touched.erase(space);
  for (const std::uint64_t s : touched) display::compact_workspace_strips(world, s);
  if (focus_moves) display::show_focused_row(world);
}

std::optional<world::Entity> fullscreen_window_in_strip(std::uint64_t space, const layout::LayoutStrip& strip,
                                                        const params::Windows& windows,
                                                        const manager::WindowManagerApi& window_manager) {
  if (const auto listed = window_manager.windows_in_workspace(space)) {
    for (const manager::WindowId id : *listed) {
      const auto found = windows.find_managed(id);
      if (found && strip.contains(found->entity)) return found->entity;
    }
  }
  for (const params::WindowItem& item : windows.managed_iter()) {
    if (strip.contains(item.entity) && item.window->is_full_screen()) return item.entity;
  }
  if (const auto focused = windows.focused(); focused && strip.contains(focused->entity)) return focused->entity;
  return std::nullopt;
}

void restore_fullscreen_window(world::Entity window, const NativeFullscreenMarker& marker,
                               std::optional<std::uint64_t> listed, const FullscreenStrips& strips, bool shown,
                               world::Commands& commands) {
  // The row a space shows: its selected row, else its lowest.
  const auto shown_row_of = [&strips](std::uint64_t space) {
    SelectedElseLowest<world::Entity> row;
    for (const auto& [entity, strip, fullscreen, active, selected] : strips)
      if (!fullscreen && strip->id == space) row.offer(selected, strip->virtual_index, entity);
    return row.row;
  };
  std::optional<world::Entity> target;
  // The row it came from, while the OS puts the window back on that row's space; that row gone
  // (a session restore rebuilds rows), the row its space shows.
  if (!listed || *listed == marker.space_id)
    target = strips.contains(marker.strip) ? std::optional(marker.strip) : shown_row_of(marker.space_id);
  // With that space gone the OS hands the window to another desktop: it joins the shown row
  // there.
  if (!target && listed) target = shown_row_of(*listed);
  // Listed nowhere, the window would sit in no strip, where no focus or command reaches it; the
  // row on screen takes it instead, unless that row is itself full screen.
  if (!target) {
    for (const auto& [entity, strip, fullscreen, active, selected] : strips) {
      if (active && !fullscreen) {
        target = entity;
        break;
      }
    }
    if (!target) return;
    DROVIK_DEBUG(kSpacesLog, "previously fullscreened window {} appended to the active row {}", window, *target);
    std::get<1>(*strips.get(*target)).get_mut().append(window);
  } else {
    DROVIK_DEBUG(kSpacesLog, "previously fullscreened window {} inserted at {}", window, marker.column);
    layout::LayoutStrip& row = std::get<1>(*strips.get(*target)).get_mut();
    if (row.columns.size() > marker.column) {
      row.columns.insert(row.columns.begin() + static_cast<std::ptrdiff_t>(marker.column), layout::Single{window});
    } else {
      row.columns.push_back(layout::Single{window});
    }
  }
  // The OS gives the window back the frame it had before full screen, which the window's record
  // and the layout's may not know of: a window found in full screen has only ever had the
  // display's frame there. Once the OS has it out of full screen, the frame is read again and
  // taken whole, so that the row lays the window out at its own size, whichever comes first of
  // this and the OS's report of the resize; the whole of it is then sent.
  commands.queue([window](world::World& world) {
    std::optional<manager::IRect> own;
    if (auto os = world.get_mut<manager::windows::Window>(window)) {
      manager::windows::Window& handle = os->bypass_change_detection();
      if (const Result<manager::IRect> frame = handle->update_frame(); frame && !handle->is_full_screen()) own = *frame;
    }
    if (auto bounds = world.get_mut<Bounds>(window)) {
      if (own) static_cast<IVec2&>(bounds->get_mut()) = own->size();
      bounds->set_changed();
    }
    if (auto position = world.get_mut<Position>(window)) {
      if (own) static_cast<IVec2&>(position->get_mut()) = own->min;
      position->set_changed();
    }
  });
  if (!shown) {
    // Off screen the focus is elsewhere: when it is in that row, the row is kept around it, so
    // that the column coming back does not push it out of view.
    reshuffle_keeping_focus(commands, window);
    return;
  }
  reshuffle_around(commands, window);
  // The window leaves full screen on screen: its row is shown again and the focus stays with it.
  if (auto e = commands.get_entity(*target)) e->insert(ActiveWorkspaceMarker{});
  focus_entity(commands, window, false);
}

void fullscreen_exit_handler(world::MessageReader<events::Event> events,
                             world::RemovedComponents<ActiveWorkspaceMarker> deactivated, FullscreenStrips strips,
                             params::Windows windows, world::Res<manager::WindowManager> window_manager,
                             world::Commands commands) {
  // The space change has already moved the marker to a row of the space now shown: a strip that
  // lost it was the one on screen until then.
  std::unordered_set<world::Entity> was_shown;
  while (const world::Entity* strip = deactivated.next()) was_shown.insert(*strip);
  if (!take_space_change(events)) return;
  DROVIK_DEBUG(kSpacesLog, "fullscreen_exit_handler");
  const manager::WindowManagerApi& wm = **window_manager;
  const std::vector<std::pair<manager::display::Display, std::vector<std::uint64_t>>> displays = wm.present_displays();
  std::unordered_set<std::uint64_t> present;
  for (const auto& [info, spaces] : displays) present.insert(spaces.begin(), spaces.end());
  // A strip shown until this change is still in front of the user when the OS lists its window
  // on a space a display shows now; a window closed in full screen is listed nowhere.
  const auto listed_on_a_shown_space = [&](world::Entity window) {
    const auto known = windows.get_all(window);
    if (!known) return false;
    const manager::WindowId id = known->window->id();
    for (const auto& [info, spaces] : displays) {
      const Result<std::uint64_t> shown = wm.active_display_space(info.id);
      if (!shown) continue;
      const Result<std::vector<manager::WindowId>> listed = wm.windows_in_workspace(*shown);
      if (listed && std::find(listed->begin(), listed->end(), id) != listed->end()) return true;
    }
    return false;
  };

  struct Leaving {
    world::Entity strip;
    world::Entity window;
    NativeFullscreenMarker marker;
    bool shown;
  };
  std::vector<Leaving> leaving;
  for (const auto& [entity, strip, fullscreen, active, selected] : strips) {
    if (!fullscreen) continue;
    const auto window = first_window(*strip);
    if (!window) continue;
    bool left = !present.contains(strip->id);
    if (!left) {
      if (const auto known = windows.get_all(*window)) {
        const auto listed = wm.windows_in_workspace((*fullscreen)->space_id);
        const manager::WindowId id = known->window->id();
        left = listed && std::find(listed->begin(), listed->end(), id) != listed->end();
      }
    }
    if (left)
      leaving.push_back(
          {entity, *window, **fullscreen, active || (was_shown.contains(entity) && listed_on_a_shown_space(*window))});
  }
  for (const Leaving& l : leaving) {
    DROVIK_DEBUG(kSpacesLog, "window {} left fullscreen space {}", l.window, l.marker.space_id);
    if (const auto item = strips.get(l.strip)) std::get<1>(*item).get_mut().remove(l.window);
    restore_fullscreen_window(l.window, l.marker, listed_space_of(l.window, windows, &wm), strips, l.shown, commands);
    if (auto e = commands.get_entity(l.strip)) e->despawn();
  }
}

void show_rows_of_other_displays(world::MessageReader<events::Event> events, ShowStrips strips,
                                 DisplayQuery displays,
                                 world::Query<world::Entity, world::With<ActiveDisplayMarker>> active_display,
                                 params::Windows windows, Focused focused,
                                 world::Res<manager::WindowManager> window_manager,
                                 world::Res<config::Config> config, world::Commands commands) {
  if (!take_space_change(events)) return;
  const std::optional<world::Entity> active = [&]() -> std::optional<world::Entity> {
    const auto single = active_display.single();
    return single ? std::optional(std::get<0>(*single)) : std::nullopt;
  }();
  for (const auto& [display, info, dock] : displays) {
    if (display == active) continue;
    const Result<std::uint64_t> space = (**window_manager).active_display_space(info->id);
    if (!space) continue;
    SelectedElseLowest<world::Entity> shown;
    bool others_laid_out = false;
    for (const auto& [row, position, strip, parent, previous, reposition, selected, fullscreen, is_active] : strips) {
      if (!parent || (*parent)->get() != display || fullscreen || strip->id != *space) continue;
      shown.offer(selected, strip->virtual_index, row);
    }
    if (!shown.row) continue;
    const auto item = strips.get(*shown.row);
    // The active row is shown by its own activation.
    if (std::get<8>(*item)) continue;
    for (const auto& [row, position, strip, parent, previous, reposition, selected, fullscreen, is_active] : strips)
      others_laid_out = others_laid_out || (row != *shown.row && parent && (*parent)->get() == display &&
                                            !fullscreen && strip->id == *space && !previous);
    if (!std::get<4>(*item) && !others_laid_out) continue;
    DROVIK_DEBUG(kSpacesLog, "display {} shows row {} of space {} again", display, *shown.row, *space);
    show_row(*shown.row, RowShown::Beside, strips, displays, windows, focused, *config, commands);
    if (auto e = commands.get_entity(*shown.row)) e->insert(SelectedVirtualMarker{});
  }
}

void adopt_shown_full_screen_spaces(
    world::MessageReader<events::Event> events,
    world::Query<world::Ref<layout::LayoutStrip>, world::With<NativeFullscreenMarker>> strips,
    world::Res<manager::WindowManager> window_manager, world::Commands commands) {
  if (!take_space_change(events)) return;
  const manager::WindowManagerApi& wm = **window_manager;
  std::unordered_set<std::uint64_t> covered;
  for (const auto& [strip] : strips) covered.insert(strip->id);
  for (const auto& [info, spaces] : wm.present_displays()) {
    if (!wm.is_fullscreen_space(info.id)) continue;
    const Result<std::uint64_t> shown = wm.active_display_space(info.id);
    if (!shown || covered.contains(*shown)) continue;
    commands.queue([](world::World& world) { display::adopt_full_screen_windows(world); });
    return;
  }
}

void read_full_screen_frames(world::MessageReader<events::Event> events,
                             world::Query<world::Mut<manager::windows::Window>> windows) {
  std::unordered_set<manager::WindowId> reported;
  while (const events::Event* event = events.next()) {
    if (const auto* moved = event->get_if<events::Event::WindowMoved>()) reported.insert(moved->window_id);
    if (const auto* resized = event->get_if<events::Event::WindowResized>()) reported.insert(resized->window_id);
  }
  if (reported.empty()) return;
  for (auto [window] : windows)
    if (reported.contains((*window)->id()) && (*window)->is_full_screen())
      (void)window.bypass_change_detection()->update_frame();
}

}  // namespace drovik::ecs::workspace
