#include "ecs/workspace/display_changes.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/display/strips.h"
#include "ecs/entity_events.h"
#include "ecs/layout/display_bounds.h"
#include "log/log.h"

namespace drovik::ecs::workspace {

namespace {

inline constexpr log::Target kDisplayChangesLog{"drovik::ecs::workspace"};

}  // namespace

bool PutBacks::attempt(world::Entity window, world::Duration now) {
  Record& record = windows[window];
  if (now - record.last > kPause) record = Record{};
  record.last = now;
  if (record.made > kAttempts) return false;
  if (record.made == kAttempts) {
    DROVIK_DEBUG(kDisplayChangesLog, "Window {} keeps being moved by its application; it stays there.", window);
    ++record.made;
    return false;
  }
  ++record.made;
  return true;
}

std::vector<world::Entity> PutBacks::rested(world::Duration now) {
  std::vector<world::Entity> due;
  std::erase_if(windows, [&](const auto& entry) {
    if (now - entry.second.last <= kPause) return false;
    if (entry.second.made > kAttempts) due.push_back(entry.first);
    return true;
  });
  return due;
}

bool PutBacks::has_input() const {
  return std::ranges::any_of(windows, [](const auto& entry) { return entry.second.made > kAttempts; });
}

void UnresolvedWindows::remember(manager::WindowId id) {
  if (ids.size() >= kLimit && !ids.contains(id)) ids.clear();
  ids.insert(id);
}

void find_orphaned_workspaces(OrphanStrips orphans,
                              world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
                              world::Res<manager::WindowManager> window_manager, world::Commands commands) {
  if (orphans.is_empty() || displays.is_empty()) return;
  DROVIK_DEBUG(kDisplayChangesLog, "find_orphaned_workspaces");
  const auto present = (**window_manager).present_displays();
  bool reparented = false;
  for (const auto& [entity, strip, timeout, parent] : orphans) {
    if (strip->columns.empty() && strip->virtual_index != 0) {
      if (auto e = commands.get_entity(entity)) e->despawn();
      DROVIK_DEBUG(kDisplayChangesLog, "despawning empty orphan workspace {}", strip->id);
      continue;
    }
    if (parent) {
      if (auto e = commands.get_entity(entity)) e->remove<Timeout>();
      DROVIK_DEBUG(kDisplayChangesLog, "layout strip {} was re-parented, removing timeout.", strip->id);
      continue;
    }
    if (timeout->timer.finished()) {
      DROVIK_DEBUG(kDisplayChangesLog, "Rescue windows from timed out orphan {}.", strip->id);
      for (const world::Entity window : strip->all_windows())
        if (auto e = commands.get_entity(window)) e->insert(Unmanaged::Floating);
      continue;
    }
    std::optional<std::pair<manager::DisplayId, world::Entity>> target;
    for (const auto& [record, spaces] : present) {
      if (std::find(spaces.begin(), spaces.end(), strip->id) == spaces.end()) continue;
      for (const auto& [display, info] : displays)
        if (info->id == record.id) {
          target.emplace(record.id, display);
          break;
        }
      if (target) break;
    }
    if (!target) continue;
    DROVIK_DEBUG(kDisplayChangesLog, "Re-parenting orphaned strip {} to display {}", strip->id, target->first);
    reparented = true;
    auto e = commands.get_entity(entity);
    if (!e) continue;
    e->remove<Timeout>().set_parent(target->second);
    commands.queue([row = entity](world::World& world) {
      display::refresh_strip_layout(world, row, std::nullopt, display::first_focused(world));
    });
  }
  if (reparented) commands.trigger(SendMessageTrigger{events::Event(events::Event::DisplayChanged{})});
}

void detect_moved_windows(world::Query<world::Entity, world::Added<ActiveWorkspaceMarker>> activated,
                          MovedStrips strips, world::Query<world::Ref<manager::app::Application>> applications,
                          world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
                          params::Windows windows, world::Res<manager::WindowManager> window_manager,
                          std::optional<world::Res<display::DisplayReconcileState>> reconcile,
                          world::Res<config::Config> config, world::Local<UnresolvedWindows> unresolved,
                          world::Commands commands) {
  const auto single = activated.single();
  if (!single) return;
  const world::Entity active = std::get<0>(*single);
  const auto active_item = strips.get(active);
  if (!active_item) return;
  DROVIK_DEBUG(kDisplayChangesLog, "detect_moved_windows");
  const std::uint64_t space = std::get<1>(*active_item)->id;
  const auto& active_parent = std::get<3>(*active_item);
  // The active row's display; the null entity for an orphaned row.
  const world::Entity home = active_parent ? (*active_parent)->get() : world::Entity();
  DROVIK_DEBUG(kDisplayChangesLog, "workspace {}", space);

  const Result<std::vector<manager::WindowId>> listed = (**window_manager).windows_in_workspace(space);
  if (!listed) {
    DROVIK_WARN(kDisplayChangesLog, "unable to get windows in the current workspace: {}", listed.error());
    return;
  }

  // One pass over the windows and the space's rows, not one per listed id.
  std::unordered_map<manager::WindowId, world::Entity> managed;
  for (const params::WindowItem& item : windows.managed_iter()) managed.emplace(item.window->id(), item.entity);
  std::unordered_set<world::Entity> filed_here;
  for (const auto& [entity, strip, fullscreen, parent] : strips)
    if (strip->id == space)
      for (const world::Entity w : strip->all_windows()) filed_here.insert(w);

  std::vector<world::Entity> candidates;
  std::vector<manager::WindowId> unknown;
  for (const manager::WindowId id : *listed) {
    const auto found = managed.find(id);
    if (found == managed.end()) {
      unknown.push_back(id);
    } else if (!filed_here.contains(found->second) &&
               std::find(candidates.begin(), candidates.end(), found->second) == candidates.end()) {
      candidates.push_back(found->second);
    }
  }

  std::erase_if(unknown, [&](manager::WindowId id) { return unresolved->contains(id) || windows.find(id); });
  if (!unknown.empty()) {
    std::vector<manager::windows::Window> found;
    for (const auto& [application] : applications)
      for (manager::windows::Window& window : application.get()->window_list(*config))
        if (std::find(unknown.begin(), unknown.end(), window->id()) != unknown.end()) found.push_back(std::move(window));
    if (found.empty()) {
      for (const manager::WindowId id : unknown) unresolved->remember(id);
    } else {
      std::string ids;
      for (const manager::windows::Window& window : found) {
        if (!ids.empty()) ids += ' ';
        ids += std::to_string(window->id());
      }
      DROVIK_DEBUG(kDisplayChangesLog, "retrying unresolved windows: {}", ids);
      commands.trigger(SpawnWindowTrigger{std::move(found)});
    }
  }

  if (reconcile && (*reconcile)->timer && (*reconcile)->pending) return;
  if (candidates.empty()) return;
  std::vector<world::Entity> moved;
  for (const world::Entity window : candidates) {
    bool in_fullscreen = false;
    for (const auto& [entity, strip, fullscreen, parent] : strips)
      in_fullscreen = in_fullscreen || (fullscreen && strip->contains(window));
    if (!in_fullscreen) moved.push_back(window);
  }
  // The OS filed it by a frame or displays the daemon does not know yet: a frame the daemon wrote
  // for displays that changed before it heard of it fell here, or someone moved the window and
  // the report is on its way. The displays read again, or the report of the move, files it.
  if (!home.is_null()) {
    std::vector<manager::IRect> bounds;
    std::optional<manager::IRect> here;
    for (const auto& [entity, info] : displays) {
      bounds.push_back(info->bounds);
      if (entity == home) here = info->bounds;
    }
    std::erase_if(moved, [&](world::Entity window) {
      const std::optional<params::WindowEntry> item = windows.get_all(window);
      if (!here || !item) return false;
      bool elsewhere = false;  // in a row of another display the daemon knows
      for (const auto& [entity, strip, fullscreen, parent] : strips)
        if (strip->contains(window))
          elsewhere = parent && (*parent)->get() != home && displays.get((*parent)->get()).has_value();
      if (!elsewhere) return false;
      const manager::IRect frame = item->window->frame();
      const layout::WideRect wide{frame.min.x, frame.min.y, frame.max.x, frame.max.y};
      const bool on_here = layout::area_on(wide, *here) > 0 && !layout::larger_part_elsewhere(wide, *here, bounds);
      if (on_here) return false;
      DROVIK_DEBUG(kDisplayChangesLog, "Window {} is filed on workspace {} by a change not heard of yet.", window,
                   space);
      return true;
    });
  }
  if (moved.empty()) return;

  bool migrate = false;
  for (const auto& [entity, strip, fullscreen, parent] : strips) {
    if (fullscreen || strip->id == space) continue;
    std::vector<world::Entity> mine;
    for (const world::Entity w : strip->all_windows())
      if (std::find(moved.begin(), moved.end(), w) != moved.end()) mine.push_back(w);
    if (mine.empty()) continue;
    if (!parent) {
      migrate = true;
      break;
    }
    const std::vector<world::Entity> unit = strip->tab_group(mine.front()).value_or(std::vector{mine.front()});
    if (std::any_of(mine.begin(), mine.end(),
                    [&](world::Entity w) { return std::find(unit.begin(), unit.end(), w) == unit.end(); })) {
      migrate = true;
      break;
    }
  }
  const auto focused = windows.focused();
  if (migrate && !home.is_null()) {
    // The focused window among them (the windows of a destroyed shown space, say) keeps the focus
    // in the row they are filed in, which is shown: the focus must not fall to a window that
    // merely happens to be in view.
    const bool focus_moves = focused && std::find(moved.begin(), moved.end(), focused->entity) != moved.end();
    commands.queue([home, space, focus_moves](world::World& world) {
      std::set<std::uint64_t> touched;
      display::migrate_moved_windows_to_space(world, home, space, touched);
      for (const std::uint64_t s : touched) display::compact_workspace_strips(world, s);
      if (focus_moves) display::show_focused_row(world);
    });
    return;
  }

  for (const world::Entity window : moved) {
    DROVIK_DEBUG(kDisplayChangesLog, "Window {} moved to workspace {}.", window, space);
    move_into_row(window, active, strips, commands);
    // Taken in at the row's end, the focused window is brought into view.
    if (focused && focused->entity == window) reshuffle_around(commands, window);
  }
}

void move_into_row(world::Entity window, world::Entity row, MovedStrips& strips, world::Commands& commands) {
  std::vector<world::Entity> unit{window};
  for (const auto& [entity, strip, fullscreen, parent] : strips)
    if (strip->tabbed(window)) {
      unit = strip->tab_group(window).value_or(std::vector{window});
      break;
    }
  place_again(commands, unit);
  for (auto [entity, strip, fullscreen, parent] : strips) {
    layout::LayoutStrip& edit = strip.get_mut();
    if (entity == row) {
      edit.append_tab_group(unit);
    } else {
      for (const world::Entity w : unit) edit.remove(w);
    }
  }
}

void follow_reported_window_moves(world::MessageReader<events::Event> events,
                                  world::MessageReader<systems::AdoptedCorner> adopted_corners, MovedStrips strips,
                                  world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
                                  RowMarks marks, ParkedRows parked, WaitingWindows waiting,
                                  world::Query<world::Ref<MouseHeldMarker>> held,
                                  params::Windows windows, world::Res<manager::WindowManager> window_manager,
                                  world::Res<world::VirtualTime> time, world::Local<PutBacks> put_backs,
                                  world::Commands commands) {
  // The windows moved by something other than the daemon: the reports of its own moves, the
  // put-backs among them, are not counted as attempts.
  std::unordered_set<world::Entity> adopted;
  while (const systems::AdoptedCorner* corner = adopted_corners.next()) adopted.insert(corner->window);
  // A window whose application stopped moving it once its put-backs were spent: back to its place
  // a last time, rather than left over the shown row until its row is laid out again.
  const std::vector<world::Entity> rested = put_backs->rested(time->elapsed());
  if (!rested.empty()) place_again(commands, rested);
  // Each window once per run, the focus reports marked: a move is looked at only when it took
  // the window onto another display, a focus also when its row is not of the space shown there.
  std::vector<std::pair<manager::WindowId, bool>> reported;
  while (const events::Event* event = events.next()) {
    std::optional<manager::WindowId> id;
    bool focus = false;
    if (const auto* moved = event->get_if<events::Event::WindowMoved>()) id = moved->window_id;
    if (const auto* focused = event->get_if<events::Event::WindowFocused>()) {
      id = focused->window_id;
      focus = true;
    }
    if (!id) continue;
    const auto seen = std::find_if(reported.begin(), reported.end(), [&](const auto& r) { return r.first == *id; });
    if (seen == reported.end()) {
      reported.emplace_back(*id, focus);
    } else {
      seen->second = seen->second || focus;
    }
  }
  // A corner taken in this frame is a move too, though its report may have been read before: one
  // followed only after a swipe, the frame of the window still the old one when it came.
  for (const world::Entity entity : adopted) {
    const std::optional<params::WindowEntry> item = windows.get_all(entity);
    if (!item) continue;
    const manager::WindowId id = item->window->id();
    if (std::none_of(reported.begin(), reported.end(), [&](const auto& r) { return r.first == id; }))
      reported.emplace_back(id, false);
  }
  const manager::WindowManagerApi& wm = **window_manager;
  std::vector<manager::IRect> bounds;
  for (const auto& [entity, info] : displays) bounds.push_back(info->bounds);
  for (const auto& [id, focus] : reported) {
    const auto item = windows.find_managed(id);
    if (!item) continue;
    const auto layout = windows.layout(item->entity);
    // A window on its way somewhere the layout sent it is not the user's doing.
    if (layout && layout->reposition) continue;
    std::optional<world::Entity> home;  // the window's row
    std::optional<world::Entity> home_display;
    std::uint64_t home_space = 0;
    for (const auto& [entity, strip, fullscreen, parent] : strips) {
      if (!strip->contains(item->entity)) continue;
      if (fullscreen) break;
      home = entity;
      home_space = strip->id;
      if (parent) home_display = (*parent)->get();
      break;
    }
    if (!home) continue;

    // The display the OS draws the window on, from the frame it reported: the one that holds
    // the larger part of it (none at a tie).
    const manager::IRect frame = item->window->frame();
    const layout::WideRect wide{frame.min.x, frame.min.y, frame.max.x, frame.max.y};
    std::optional<std::pair<world::Entity, manager::DisplayId>> under;
    for (const auto& [entity, info] : displays) {
      const manager::IRect& b = info->bounds;
      const bool overlaps =
          frame.min.x < b.max.x && b.min.x < frame.max.x && frame.min.y < b.max.y && b.min.y < frame.max.y;
      if (overlaps && !layout::larger_part_elsewhere(wide, b, bounds)) {
        under.emplace(entity, info->id);
        break;
      }
    }
    std::optional<std::pair<world::Entity, manager::DisplayId>> target;
    if (under && under->first != home_display) {
      target = under;
    } else if (focus && home_display) {
      if (const auto info = displays.get(*home_display)) target.emplace(*home_display, std::get<1>(*info)->id);
    }
    // The OS kept the window on its space although it went onto another display (that display
    // shows another application's full screen, say): it stays in its row, as if moved about its
    // own display.
    bool kept_on_its_space = false;
    if (target && target->first != home_display) {
      const Result<std::uint64_t> shown = wm.active_display_space(target->second);
      const auto listed = [&] {
        const Result<std::vector<manager::WindowId>> ids = wm.windows_in_workspace(*shown);
        return ids && std::find(ids->begin(), ids->end(), id) != ids->end();
      };
      kept_on_its_space = !shown || !listed();
    }
    if (!target || kept_on_its_space) {
      // Moved about its own display by its application: a window that waits, of a parked row or
      // in a column out of view, goes back to where it waits rather than lie among the shown
      // ones, and one that now reaches past an edge of its display, onto another display or where
      // none shows it, back into its column, since a display lays out its shown row alone and on
      // itself. A window the user drags is theirs until the release.
      bool past_its_display = false;
      for (const auto& [entity, info] : displays) {
        const manager::IRect& b = info->bounds;
        if (entity == home_display) {
          past_its_display = past_its_display || frame.min.x < b.min.x || frame.max.x > b.max.x ||
                             frame.min.y < b.min.y || frame.max.y > b.max.y;
        } else {
          past_its_display = past_its_display || (frame.min.x < b.max.x && b.min.x < frame.max.x &&
                                                  frame.min.y < b.max.y && b.min.y < frame.max.y);
        }
      }
      bool dragged = false;
      for (const auto& [marker] : held) dragged = dragged || marker->window == item->entity;
      if (focus || dragged || !(parked.contains(*home) || waiting.contains(item->entity) || past_its_display)) continue;
      if (!adopted.contains(item->entity) || put_backs->attempt(item->entity, time->elapsed()))
        place_again(commands, {item->entity});
      continue;
    }
    const Result<std::uint64_t> shown = wm.active_display_space(target->second);
    if (!shown || *shown == home_space) continue;
    const Result<std::vector<manager::WindowId>> listed = wm.windows_in_workspace(*shown);
    if (!listed || std::find(listed->begin(), listed->end(), id) == listed->end()) continue;

    // The row of that space the display shows: its selected row, else its lowest.
    SelectedElseLowest<world::Entity> choice;
    for (const auto& [entity, strip, fullscreen, parent] : strips) {
      if (strip->id != *shown || fullscreen || !parent || (*parent)->get() != target->first) continue;
      const auto mark = marks.get(entity);
      choice.offer(mark && std::get<1>(*mark), strip->virtual_index, entity);
    }
    if (!choice.row) continue;
    const world::Entity row = *choice.row;
    DROVIK_DEBUG(kDisplayChangesLog, "Window {} moved to workspace {}.", item->entity, *shown);
    std::optional<world::Entity> neighbour;
    if (const auto left_behind = strips.get(*home)) {
      const layout::LayoutStrip& strip = *std::get<1>(*left_behind);
      neighbour = strip.left_neighbour(item->entity);
      if (!neighbour) neighbour = strip.right_neighbour(item->entity);
    }
    move_into_row(item->entity, row, strips, commands);
    // Both rows are laid out again around where the window went and where it left a gap, or
    // around the focused window of either; the gap may take the focus out of view, a window taken
    // in at the end does not, so a focus the user swiped out of view stays there.
    reshuffle_taking_in(commands, item->entity);
    if (neighbour) reshuffle_row_left(commands, *neighbour, *home);
    // The focus stays with a focused window that moved: its row and display become the active ones.
    const auto focused = windows.focused();
    if (!focused || focused->entity != item->entity) continue;
    const auto mark = marks.get(row);
    if (!(mark && std::get<2>(*mark))) commands.entity(row).insert(ActiveWorkspaceMarker{});
    commands.entity(target->first).insert(ActiveDisplayMarker{});
  }
}

void cleanup_unordered_windows(world::Query<world::Ref<layout::LayoutStrip>> strips,
                               world::Query<world::Ref<manager::windows::Window>> windows,
                               world::Res<manager::WindowManager> window_manager, world::Commands commands) {
  for (const auto& [strip] : strips) {
    for (const world::Entity entity : strip->all_windows()) {
      if (strip->tabbed(entity)) continue;
      const auto item = windows.get(entity);
      if (!item) continue;
      const manager::windows::Window& window = std::get<0>(*item).get();
      const manager::WindowId id = window->id();
      if (!(**window_manager).window_is_unordered(id) || window->is_alive()) continue;
      DROVIK_DEBUG(kDisplayChangesLog, "Window {} is unordered; removing it.", id);
      commands.trigger(SendMessageTrigger{events::Event(
          events::Event::WindowDestroyed{id, events::DestroySource::Accessibility})});
    }
  }
}

}  // namespace drovik::ecs::workspace
