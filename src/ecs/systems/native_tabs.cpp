/*
 * Recognises native tabs by comparing window frames within one application and checking which
 * windows are shown, then merges them into one column with convert_to_tabs. detect_tabbed_windows
 * does this for windows just added, looking for a hidden sibling in the active strip to join.
 * regroup_stray_native_tabs repairs the active strip afterwards, folding a hidden single-window
 * column into a shown column with the same frame. Both make the cheap frame comparisons first and
 * ask the window manager and the application for window lists only when a match is possible.
 */
#include "ecs/systems/native_tabs.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "ecs/commands_ext.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/plugin.h"
#include "ecs/sets.h"
#include "ecs/systems/startup.h"
#include "log/log.h"

namespace drovik::ecs::systems {

namespace {

constexpr log::Target kNativeTabsLog{"drovik::ecs::systems"};

// Both edges count as inside. With an area ending at x = 1440, a window at 720 that is 720 wide
// ends at 1440 and is inside; moved one pixel right, it ends at 1441 and sticks out.
bool inside(IVec2 point, const manager::IRect& area) {
  return point.x >= area.min.x && point.x <= area.max.x && point.y >= area.min.y && point.y <= area.max.y;
}

struct Sibling {
  world::Entity entity;
  manager::WindowId id;
  IVec2 position;
  IVec2 size;
};

}  // namespace

// The larger of the two axis differences decides: (100, 50) and (101, 49) match, (100, 50) and
// (102, 50) do not. The subtraction is done in 64 bits so that extreme coordinates cannot
// overflow.
bool nearly_equal(IVec2 a, IVec2 b) {
  return std::max(std::abs(std::int64_t{a.x} - b.x), std::abs(std::int64_t{a.y} - b.y)) <= 1;
}

void detect_tabbed_windows(NewWindows added, TabWindows all, world::Query<world::Ref<manager::app::Application>> applications,
                           TabStrips strips, world::Res<manager::WindowManager> window_manager,
                           world::Single<world::Ref<manager::display::Display>, world::With<ActiveDisplayMarker>>
                               display,
                           world::Commands commands) {
  if (added.begin() == added.end()) return;
  std::vector<world::Entity> strip_windows;
  bool has_active = false;
  for (const auto& [strip, active] : strips) {
    if (!active) continue;
    // Taken as a list of entities up front, from the first active strip; the columns may be
    // changed further down while this list is still in use.
    strip_windows = strip->all_windows();
    has_active = true;
    break;
  }
  if (!has_active) return;
  const manager::IRect area = layout::area_below_menubar(*std::get<0>(*display));

  for (const auto& [entity, position, bounds, parent] : added) {
    const world::Entity app = parent->get();
    std::vector<Sibling> candidates;
    for (const world::Entity other : strip_windows) {
      // The new window may already be in the strip, and it would match its own frame.
      if (other == entity) continue;
      const auto item = all.get(other);
      if (!item) continue;
      const auto& [e, window, other_position, other_bounds, other_parent] = *item;
      // Siblings have to share the application and the size. Position is left for the leader
      // search below, because a sibling scrolled partly out of view no longer sits where the new
      // window appears.
      if (other_parent->get() != app || !nearly_equal(*other_bounds, *bounds)) continue;
      candidates.push_back({e, (*window)->id(), *other_position, *other_bounds});
    }
    if (candidates.empty()) continue;
    const auto application = applications.get(app);
    if (!application) continue;

    // Asked for only once a sibling of matching size exists, so an ordinary new window costs
    // neither query.
    const std::vector<manager::WindowId> on_screen = (*window_manager)->windows_on_screen();
    const std::vector<manager::WindowId> app_windows = std::get<0>(*application).get()->ax_window_ids();
    const auto shown = [&](const Sibling& sibling) { return app_shows_window(app_windows, on_screen, sibling.id); };

    // First choice: a sibling in the same place that is not shown, which is how a tab looks once
    // the new one has covered it.
    std::optional<Sibling> leader;
    for (const Sibling& candidate : candidates) {
      if (nearly_equal(candidate.position, *position) && !shown(candidate)) {
        leader = candidate;
        break;
      }
    }
    if (!leader) {
      // Second choice: the nearest sibling in x that is partly outside the area. The sort is
      // stable, so siblings at equal distance keep their strip order.
      std::stable_sort(candidates.begin(), candidates.end(), [&](const Sibling& a, const Sibling& b) {
        return std::abs(std::int64_t{position->x} - a.position.x) < std::abs(std::int64_t{position->x} - b.position.x);
      });
      for (const Sibling& candidate : candidates) {
        // The corner opposite the position; the addition wraps instead of overflowing on extreme
        // frames.
        const IVec2 far{manager::wrapping_add(candidate.position.x, candidate.size.x),
                        manager::wrapping_add(candidate.position.y, candidate.size.y)};
        if (!inside(candidate.position, area) || !inside(far, area)) {
          leader = candidate;
          break;
        }
      }
    }
    // The second search did not check visibility, so it is checked here. For a new window at x =
    // 100 with siblings at -500 and 1300, both sticking out, the one at -500 is chosen (600 away
    // against 1200); if it is shown, the new window stays separate and the one at 1300 is not
    // tried.
    if (!leader || shown(*leader)) continue;

    // Finds the strip that holds the leader, and takes mutable access to that one alone.
    for (const auto& [strip, active] : strips) {
      if (!strip->contains(leader->entity)) continue;
      DROVIK_DEBUG(kNativeTabsLog, "Tabbed window detected: adding {} to leader {}", entity, leader->entity);
      if (const Result<void> done = strip.get_mut().convert_to_tabs(leader->entity, entity); !done) {
        DROVIK_ERROR(kNativeTabsLog, "Failed to convert to tabs: {}", done.error());
      } else {
        focus_entity(commands, entity, false);
      }
      break;
    }
  }
}

void regroup_stray_native_tabs(ManagedTabWindows windows,
                               world::Query<world::Ref<manager::app::Application>> applications,
                               TabStrips strips, world::Res<manager::WindowManager> window_manager,
                               world::Res<MissionControlActive> mission_control,
                               world::Local<std::vector<ColumnTopCandidate>> examined, world::Commands commands) {
  // Returns before the snapshot is touched, so a strip that changed meanwhile is still examined
  // once Mission Control has closed.
  if (mission_control->value) return;
  for (const auto& [strip, active] : strips) {
    if (!active) continue;

    std::vector<ColumnTopCandidate> candidates;
    for (const layout::Column& column : strip->columns) {
      const std::optional<world::Entity> top = column.top();
      if (!top) continue;
      const auto item = windows.get(*top);
      // The query leaves out unmanaged windows and those with a pending move or resize, whose
      // frames are not settled. When such a marker goes, the window enters the list, which then
      // differs from the last one and is examined.
      if (!item) continue;
      const auto& [e, window, position, bounds, parent] = *item;
      candidates.push_back({e, parent->get(), *position, *bounds, (*window)->id(),
                            std::holds_alternative<layout::Single>(column)});
    }
    if (candidates == *examined) return;
    *examined = candidates;

    const auto twins = [](const ColumnTopCandidate& a, const ColumnTopCandidate& b) {
      return a.entity != b.entity && a.app == b.app && nearly_equal(a.position, b.position) &&
             nearly_equal(a.size, b.size);
    };
    const auto has_twin = [&](const ColumnTopCandidate& a) {
      return std::any_of(candidates.begin(), candidates.end(),
                         [&](const ColumnTopCandidate& b) { return twins(a, b); });
    };
    // Folding needs a single-window column with a twin; without one, the window lists are not
    // requested.
    if (std::none_of(candidates.begin(), candidates.end(),
                     [&](const ColumnTopCandidate& a) { return a.single && has_twin(a); }))
      return;

    const std::vector<manager::WindowId> on_screen = (*window_manager)->windows_on_screen();
    // Each application is asked for its windows once per run. One that no longer exists is stored
    // with an empty list.
    std::unordered_map<world::Entity, std::vector<manager::WindowId>> app_windows;
    std::vector<bool> shown(candidates.size(), false);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // A top without a twin keeps shown = false, which does no harm: the folding loop finds no
      // twin for it either.
      if (!has_twin(candidates[i])) continue;
      const world::Entity app = candidates[i].app;
      auto cached = app_windows.find(app);
      if (cached == app_windows.end()) {
        const auto application = applications.get(app);
        cached = app_windows.emplace(app, application ? std::get<0>(*application).get()->ax_window_ids()
                                                      : std::vector<manager::WindowId>{})
                     .first;
      }
      shown[i] = app_shows_window(cached->second, on_screen, candidates[i].window_id);
    }

    // Say A and B have equal frames in columns of their own, A shown and B hidden: B is folded
    // into A's column. A target must be shown and a folded window hidden, so no window is folded
    // into one that was itself folded away. The loop works on the copied candidates, so changing
    // the columns does not disturb it.
    std::vector<world::Entity> folded;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const ColumnTopCandidate& a = candidates[i];
      if (shown[i] || !a.single || std::find(folded.begin(), folded.end(), a.entity) != folded.end()) continue;
      for (std::size_t j = 0; j < candidates.size(); ++j) {
        if (!shown[j] || !twins(a, candidates[j])) continue;
        const ColumnTopCandidate& b = candidates[j];
        DROVIK_DEBUG(kNativeTabsLog, "stray native tab {} folded into the column of {}", a.entity, b.entity);
        if (const Result<void> done = strip.get_mut().convert_to_tabs(b.entity, a.entity); !done) {
          DROVIK_ERROR(kNativeTabsLog, "Failed to convert to tabs: {}", done.error());
        } else {
          folded.push_back(a.entity);
        }
        // One attempt per stray tab: after a failure, no other twin is tried in this run.
        break;
      }
    }
    if (!folded.empty()) {
      // An emptied snapshot differs from a non-empty candidate list, so the next run examines the
      // changed strip again. One reshuffle around the first folded window serves the whole batch.
      examined->clear();
      reshuffle_around(commands, folded.front());
    }
    return;
  }
}

void register_native_tab_systems(world::App& app) {
  using world::SystemConfigs;
  // Waits until the Initializing resource is gone, so that the strips are not regrouped during
  // start-up.
  app.add_systems(world::Schedule::Update, SystemConfigs(regroup_stray_native_tabs)
                                               .run_if(world::Condition(native_tabs_on))
                                               .run_if(world::resource_absent<Initializing>())
                                               .run_if(world::on_timer(std::chrono::seconds(1)))
                                               .in_set(UpdateSet::Events));
}

}  // namespace drovik::ecs::systems
