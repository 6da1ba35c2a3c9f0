#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/entity_events.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/saturate.h"
#include "ecs/timeout.h"
#include "ecs/workspace/systems.h"
#include "log/log.h"
#include "util/debug.h"

namespace drovik::ecs::workspace {

namespace {

inline constexpr log::Target kActivationLog{"drovik::ecs::workspace"};

using layout::saturate;
using manager::IRect;

// Where rows that are not shown stand: just inside the bottom-right corner of `area`.
IVec2 parked_at(const IRect& area) {
  return {saturate(std::int64_t{area.max.x} - 10), saturate(std::int64_t{area.max.y} - 10)};
}

// Where each window of the row stands relative to the row's origin once the row is laid out on a
// display whose usable area is `usable`: the layout's own places, from the windows' sizes (a
// resize under way counts with its target). A window that has just joined the row still stands
// where it came from; its place in the row is this one.
std::unordered_map<world::Entity, IRect> row_places(const layout::LayoutStrip& strip, const IRect& usable,
                                                    const params::Windows& windows) {
  std::unordered_map<world::Entity, IRect> places;
  const auto size_of = [&](world::Entity window) -> std::optional<IVec2> {
    const std::optional<params::WindowLayout> layout = windows.layout(window);
    if (!layout) return std::nullopt;
    return layout->resize ? static_cast<IVec2>(*layout->resize) : static_cast<IVec2>(layout->bounds);
  };
  strip.relative_positions(size_of, saturate(layout::wide_height(usable)),
                           [&](world::Entity window, const IRect& rect) { places.emplace(window, rect); });
  return places;
}

// The visible window whose horizontal centre is nearest the display's centre with the row's
// origin at `origin_x`, the windows at their places in the row; the leftmost on a tie.
std::optional<world::Entity> centred_window(const layout::LayoutStrip& strip, std::int64_t origin_x,
                                            const std::unordered_map<world::Entity, IRect>& places,
                                            const IRect& bounds) {
  const std::int64_t cx = (std::int64_t{bounds.min.x} + bounds.max.x) / 2;
  std::optional<world::Entity> best;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const world::Entity window : strip.all_columns()) {
    const auto place = places.find(window);
    if (place == places.end()) continue;
    const std::int64_t left = origin_x + place->second.min.x;
    const std::int64_t right = origin_x + place->second.max.x;
    const std::int64_t distance = std::abs((left + right) / 2 - cx);
    if (distance < best_distance) {
      best_distance = distance;
      best = window;
    }
  }
  return best;
}

// The row's origin that keeps `saved` but moves the window at `offset` with `size` into `area`.
IVec2 keep_inside(IVec2 saved, IVec2 offset, IVec2 size, const IRect& area) {
  const auto axis = [](std::int64_t origin, std::int64_t off, std::int64_t extent, std::int64_t min,
                       std::int64_t max) {
    const std::int64_t lo = std::min(min, max - extent);
    const std::int64_t hi = std::max(min, max - extent);
    return saturate(std::clamp(origin + off, lo, hi) - off);
  };
  return {axis(saved.x, offset.x, size.x, area.min.x, area.max.x),
          axis(saved.y, offset.y, size.y, area.min.y, area.max.y)};
}

}  // namespace

bool reap_empty_workspaces(std::optional<world::Res<config::Config>> config) {
  return config && (*config)->reap_empty_workspaces();
}

bool workspace_or_display_activated(world::Query<world::Entity, world::Added<ActiveWorkspaceMarker>> strips,
                                    world::Query<world::Entity, world::Added<ActiveDisplayMarker>> displays) {
  return !strips.is_empty() || !displays.is_empty();
}

void show_row(world::Entity target, RowShown shown, ShowStrips& strips, const DisplayQuery& displays,
              const params::Windows& windows, const Focused& focused, const config::Config& config,
              world::Commands& commands) {
  const auto target_item = strips.get(target);
  if (!target_item) return;
  const std::uint64_t space = std::get<2>(*target_item)->id;
  const bool animate = config.virtual_workspace_animations();

  std::optional<world::Entity> focused_window;
  bool newly_focused = false;
  if (const auto f = focused.single()) {
    focused_window = std::get<0>(*f);
    newly_focused = std::get<1>(*f).is_added();
  }

  // The usable area of a display of the query.
  const auto usable_of = [&](const auto& display) {
    const auto& [display_entity, info, dock] = display;
    return layout::actual_display_bounds(*info, dock ? std::optional<DockPosition>(**dock) : std::nullopt, config);
  };

  for (const auto& [row, position, strip, parent, previous, reposition, selected, fullscreen, active] : strips) {
    if (row == target || strip->id != space || !parent || fullscreen) continue;
    const auto display = displays.get((*parent)->get());
    if (!display) continue;
    const IRect& bounds = std::get<1>(*display)->bounds;
    auto e = commands.entity(row);
    if (!previous) {
      const IVec2 saved = reposition ? static_cast<IVec2>(**reposition) : static_cast<IVec2>(*position);
      std::optional<world::Entity> window;
      if (focused_window && strip->contains(*focused_window)) {
        window = focused_window;
      } else {
        window = centred_window(*strip, saved.x, row_places(*strip, usable_of(*display), windows), bounds);
        DROVIK_DEBUG(kActivationLog, "No previous focus, taking centered one {}.", util::debug_string(window));
      }
      e.insert(PreviousStripPosition{saved, window});
    }
    e.remove<Scrolling, RepositionMarker, ManualStripOffset>();
    const IVec2 parked = parked_at(bounds);
    if (animate) {
      reposition_entity(commands, row, parked);
    } else {
      static_cast<IVec2&>(position.get_mut()) = parked;
    }
  }

  const auto& [_, position, strip, parent, previous, reposition, selected, fullscreen, active] = *target_item;
  DROVIK_DEBUG(kActivationLog, "showing virtual workspace {} ({}) at {}, saved {}", space, target,
               util::debug_string(static_cast<IVec2>(*position)),
               previous ? util::debug_string((*previous)->position) : std::string("none"));
  const auto display = parent ? displays.get((*parent)->get()) : std::nullopt;
  // Where the row's windows stand in it: a window chosen by its place in the row is the one that
  // shows there once the row stands where it goes.
  const std::unordered_map<world::Entity, IRect> places =
      display ? row_places(*strip, usable_of(*display), windows) : std::unordered_map<world::Entity, IRect>{};
  // A window of the row nearest the display's centre with the row at `origin`, for a row shown
  // without a window saved.
  const auto centred = [&](IVec2 origin) -> std::optional<world::Entity> {
    if (!display) return std::nullopt;
    return centred_window(*strip, origin.x, places, std::get<1>(*display)->bounds);
  };
  const auto refocus = [&](world::Entity window) {
    commands.spawn(Timeout::create(std::chrono::seconds(2), std::nullopt, commands), RestoreFocusMarker{window});
    focus_entity(commands, window, false);
    commands.trigger_targets(RaiseWindow{window, true}, window);
  };
  if (!previous) {
    // A row that was never parked stays where it is, with the window in focus in view (the row of
    // a space no display showed may have slid on without the user seeing it); when the focus was
    // left on a window this activation parks, a window of the row takes it, brought into view.
    const bool keeps_focus = focused_window && strip->contains(*focused_window);
    if (keeps_focus && display) {
      const IVec2 origin = reposition ? static_cast<IVec2>(**reposition) : static_cast<IVec2>(*position);
      if (const auto place = places.find(*focused_window); place != places.end()) {
        const IRect& rect = place->second;
        const IRect usable = usable_of(*display);
        if (std::int64_t{origin.x} + rect.min.x < usable.min.x || std::int64_t{origin.x} + rect.max.x > usable.max.x)
          ensure_visible_snap(commands, *focused_window, !animate);
      }
    }
    if (shown != RowShown::Active || keeps_focus) return;
    bool focus_parked = false;
    if (focused_window && !strip->contains(*focused_window))
      for (const auto& [row, row_position, row_strip, row_parent, row_previous, row_reposition, row_selected,
                        row_fullscreen, row_active] : strips)
        focus_parked = focus_parked ||
                       (row != target && row_strip->id == space && row_parent && row_strip->contains(*focused_window));
    if (focus_parked)
      if (const auto window = centred(reposition ? static_cast<IVec2>(**reposition) : static_cast<IVec2>(*position))) {
        refocus(*window);
        ensure_visible_snap(commands, *window, !animate);
      }
    return;
  }
  commands.entity(target).remove<PreviousStripPosition>();
  const IVec2 saved = (*previous)->position;
  std::optional<world::Entity> saved_window = (*previous)->window;
  if (!saved_window || !strip->contains(*saved_window)) saved_window = centred(saved);
  IVec2 destination = saved;
  enum class FollowUp { None, EnsureVisible, Refocus } follow_up = FollowUp::None;
  const bool keeps_focus = focused_window && strip->contains(*focused_window);
  if (keeps_focus) {
    if (newly_focused) follow_up = FollowUp::EnsureVisible;
  } else if (shown == RowShown::Active) {
    follow_up = FollowUp::Refocus;
  }
  // The row may have been parked scrolled away from the window that has its focus: it comes back
  // with that window in view.
  const std::optional<world::Entity> in_focus = keeps_focus ? focused_window : saved_window;
  if (const auto place = in_focus ? places.find(*in_focus) : places.end(); place != places.end() && display) {
    const IRect& rect = place->second;
    const IVec2 size{saturate(layout::wide_width(rect)), saturate(layout::wide_height(rect))};
    const IVec2 inside = keep_inside(saved, rect.min, size, usable_of(*display));
    // Only a newly focused window moves the row up or down; otherwise it slides sideways only.
    destination = keeps_focus && newly_focused ? inside : IVec2{inside.x, saved.y};
  }

  if (animate) {
    reposition_entity(commands, target, destination);
  } else {
    static_cast<IVec2&>(position.get_mut()) = destination;
    commands.spawn(Timeout::create(std::chrono::milliseconds(500), std::nullopt, commands), SnapStripMarker{target});
  }

  switch (follow_up) {
    case FollowUp::None: break;
    case FollowUp::EnsureVisible: ensure_visible_snap(commands, *focused_window, !animate); break;
    case FollowUp::Refocus:
      if (saved_window) refocus(*saved_window);
      break;
  }
  // A window that joins the row in this frame (one brought back or opened as the OS shows its
  // space) asks to be shown where it lands, which can slide the window in focus out of view: the
  // focus is brought into view once every such window has its place, whoever is asked last.
  if (follow_up != FollowUp::EnsureVisible && in_focus && places.contains(*in_focus))
    ensure_visible_snap(commands, *in_focus, !animate);
}

void switch_row_beside(world::Query<world::Entity, world::Ref<SwitchRowMarker>> asked, ShowStrips strips,
                       DisplayQuery displays, params::Windows windows, Focused focused,
                       world::Res<config::Config> config, world::Commands commands) {
  for (const auto& [row, marker] : asked) {
    if (auto e = commands.get_entity(row)) e->remove<SwitchRowMarker>();
    const auto item = strips.get(row);
    if (!item) continue;
    const auto& from = std::get<2>(*item);
    const auto& parent = std::get<3>(*item);
    if (!parent) continue;
    // The rows of the space on that display, by number.
    std::vector<std::pair<std::uint32_t, world::Entity>> rows;
    for (const auto& [entity, position, strip, on, previous, reposition, selected, fullscreen, active] : strips)
      if (on && (*on)->get() == (*parent)->get() && !fullscreen && strip->id == from->id)
        rows.emplace_back(strip->virtual_index, entity);
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto at = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.second == row; });
    if (at == rows.end()) continue;
    const bool up = marker->direction.kind() == types::commands::Direction::North;
    if (up ? at == rows.begin() : std::next(at) == rows.end()) continue;
    const world::Entity target = up ? std::prev(at)->second : std::next(at)->second;
    DROVIK_DEBUG(kActivationLog, "the display of row {} shows row {} beside the active one", row, target);
    show_row(target, RowShown::Beside, strips, displays, windows, focused, *config, commands);
    if (auto e = commands.get_entity(target)) e->insert(SelectedVirtualMarker{});
  }
}

void show_active_workspace(world::Query<world::Entity, world::Added<ActiveWorkspaceMarker>> activated,
                           ShowStrips strips, DisplayQuery displays, params::Windows windows, Focused focused,
                           world::Res<config::Config> config, world::Commands commands) {
  const auto single = activated.single();
  if (!single) return;
  DROVIK_DEBUG(kActivationLog, "show_active_workspace");
  show_row(std::get<0>(*single), RowShown::Active, strips, displays, windows, focused, *config, commands);
}

void stop_coasts_out_of_view(world::MessageReader<events::Event> events,
                             world::Query<world::Entity, world::Added<ActiveWorkspaceMarker>> activated,
                             CoastingStrips strips, world::Query<world::Ref<manager::display::Display>> displays,
                             std::optional<world::Res<manager::WindowManager>> window_manager,
                             world::Commands commands) {
  bool space_changed = false;
  while (const events::Event* event = events.next())
    space_changed = space_changed || event->get_if<events::Event::SpaceChanged>() != nullptr;
  if (!space_changed && activated.is_empty()) return;
  std::optional<world::Entity> active_display;
  for (const auto& [row, strip, parent, active, selected, parked, coasting] : strips)
    if (active && parent) active_display = (*parent)->get();
  for (const auto& [row, strip, parent, active, selected, parked, coasting] : strips) {
    if (!coasting || active) continue;
    // The active row is the one its display shows; elsewhere the OS says which space a display
    // shows, and the space's selected row is the one laid out there.
    bool shown = selected && !parked && parent && (*parent)->get() != active_display && window_manager;
    if (shown) {
      const auto display = displays.get((*parent)->get());
      shown = false;
      if (display) {
        const Result<std::uint64_t> space = (**window_manager)->active_display_space(std::get<0>(*display)->id);
        shown = space && *space == strip->id;
      }
    }
    if (shown) continue;
    DROVIK_DEBUG(kActivationLog, "row {} coasting out of view stops", row);
    if (auto e = commands.get_entity(row)) e->remove<Scrolling>();
  }
}

void flash_workspace_on_activation(world::Query<world::Entity, world::With<ActiveDisplayMarker>> active_display,
                                   world::Query<world::Entity, world::Ref<manager::display::Display>> displays,
                                   FlashStrips strips, world::Res<manager::WindowManager> window_manager,
                                   world::Res<config::Config> config, world::Local<FlashedStrips> flashed,
                                   world::Commands commands) {
  const auto active = active_display.single();
  if (!active) return;
  const world::Entity active_entity = std::get<0>(*active);

  // A display seen for the first time starts from the row its current space shows, so that
  // activating that very row is no change.
  for (const auto& [display, info] : displays) {
    if (flashed->shown.contains(display)) continue;
    const Result<std::uint64_t> space = (**window_manager).active_display_space(info->id);
    if (!space) continue;
    SelectedElseLowest<world::Entity> best;
    for (const auto& [strip_entity, strip, parent, is_active, selected, restored] : strips) {
      if (!parent || (*parent)->get() != display || strip->id != *space) continue;
      best.offer(selected, strip->virtual_index, strip_entity);
    }
    if (best.row) flashed->shown[display] = *best.row;
  }

  for (const auto& [strip_entity, strip, parent, is_active, selected, restored] : strips) {
    if (!is_active) continue;
    if (!parent || (*parent)->get() != active_entity) return;
    // A flag and a plain entity rather than an optional: some builds misjudge the optional's
    // payload as read uninitialised.
    const auto before = flashed->shown.find(active_entity);
    const bool seen = before != flashed->shown.end();
    const world::Entity previous = seen ? before->second : world::Entity();
    flashed->shown[active_entity] = strip_entity;
    if (restored) {
      commands.entity(strip_entity).remove<RestoredActivation>();
      return;
    }
    if (!seen || previous == strip_entity) return;
    // Counted from 1 for people; computed wide so that the last row number does not wrap.
    if (config->workspace_popup_status())
      flash_message(commands, std::to_string(std::uint64_t{strip->virtual_index} + 1), 1.0F);
    return;
  }
}

void reap_empty_virtual_workspaces(world::Query<world::Entity, world::Added<ActiveWorkspaceMarker>> activated,
                                   world::Query<world::Entity, world::Ref<layout::LayoutStrip>> strips,
                                   world::Commands commands) {
  const auto single = activated.single();
  if (!single || strips.is_empty()) return;
  const world::Entity target = std::get<0>(*single);
  const auto target_item = strips.get(target);
  if (!target_item) return;
  const std::uint64_t space = std::get<1>(*target_item)->id;
  DROVIK_DEBUG(kActivationLog, "cleaning up virtual workspaces on space {}", space);
  for (const auto& [entity, strip] : strips) {
    if (strip->id != space || entity == target || strip->virtual_index == 0 || !strip->columns.empty()) continue;
    commands.entity(entity).despawn();
  }
}

}  // namespace drovik::ecs::workspace
