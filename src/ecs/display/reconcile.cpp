#include "ecs/display/reconcile.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/display/full_screen.h"
#include "ecs/display/strips.h"
#include "ecs/layout/display_bounds.h"
#include "log/log.h"

namespace drovik::ecs::display {

namespace {

inline constexpr log::Target kReconcileLog{"drovik::ecs::display"};
constexpr std::uint8_t kRetries = 3;
constexpr std::chrono::seconds kRetryDelay{1};
constexpr std::chrono::seconds kConfirmDelay{1};

using manager::display::Display;

bool display_event(const events::Event& event) {
  return event.get_if<events::Event::DisplayAdded>() || event.get_if<events::Event::DisplayRemoved>() ||
         event.get_if<events::Event::DisplayMoved>() || event.get_if<events::Event::DisplayResized>() ||
         event.get_if<events::Event::DisplayConfigured>() || event.get_if<events::Event::SystemWoke>();
}

// The OS's displays by id, a later entry with an id replacing an earlier one, in first-seen order.
struct Scan {
  std::vector<std::pair<Display, std::vector<std::uint64_t>>> entries;

  const std::pair<Display, std::vector<std::uint64_t>>* find(manager::DisplayId id) const {
    for (const auto& entry : entries)
      if (entry.first.id == id) return &entry;
    return nullptr;
  }
};

Scan scan_displays(const manager::WindowManagerApi& window_manager) {
  Scan scan;
  for (auto& entry : window_manager.present_displays()) {
    bool replaced = false;
    for (auto& known : scan.entries)
      if (known.first.id == entry.first.id) {
        known = entry;
        replaced = true;
      }
    if (!replaced) scan.entries.push_back(std::move(entry));
  }
  return scan;
}

}  // namespace

Timeout orphan_timeout(world::Entity strip, const layout::LayoutStrip& layout_strip, world::Commands& commands) {
  const std::uint64_t id = layout_strip.id;
  const std::string text = layout::display_text(layout_strip);
  const auto seconds = static_cast<long long>(kOrphanTimeout.count());
  Timeout timeout{world::Timer(kOrphanTimeout), std::nullopt, nullptr};
  // The expiry despawns the row; its windows would be left in no row at all, so they float.
  timeout.callback_id = commands.register_system([strip, id, text, seconds](world::World& world) {
    DROVIK_DEBUG(kReconcileLog, "Orphaned strip {} ({}) could not be re-inserted after {}s.", id, text, seconds);
    DROVIK_DEBUG(kReconcileLog, "Rescue windows from timed out orphan {}.", id);
    const layout::LayoutStrip* row = world.get<layout::LayoutStrip>(strip);
    if (!row) return;
    for (const world::Entity window : row->all_windows()) world.insert(window, Unmanaged::Floating);
  });
  return timeout;
}

void reparent_existing_workspaces(std::span<const std::uint64_t> spaces, const Display& record, world::Entity display,
                                  IVec2 origin, const manager::WindowManagerApi& window_manager,
                                  const ReconcileStrips& strips, world::Commands& commands) {
  // A full-screen space the display has just gone to gets its row from the space change, which
  // knows the window in it; a plain row here would lay that window out as a column.
  std::optional<std::uint64_t> full_screen;
  if (window_manager.is_fullscreen_space(record.id))
    if (const Result<std::uint64_t> shown = window_manager.active_display_space(record.id)) full_screen = *shown;
  for (const std::uint64_t space : spaces) {
    bool found = false;
    for (const auto& [entity, strip, parent] : strips) {
      if (strip->id != space) continue;
      found = true;
      if (parent && (*parent)->get() == display) continue;
      auto e = commands.get_entity(entity);
      if (!e) continue;
      DROVIK_DEBUG(kReconcileLog, "reparenting workspace {} to display {}", space, display);
      e->remove<Timeout>().remove_parent().set_parent(display);
    }
    if (found) continue;
    if (space == full_screen) {
      DROVIK_DEBUG(kReconcileLog, "full-screen space {} on display {} waits for the space change", space, display);
      continue;
    }
    DROVIK_DEBUG(kReconcileLog, "new workspace {} on display {}", space, display);
    spawn_layout_strip(commands, layout::LayoutStrip(space, 0), origin, display, false);
  }
}

void reconcile_displays(world::MessageReader<events::Event> events, ReconcileStrips strips, ReconcileDisplays displays,
                        SlidingRows sliding, scroll::FocusedWindows focused,
                        world::Res<manager::WindowManager> window_manager, world::Res<world::VirtualTime> time,
                        world::ResMut<DisplayReconcileState> state, world::Commands commands) {
  bool burst = false;
  while (const events::Event* event = events.next()) burst = display_event(*event) || burst;
  if (burst) {
    DisplayReconcileState& s = state.get_mut();
    s.timer = world::Timer(kReconcileDelay);
    s.pending = true;
    s.retries = kRetries;
  }
  // Until the list is read again, rows are laid out on the displays as they were, which the OS may
  // have moved already: a glide going on would put windows where another display now stands, and
  // the OS would hand them to that display's space. A sliding row stops where it stands, and has
  // come to rest there: a focus it left out of view is handed on as at any rest.
  // The look at the pointer that a glide's own rest sends is left out: the displays the daemon
  // knows are still the old ones.
  if (state->pending)
    for (const auto& [row, strip] : sliding)
      scroll::glide_rests(commands, row, *strip, focused, std::nullopt, &**window_manager);
  if (burst || !state->timer) return;
  DisplayReconcileState& s = state.get_mut();
  s.timer->tick(time->delta());
  if (!s.timer->finished()) return;
  s.timer.reset();
  DROVIK_DEBUG(kReconcileLog, "Reconciling displays against OS after wake / resize / configure");

  const Scan scan = scan_displays(**window_manager);
  const bool incomplete =
      std::any_of(scan.entries.begin(), scan.entries.end(), [](const auto& entry) { return entry.second.empty(); });
  if (incomplete) {
    if (s.retries > 0) {
      --s.retries;
      // The delay in its debug form, as "1s".
      DROVIK_WARN(kReconcileLog, "Display list is incomplete; retrying in {}", fmt::format("{}s", kRetryDelay.count()));
      s.timer = world::Timer(kRetryDelay);
      return;
    }
    DROVIK_WARN(kReconcileLog, "Display list is still incomplete after retries; applying the latest scan");
  }

  // The rectangles from before this scan replaces the records.
  MigrationMap previous;
  std::map<manager::DisplayId, world::Entity> present;
  {
    std::map<world::Entity, manager::IRect> usable;
    for (const auto& [entity, display] : displays) {
      usable[entity] = layout::area_below_menubar(display.get());
      present[display->id] = entity;
    }
    for (const auto& [entity, strip, parent] : strips) {
      if (!parent) continue;
      const auto found = usable.find((*parent)->get());
      if (found != usable.end()) previous[entity] = found->second;
    }
  }

  for (const auto& [id, display] : present) {
    if (scan.find(id)) continue;
    DROVIK_DEBUG(kReconcileLog, "remove_display");
    DROVIK_DEBUG(kReconcileLog, "Display Removed: {}", id);
    for (const auto& [entity, strip, parent] : strips) {
      if (!parent || (*parent)->get() != display) continue;
      DROVIK_DEBUG(kReconcileLog, "orphaning strip {} after removal of display {}.", strip->id, id);
      commands.entity(entity).insert(orphan_timeout(entity, strip.get(), commands)).remove_parent();
    }
    if (auto e = commands.get_entity(display)) e->despawn();
  }
  for (const auto& [record, spaces] : scan.entries) {
    if (present.contains(record.id)) continue;
    DROVIK_DEBUG(kReconcileLog, "add_display");
    DROVIK_DEBUG(kReconcileLog, "Display Added: {}", record.id);
    const world::Entity added = commands.spawn(Display(record)).id();
    commands.trigger(ReadDisplayProperties{added});
    reparent_existing_workspaces(spaces, record, added, strip_origin(record), **window_manager, strips, commands);
  }
  std::set<std::uint64_t> listed;
  for (const auto& [record, spaces] : scan.entries) listed.insert(spaces.begin(), spaces.end());
  for (const auto& [record, spaces] : scan.entries) {
    const auto found = present.find(record.id);
    if (found == present.end()) continue;
    DROVIK_DEBUG(kReconcileLog, "move_display");
    DROVIK_DEBUG(kReconcileLog, "Display Moved: {}", record.id);
    if (const auto item = displays.get(found->second)) std::get<1>(*item).get_mut() = record;
    commands.trigger(ReadDisplayProperties{found->second});
    reparent_existing_workspaces(spaces, record, found->second, strip_origin(record), **window_manager, strips,
                                 commands);
    // A display unplugged and plugged in again before the burst settled is never seen to go, so
    // the rows of the spaces that went with it are orphaned here, to expire as any orphan does.
    if (spaces.empty()) continue;
    for (const auto& [entity, strip, parent] : strips) {
      if (!parent || (*parent)->get() != found->second || listed.contains(strip->id)) continue;
      DROVIK_DEBUG(kReconcileLog, "orphaning strip {} of a space no display lists.", strip->id);
      commands.entity(entity).insert(orphan_timeout(entity, strip.get(), commands)).remove_parent();
    }
  }

  commands.queue([previous = std::move(previous)](world::World& world) {
    // A space listed by a display and filled by a window in full screen is no plain row's: its
    // strip is settled before windows are moved between rows.
    adopt_full_screen_windows(world);
    migrate_moved_windows_across_displays(world, previous);
  });
  commands.trigger(SendMessageTrigger{events::Event(events::Event::DisplayChanged{})});
  if (s.pending) {
    s.pending = false;
    s.timer = world::Timer(kConfirmDelay);
  }
}

}  // namespace drovik::ecs::display
