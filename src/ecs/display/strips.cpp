#include "ecs/display/strips.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/entity_events.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "ecs/layout/scroll_into_view.h"
#include "ecs/workspace/markers.h"
#include "log/log.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"

namespace drovik::ecs::display {

namespace {

inline constexpr log::Target kStripsLog{"drovik::ecs::display"};

using layout::LayoutStrip;
using layout::saturate;
using manager::display::Display;
using workspace::PreviousStripPosition;

IVec2 shifted(IVec2 v, IVec2 by) {
  return {saturate(std::int64_t{v.x} + by.x), saturate(std::int64_t{v.y} + by.y)};
}

std::optional<world::Entity> parent_of(world::World& world, world::Entity e) {
  const world::Parent* parent = world.get<world::Parent>(e);
  return parent ? std::optional<world::Entity>(parent->get()) : std::nullopt;
}

// One row of a space as compaction sees it.
struct Row {
  world::Entity entity;
  std::uint32_t index = 0;
  std::size_t columns = 0;
  bool active = false;
  bool selected = false;
  std::optional<world::Entity> display;
};

// The windows of a column that are all in `set`; a column counts whole only when it has some.
bool column_inside(const layout::Column& column, const std::unordered_set<world::Entity>& set) {
  bool any = false;
  for (const world::Entity w : column.windows()) {
    if (!set.contains(w)) return false;
    any = true;
  }
  return any;
}

// The row that holds the window.
std::optional<world::Entity> row_of(world::World& world, world::Entity window) {
  for (const auto& [entity, strip] : world.query<world::Entity, world::Ref<LayoutStrip>>())
    if (strip->contains(window)) return entity;
  return std::nullopt;
}

// The usable area of the display now: where the layout lays its rows out.
std::optional<manager::IRect> viewport_of(world::World& world, world::Entity display) {
  const Display* info = world.get<Display>(display);
  const config::Config* config = world.get_resource<config::Config>();
  if (!info || !config) return std::nullopt;
  const DockPosition* dock = world.get<DockPosition>(display);
  return layout::actual_display_bounds(*info, dock ? std::optional<DockPosition>(*dock) : std::nullopt, *config);
}

// The window's row and whether the window shows whole across the viewport, its row standing where
// it is headed; none for a window in a parked row, or one not laid out yet.
struct FocusPlace {
  world::Entity strip;
  bool whole = false;
};

std::optional<FocusPlace> focus_place(world::World& world, world::Entity window, world::Entity strip,
                                      const std::optional<manager::IRect>& viewport) {
  const Position* position = world.get<Position>(strip);
  const RepositionMarker* reposition = world.get<RepositionMarker>(strip);
  const LayoutPosition* layout_position = world.get<LayoutPosition>(window);
  const Bounds* bounds = world.get<Bounds>(window);
  if (world.has<PreviousStripPosition>(strip) || !viewport || !position || !layout_position || !bounds)
    return std::nullopt;
  const IVec2 target = reposition ? static_cast<IVec2>(*reposition) : static_cast<IVec2>(*position);
  // Across only: that is the way a swipe takes a window out of view.
  return FocusPlace{strip, layout::ensure_visible_origin(*viewport, target, *layout_position, *bounds).x == target.x};
}

// The viewport the strip's display had before the change: its usable rectangle then, less the
// padding and the Dock as they are now.
std::optional<manager::IRect> viewport_before(world::World& world, world::Entity strip, const MigrationMap& previous) {
  const auto found = previous.find(strip);
  const std::optional<world::Entity> display = parent_of(world, strip);
  if (found == previous.end() || !display) return std::nullopt;
  const std::optional<manager::IRect> now = viewport_of(world, *display);
  const Display* info = world.get<Display>(*display);
  if (!now || !info) return std::nullopt;
  const manager::IRect usable = layout::area_below_menubar(*info);
  const manager::IRect& then = found->second;
  const auto at = [](std::int32_t base, std::int32_t to, std::int32_t from) {
    return saturate(std::int64_t{base} + to - from);
  };
  return manager::IRect{{at(then.min.x, now->min.x, usable.min.x), at(then.min.y, now->min.y, usable.min.y)},
                        {at(then.max.x, now->max.x, usable.max.x), at(then.max.y, now->max.y, usable.max.y)}};
}

// A display changed in the change just read: the area below its menu bar differs from what the
// rows on it had before.
bool changed_in(world::World& world, world::Entity display, const MigrationMap& previous) {
  const Display* info = world.get<Display>(display);
  if (!info) return false;
  const manager::IRect now = layout::area_below_menubar(*info);
  for (const auto& [strip, then] : previous)
    if (parent_of(world, strip) == display && then != now) return true;
  return false;
}

// Frames the daemon writes for the displays as it knows them; a display that changes before the
// daemon hears of it can leave one of them mostly on another display, and the OS files the window
// in the space shown there, though nobody moved it. Such a window: the OS has it where the daemon
// put it, its row's display or `display` changed, its row's display shows the row's space, and its
// frame does not lie mostly on that display (mostly on none, it may have passed over `display` on
// its way). It stays in its row and is written once onto its row's display, inside it, so that the
// OS files it back there; the layout then puts it where its row has it (a waiting place, on no
// display, would leave it filed where it fell). A window a user files away on another display
// moves there.
bool filed_by_a_stale_frame(world::World& world, world::Entity window, world::Entity display,
                            const MigrationMap& previous) {
  const std::optional<world::Entity> row = row_of(world, window);
  if (!row || world.has<NativeFullscreenMarker>(*row)) return false;
  const std::optional<world::Entity> home = parent_of(world, *row);
  if (!home || *home == display || !(changed_in(world, *home, previous) || changed_in(world, display, previous)))
    return false;
  const Display* own = world.get<Display>(*home);
  const LayoutStrip* strip = world.get<LayoutStrip>(*row);
  const auto* window_manager = world.get_resource<manager::WindowManager>();
  if (!own || !strip || !window_manager) return false;
  const Result<manager::SpaceId> shown = (**window_manager).active_display_space(own->id);
  if (!shown || *shown != strip->id) return false;
  const Position* placed = world.get<Position>(window);
  auto os = world.get_mut<manager::windows::Window>(window);
  if (!placed || !os) return false;
  manager::windows::Window& handle = os->bypass_change_detection();
  const Result<manager::IRect> frame = handle->update_frame();
  if (!frame || frame->min != static_cast<IVec2>(*placed)) return false;

  if (frame->width() <= 0 || frame->height() <= 0) return false;
  const layout::WideRect wide{frame->min.x, frame->min.y, frame->max.x, frame->max.y};
  const auto area = static_cast<std::uint64_t>(frame->width()) * static_cast<std::uint64_t>(frame->height());
  if (2 * layout::area_on(wide, own->bounds) > area) return false;

  const manager::IRect inside = layout::area_below_menubar(*own);
  const auto clamp = [](std::int32_t v, std::int32_t low, std::int64_t high) {
    return saturate(std::max<std::int64_t>(low, std::min<std::int64_t>(v, high)));
  };
  const IVec2 size = frame->size();
  handle->reposition({clamp(frame->min.x, inside.min.x, std::int64_t{inside.max.x} - size.x),
                      clamp(frame->min.y, inside.min.y, std::int64_t{inside.max.y} - size.y)});
  DROVIK_DEBUG(kStripsLog, "window {} was filed away by a frame written before a display change; it stays in its row",
               window);
  return true;
}

}  // namespace

IVec2 strip_origin(const Display& display) { return layout::area_below_menubar(display).min; }

IVec2 parked_position(const Display& display) { return parked_position(display.bounds); }

IVec2 parked_position(const manager::IRect& usable) {
  return {saturate(std::int64_t{usable.max.x} - 10), saturate(std::int64_t{usable.max.y} - 10)};
}

std::optional<world::Entity> first_focused(world::World& world) {
  for (const auto& [e] : world.query<world::Entity, world::With<FocusedMarker>>()) return e;
  return std::nullopt;
}

void show_focused_row(world::World& world, bool into_view) {
  const std::optional<world::Entity> focused = first_focused(world);
  if (!focused) return;
  std::optional<std::tuple<world::Entity, world::Entity, bool, std::uint64_t>> found;  // row, display, active, space
  for (const auto& [entity, strip, parent, active] :
       world.query<world::Entity, world::Ref<LayoutStrip>, world::Ref<world::Parent>, world::Has<ActiveWorkspaceMarker>>()) {
    if (!strip->contains(*focused)) continue;
    found.emplace(entity, parent->get(), active, strip->id);
    break;
  }
  if (!found) return;
  const auto [row, display, active, space] = *found;
  const Display* info = world.get<Display>(display);
  if (!info) return;
  // A row of a space its display does not show stays parked: shown, it would be laid out over the
  // space the user sees, and the keyboard would act on windows they cannot.
  if (const auto* window_manager = world.get_resource<manager::WindowManager>())
    if (const Result<std::uint64_t> shown = (**window_manager).active_display_space(info->id); shown && *shown != space)
      return;
  if (!active) world.insert(row, ActiveWorkspaceMarker{});
  if (!world.has<ActiveDisplayMarker>(display)) world.insert(display, ActiveDisplayMarker{});
  if (into_view) world.insert(*focused, EnsureVisibleMarker{true});
}

std::optional<world::Entity> shown_row(world::World& world, world::Entity display,
                                       std::optional<std::uint64_t> except) {
  const Display* info = world.get<Display>(display);
  const auto* window_manager = world.get_resource<manager::WindowManager>();
  std::optional<std::uint64_t> current;
  if (info && window_manager)
    if (const Result<std::uint64_t> space = (**window_manager).active_display_space(info->id)) current = *space;
  workspace::SelectedElseLowest<world::Entity> best;
  std::optional<world::Entity> active_here;
  for (const auto& [entity, strip, parent, fullscreen, selected, active] :
       world.query<world::Entity, world::Ref<LayoutStrip>, world::Ref<world::Parent>, world::Has<NativeFullscreenMarker>,
                   world::Has<SelectedVirtualMarker>, world::Has<ActiveWorkspaceMarker>>()) {
    if (parent->get() != display || fullscreen || (except && strip->id == *except)) continue;
    if (active) active_here = entity;
    if (!current || strip->id != *current) continue;
    best.offer(selected, strip->virtual_index, entity);
  }
  if (best.row) return best.row;
  return active_here;
}

void compact_workspace_strips(world::World& world, std::uint64_t space) {
  std::vector<Row> rows;
  for (const auto& [entity, strip, fullscreen, active, selected, parent] :
       world.query<world::Entity, world::Ref<LayoutStrip>, world::Has<NativeFullscreenMarker>,
                   world::Has<ActiveWorkspaceMarker>, world::Has<SelectedVirtualMarker>,
                   std::optional<world::Ref<world::Parent>>>()) {
    if (strip->id != space || fullscreen) continue;
    rows.push_back(Row{entity, strip->virtual_index, strip->columns.size(), active, selected,
                       parent ? std::optional<world::Entity>((*parent)->get()) : std::nullopt});
  }
  if (rows.empty()) return;
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.index < b.index; });

  bool lost_active = false;
  bool lost_selected = false;
  const auto drop = [&](const Row& row) {
    lost_active = lost_active || row.active;
    lost_selected = lost_selected || row.selected;
    world.despawn(row.entity);
  };

  const bool all_empty = std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.columns == 0; });
  if (all_empty) {
    const bool orphaned = std::none_of(rows.begin(), rows.end(), [](const Row& r) { return r.display.has_value(); });
    if (orphaned) {
      for (const Row& row : rows) world.despawn(row.entity);
      return;
    }
    for (std::size_t i = 1; i < rows.size(); ++i) drop(rows[i]);
    if (auto strip = world.get_mut<LayoutStrip>(rows.front().entity)) strip->get_mut().virtual_index = 0;
    promote_strip_to_first(world, rows.front().entity, rows.front().display, lost_selected, lost_active);
    return;
  }

  std::vector<Row> kept;
  for (const Row& row : rows) {
    if (row.columns == 0) {
      drop(row);
    } else {
      kept.push_back(row);
    }
  }
  bool any_selected = false;
  for (std::size_t n = 0; n < kept.size(); ++n) {
    if (auto strip = world.get_mut<LayoutStrip>(kept[n].entity)) strip->get_mut().virtual_index = static_cast<std::uint32_t>(n);
    any_selected = any_selected || world.has<SelectedVirtualMarker>(kept[n].entity);
  }
  if (kept.empty() || !(lost_active || lost_selected || !any_selected)) return;
  promote_strip_to_first(world, kept.front().entity, kept.front().display, true, lost_active);
}

void promote_strip_to_first(world::World& world, world::Entity strip, std::optional<world::Entity> display,
                            bool select, bool activate) {
  std::optional<PreviousStripPosition> parked;
  if (const auto* p = world.get<PreviousStripPosition>(strip)) parked = *p;
  world.remove<PreviousStripPosition>(strip);
  std::optional<IVec2> position;
  if (parked) {
    position = parked->position;
  } else if (display) {
    if (const Display* info = world.get<Display>(*display)) position = strip_origin(*info);
  }
  if (position) world.insert(strip, Position{*position});
  if (select) world.insert(strip, SelectedVirtualMarker{});
  if (activate) world.insert(strip, ActiveWorkspaceMarker{});
}

void refresh_strip_layout(world::World& world, world::Entity strip, std::optional<manager::IRect> previous,
                          std::optional<world::Entity> keep_visible) {
  if (!world.contains(strip)) return;
  const std::optional<world::Entity> display = parent_of(world, strip);
  if (!display) return;
  const Display* info = world.get<Display>(*display);
  if (!info) return;
  const IVec2 origin = strip_origin(*info);
  const IVec2 parked_at = parked_position(*info);
  const std::optional<IVec2> shift =
      previous ? std::optional<IVec2>(IVec2{saturate(std::int64_t{origin.x} - previous->min.x),
                                            saturate(std::int64_t{origin.y} - previous->min.y)})
               : std::nullopt;
  if (!previous) world.remove<ManualStripOffset>(strip);

  const bool parked = world.has<PreviousStripPosition>(strip);
  if (auto position = world.get_mut<Position>(strip)) {
    const IVec2 now = position->get();
    const IVec2 wanted = parked ? parked_at : shift ? shifted(now, *shift) : origin;
    if (now != wanted) {
      static_cast<IVec2&>(position->get_mut()) = wanted;
      // A glide and a slide under way hold where the row stands on screen: left behind, the next
      // frame would clamp that place against the display's new ends and throw the row there.
      const IVec2 by{saturate(std::int64_t{wanted.x} - now.x), saturate(std::int64_t{wanted.y} - now.y)};
      if (auto scrolling = world.get_mut<Scrolling>(strip)) scrolling->get_mut().offset += by.x;
      if (auto spring = world.get_mut<Spring>(strip)) {
        Spring& s = spring->get_mut();
        s.position = {s.position.x + static_cast<float>(by.x), s.position.y + static_cast<float>(by.y)};
      }
    }
  }
  if (auto saved = world.get_mut<PreviousStripPosition>(strip)) {
    PreviousStripPosition& p = saved->get_mut();
    p.position = shift ? shifted(p.position, *shift) : origin;
  }
  if (auto marker = world.get_mut<RepositionMarker>(strip)) {
    IVec2& target = static_cast<IVec2&>(marker->get_mut());
    target = parked ? parked_at : shift ? shifted(target, *shift) : origin;
  }

  std::vector<world::Entity> windows;
  if (auto layout_strip = world.get_mut<LayoutStrip>(strip)) {
    layout_strip->set_changed();
    windows = layout_strip->get().all_windows();
  }
  if (keep_visible && std::find(windows.begin(), windows.end(), *keep_visible) != windows.end())
    world.insert(*keep_visible, EnsureVisibleMarker{true});
  for (const world::Entity window : windows) {
    if (auto p = world.get_mut<LayoutPosition>(window)) p->set_changed();
    if (auto p = world.get_mut<Position>(window)) p->set_changed();
  }
}

void migrate_moved_windows_across_displays(world::World& world, const MigrationMap& previous) {
  std::vector<std::pair<world::Entity, std::uint64_t>> pairs;
  for (const auto& [strip, parent, fullscreen] :
       world.query<world::Ref<LayoutStrip>, world::Ref<world::Parent>, world::Has<NativeFullscreenMarker>>()) {
    if (fullscreen) continue;
    const std::pair<world::Entity, std::uint64_t> pair{parent->get(), strip->id};
    if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
  }
  // Where the focus stood before: a swipe may have taken it out of view, and the user's swipe
  // decides what the row shows, not a change of a display.
  const std::optional<world::Entity> was_focused = first_focused(world);
  std::optional<FocusPlace> was;
  if (was_focused)
    if (const std::optional<world::Entity> row = row_of(world, *was_focused))
      was = focus_place(world, *was_focused, *row, viewport_before(world, *row, previous));

  std::set<std::uint64_t> touched;
  for (const auto& [display, space] : pairs) migrate_moved_windows_to_space(world, display, space, touched, &previous);
  for (const std::uint64_t space : touched) compact_workspace_strips(world, space);

  std::vector<world::Entity> strips;
  for (const auto& [e] : world.query<world::Entity, world::With<LayoutStrip>>()) strips.push_back(e);
  for (const world::Entity strip : strips) {
    const auto found = previous.find(strip);
    refresh_strip_layout(world, strip, found == previous.end() ? std::nullopt : std::optional(found->second),
                         std::nullopt);
  }
  // Each row keeps its place on its display. The focus is brought into view where the change took
  // it out of view: it showed whole and does no more (its display shrank), or it is in another row
  // now, a new one or one that was parked (it came from a display that went).
  const std::optional<world::Entity> focused = first_focused(world);
  if (!focused) return;
  bool into_view = true;
  if (was && focused == was_focused && row_of(world, *focused) == was->strip) {
    const std::optional<world::Entity> display = parent_of(world, was->strip);
    const std::optional<FocusPlace> now =
        display ? focus_place(world, *focused, was->strip, viewport_of(world, *display)) : std::nullopt;
    into_view = was->whole && (!now || !now->whole);
  }
  // A focused window that came from a display that went may now stand in a parked row.
  show_focused_row(world, into_view);
}

void migrate_moved_windows_to_space(world::World& world, world::Entity display, std::uint64_t space,
                                    std::set<std::uint64_t>& touched, const MigrationMap* previous) {
  const Display* info = world.get<Display>(display);
  if (!info) return;
  const manager::IRect usable = layout::area_below_menubar(*info);
  const auto* window_manager = world.get_resource<manager::WindowManager>();
  if (!window_manager) return;
  const Result<std::vector<manager::WindowId>> listed = (**window_manager).windows_in_workspace(space);
  if (!listed) return;

  std::unordered_map<manager::WindowId, world::Entity> managed;
  for (const auto& [window, entity] :
       world.query<world::Ref<manager::windows::Window>, world::Entity, world::Without<Unmanaged>>())
    managed.emplace(window.get()->id(), entity);
  if (managed.empty()) return;

  std::unordered_set<world::Entity> held;   // by a row of the space or by a full-screen strip
  std::unordered_set<world::Entity> filed;  // by any strip
  for (const auto& [strip, fullscreen] : world.query<world::Ref<LayoutStrip>, world::Has<NativeFullscreenMarker>>()) {
    const bool holds = strip->id == space || fullscreen;
    for (const world::Entity w : strip->all_windows()) {
      filed.insert(w);
      if (holds) held.insert(w);
    }
  }
  std::unordered_set<world::Entity> candidates;
  // A window in no strip at all (it opened while its space had no row) joins the space as well.
  LayoutStrip unfiled(space, 0);
  for (const manager::WindowId id : *listed) {
    const auto found = managed.find(id);
    if (found == managed.end() || held.contains(found->second)) continue;
    if (previous && filed_by_a_stale_frame(world, found->second, display, *previous)) continue;
    candidates.insert(found->second);
    if (!filed.contains(found->second) && !unfiled.contains(found->second)) unfiled.append(found->second);
  }
  if (candidates.empty()) return;

  struct Group {
    world::Entity strip;
    std::uint64_t space = 0;
    std::uint32_t index = 0;
    std::unordered_set<world::Entity> windows;
  };
  std::vector<Group> groups;
  for (const auto& [entity, strip, fullscreen] :
       world.query<world::Entity, world::Ref<LayoutStrip>, world::Has<NativeFullscreenMarker>>()) {
    if (fullscreen || strip->id == space) continue;
    Group group{entity, strip->id, strip->virtual_index, {}};
    for (const world::Entity w : strip->all_windows()) {
      if (!candidates.contains(w)) continue;
      group.windows.insert(w);
      if (const auto tabs = strip->tab_group(w)) group.windows.insert(tabs->begin(), tabs->end());
    }
    if (!group.windows.empty()) groups.push_back(std::move(group));
  }
  if (groups.empty() && unfiled.columns.empty()) return;
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return std::pair(a.space, a.index) < std::pair(b.space, b.index);
  });
  compact_workspace_strips(world, space);

  for (const Group& group : groups) {
    touched.insert(group.space);
    auto source_mut = world.get_mut<LayoutStrip>(group.strip);
    if (!source_mut) continue;
    LayoutStrip& source = source_mut->get_mut();
    LayoutStrip extracted(space, 0);
    std::size_t i = 0;
    while (i < source.columns.size()) {
      const layout::Column& column = source.columns[i];
      if (column_inside(column, group.windows)) {
        for (const world::Entity w : column.windows())
          if (source.tabbed_stacks.erase(w) > 0) extracted.tabbed_stacks.insert(w);
        extracted.columns.push_back(std::move(source.columns[i]));
        source.columns.erase(source.columns.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      std::vector<world::Entity> moving;
      for (const world::Entity w : column.windows())
        if (group.windows.contains(w)) moving.push_back(w);
      for (const world::Entity w : moving) {
        if (!source.contains(w)) continue;
        std::vector<world::Entity> unit = source.tab_group(w).value_or(std::vector<world::Entity>{w});
        std::erase_if(unit, [&](world::Entity m) { return !group.windows.contains(m); });
        for (const world::Entity m : unit) source.remove(m);
        extracted.append_tab_group(unit);
      }
      ++i;
    }
    if (!extracted.columns.empty()) place_extracted_strip(world, display, usable, space, std::move(extracted));
  }
  if (unfiled.columns.empty()) return;
  const std::vector<world::Entity> filed_now = unfiled.all_windows();
  place_extracted_strip(world, display, usable, space, std::move(unfiled));
  // A focus report on a window in no row is passed over: each is reported again, to be followed
  // when its application is in front and names it focused.
  for (const world::Entity window : filed_now)
    if (const auto* os_window = world.get<manager::windows::Window>(window))
      world.trigger(SendMessageTrigger{events::Event(events::Event::WindowFocused{(*os_window)->id()})});
}

void place_extracted_strip(world::World& world, world::Entity display, const manager::IRect& usable,
                           std::uint64_t space, LayoutStrip extracted) {
  // Their place within the row may be the one they had in the old row: they are laid out again
  // all the same, where the new row stands.
  for (const world::Entity window : extracted.all_windows())
    if (auto layout_position = world.get_mut<LayoutPosition>(window)) layout_position->set_changed();
  std::optional<world::Entity> empty_first;
  bool any_selected = false;
  std::optional<std::uint32_t> highest;
  for (const auto& [entity, strip, fullscreen, selected] :
       world.query<world::Entity, world::Ref<LayoutStrip>, world::Has<NativeFullscreenMarker>,
                   world::Has<SelectedVirtualMarker>>()) {
    if (strip->id != space) continue;
    any_selected = any_selected || selected;
    if (fullscreen) continue;
    if (!empty_first && strip->virtual_index == 0 && strip->columns.empty()) empty_first = entity;
    highest = std::max(highest.value_or(0), strip->virtual_index);
  }
  if (empty_first) {
    if (auto row = world.get_mut<LayoutStrip>(*empty_first)) row->get_mut().append_strip(extracted);
    if (!any_selected) {
      world.remove<PreviousStripPosition>(*empty_first);
      world.insert(*empty_first, Position{usable.min});
      world.insert(*empty_first, SelectedVirtualMarker{});
    }
    return;
  }
  const std::uint32_t index = highest ? *highest + 1 : 0;
  extracted.virtual_index = index;
  std::optional<world::Entity> visible;
  if (const Result<layout::Column> first = extracted.first()) visible = first->top();
  world::Entity row;
  if (index != 0) {
    row = world.spawn(Position{parked_position(usable)}, PreviousStripPosition{usable.min, visible},
                      std::move(extracted));
  } else {
    row = world.spawn(Position{usable.min}, std::move(extracted));
  }
  world.set_parent(row, display);
  if (index == 0) world.insert(row, SelectedVirtualMarker{});
}

}  // namespace drovik::ecs::display
