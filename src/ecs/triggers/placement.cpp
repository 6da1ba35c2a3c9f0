#include "ecs/triggers/placement.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/display/full_screen.h"
#include "ecs/entity_events.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/plugin.h"
#include "ecs/scroll/systems.h"
#include "ecs/sets.h"
#include "ecs/systems/launched.h"
#include "ecs/systems/native_tabs.h"
#include "ecs/systems/startup.h"
#include "ecs/window_properties.h"
#include "ecs/workspace/markers.h"
#include "events/event.h"
#include "log/log.h"
#include "util/numbers.h"

namespace drovik::ecs::triggers {

namespace {

constexpr log::Target kPlacementLog{"drovik::ecs::triggers"};
constexpr double kMaxComplementSource = 0.95;

std::int32_t px(double value) { return util::saturating_round<std::int32_t>(value); }

// An offset into the usable area, as a screen coordinate.
std::int32_t offset_px(double value, std::int32_t origin) {
  return px(std::round(value) + static_cast<double>(origin));
}

// Position, Bounds and WidthRatio from the window's frame as the OS reports it now.
Result<void> refresh_components(manager::windows::WindowApi& window, world::Mut<Position>& position,
                                world::Mut<Bounds>& bounds, world::Mut<WidthRatio>& ratio, double display_width) {
  const Result<manager::IRect> frame = window.update_frame();
  if (!frame) return fail(frame.error());
  static_cast<IVec2&>(position.get_mut()) = frame->min;
  static_cast<IVec2&>(bounds.get_mut()) = frame->size();
  ratio.get_mut().value = static_cast<double>(frame->width()) / display_width;
  return {};
}

// The session restore will place a window it saved: one whose (bundle id, window id, pid) the
// restore holds, or, before the restore has started, one the loaded session names.
bool left_to_restore(const manager::windows::WindowApi& window, const manager::app::ApplicationApi& application,
                     const std::optional<world::Res<restore::SessionRestore>>& restoring,
                     const std::optional<world::Res<state::DrovikState>>& saved) {
  const Result<manager::Pid> pid = window.pid();
  if (!pid) return false;
  const restore::WindowHardMatchKey key{static_cast<std::uint32_t>(window.id()), *pid,
                                        application.bundle_id().value_or(std::string())};
  if (restoring) return (*restoring)->hard_keys.contains(key);
  if (!saved) return false;
  for (const state::SavedWorkspace& workspace : (*saved)->workspaces)
    for (const state::SavedStrip& strip : workspace.strips)
      for (const state::SavedColumn& column : strip.columns)
        for (const state::SavedWindow* w : restore::saved_windows_in_column(column))
          if (restore::WindowHardMatchKey::of(*w) == key) return true;
  return false;
}

// The row a new window joins: a row of the space the OS lists it on, whoever has the focus.
// That is the active row when the OS lists the window on the active row's space; else the
// space's selected row, else its lowest: the row its display shows, or, on a space no display
// shows, the row the display lays out once the OS shows it. A window the OS lists nowhere joins
// the active row, unless that is a full-screen space's (which holds its one window only); so
// does a window whose space has no row yet, which then joins none (its display was just plugged
// in: the display scan that makes the row files it there).
std::optional<world::Entity> row_for_new_window(
    manager::WindowId id, PlacementStrips& strips,
    const std::optional<world::Res<manager::WindowManager>>& window_manager) {
  std::optional<world::Entity> active_row;
  std::optional<std::uint64_t> active_space;
  bool full_screen = false;
  for (const auto& [row, strip, active, selected, fullscreen, parent] : strips) {
    if (!active) continue;
    active_row = row;
    active_space = strip->id;
    full_screen = fullscreen;
  }
  if (!window_manager) return active_row;
  const manager::WindowManagerApi& wm = ***window_manager;
  if (active_space) {
    const Result<std::vector<manager::WindowId>> listed = wm.windows_in_workspace(*active_space);
    if (listed && std::find(listed->begin(), listed->end(), id) != listed->end()) return active_row;
  }
  const std::optional<world::Entity> elsewhere = full_screen ? std::nullopt : active_row;
  const std::optional<std::uint64_t> space = manager::listed_space(wm, id);
  if (!space) return elsewhere;
  workspace::SelectedElseLowest<world::Entity> best;
  for (const auto& [row, strip, active, selected, fullscreen, parent] : strips)
    if (strip->id == *space && !fullscreen && parent) best.offer(selected, strip->virtual_index, row);
  return best.row ? best.row : elsewhere;
}

}  // namespace

double complement_width(std::optional<double> focused_ratio) {
  if (!focused_ratio) return 1.0;
  const double r = *focused_ratio;
  if (!std::isfinite(r) || r <= 0 || r >= kMaxComplementSource) return 1.0;
  return 1.0 - r;
}

void apply_window_defaults(AddedWindows added, world::Query<world::Ref<WidthRatio>, world::With<FocusedMarker>> focused,
                           world::Query<world::Ref<manager::app::Application>> applications,
                           params::ActiveDisplay active, world::Res<config::Config> config,
                           std::optional<world::Res<Initializing>> initializing) {
  std::optional<double> focused_ratio;
  std::size_t focused_count = 0;
  for (auto [ratio] : focused) {
    ++focused_count;
    focused_ratio = ratio->value;
  }
  const double complement = complement_width(focused_count == 1 ? focused_ratio : std::nullopt);
  const manager::display::Display& display = *active.display.display;
  const double display_width = static_cast<double>(display.bounds.width());

  for (auto [handle, parent, position, bounds, ratio] : added) {
    const auto owner = applications.get(parent->get());
    if (!owner) continue;
    const manager::app::Application& application = std::get<0>(*owner).get();
    // Written through without marking: the window object is the same one, only its cache and
    // paddings change.
    manager::windows::WindowApi& window = *handle.bypass_change_detection();
    const WindowProperties properties(*application, window, *config);
    DROVIK_DEBUG(kPlacementLog, "Applying window defaults for '{}'", window.id());

    if (properties.floating().value_or(false)) {
      if (initializing) continue;
      const std::optional<GridRatios> grid = properties.grid_ratios();
      if (!grid) continue;
      const std::optional<DockPosition> dock =
          active.display.dock ? std::optional<DockPosition>(**active.display.dock) : std::nullopt;
      const manager::IRect usable = layout::actual_display_bounds(display, dock, *config);
      const double uw = static_cast<double>(usable.width());
      const double uh = static_cast<double>(usable.height());
      window.reposition({offset_px(grid->x * uw, usable.min.x), offset_px(grid->y * uh, usable.min.y)});
      window.resize({px(grid->width * uw), px(grid->height * uh)});
      continue;
    }

    window.set_padding(manager::windows::PaddingSide::Vertical, properties.vertical_padding());
    window.set_padding(manager::windows::PaddingSide::Horizontal, properties.horizontal_padding());
    (void)refresh_components(window, position, bounds, ratio, display_width);

    const std::optional<config::InitialWindowWidth> width = properties.width();
    if (!width) continue;
    const double fraction = std::holds_alternative<config::InitialWindowWidth::Ratio>(width->value)
                                ? std::get<config::InitialWindowWidth::Ratio>(width->value).value
                                : complement;
    window.resize({px(fraction * display_width), window.frame().height()});
    if (Result<void> refreshed = refresh_components(window, position, bounds, ratio, display_width); !refreshed)
      DROVIK_ERROR(kPlacementLog, "{}", refreshed.error());
  }
}

void apply_window_positions(
    world::Query<world::Entity, world::Added<manager::windows::Window>> added, PlacementStrips strips,
    std::optional<world::Res<manager::WindowManager>> window_manager,
    world::Query<world::Entity, world::With<Scrolling>, world::With<ActiveWorkspaceMarker>> sliding,
    world::Query<world::Ref<manager::app::Application>> applications,
    std::optional<world::Res<Initializing>> initializing, std::optional<world::Res<restore::SessionRestore>> restoring,
    std::optional<world::Res<state::DrovikState>> saved, params::WindowCtx ctx, world::Commands commands) {
  if (added.begin() == added.end()) return;
  const params::Windows& windows = ctx.windows;
  const config::Config& config = *ctx.config;

  for (auto [entity] : added) {
    bool tabbed = false;
    for (auto [row, strip, active, selected, fullscreen, holder] : strips) tabbed = tabbed || strip->tabbed(entity);
    if (tabbed) {
      DROVIK_DEBUG(kPlacementLog, "Ignoring tabbed {} attributes.", entity);
      continue;
    }
    const std::optional<params::WindowEntry> entry = windows.get_all(entity);
    if (!entry) continue;
    const std::optional<params::WindowEntry> parent = windows.find_parent(entry->window->id());
    if (!parent) continue;
    const auto owner = applications.get(parent->parent);
    if (!owner) continue;
    const manager::app::Application& application = std::get<0>(*owner).get();
    const manager::windows::WindowApi& window = *entry->window;

    // Found in full screen, the window has a space of its own, and a strip of its own there.
    if (window.is_full_screen()) {
      commands.queue([](world::World& world) { display::adopt_full_screen_windows(world); });
      continue;
    }
    if (config.restore_enabled() && left_to_restore(window, *application, restoring, saved)) continue;

    const WindowProperties properties(*application, window, config);
    if (properties.floating().value_or(false)) {
      for (auto [row, strip, active, selected, fullscreen, holder] : strips) {
        if (!strip->contains(entity)) continue;
        strip.get_mut().remove(entity);
        break;
      }
      commands.entity(entity).insert(Unmanaged::Floating);
      continue;
    }

    bool contained = false;
    for (auto [row, strip, active, selected, fullscreen, holder] : strips)
      contained = contained || strip->contains(entity);
    if (initializing) continue;
    if (!contained) {
      const std::optional<world::Entity> home = row_for_new_window(window.id(), strips, window_manager);
      for (auto [row, strip_ref, active, selected, fullscreen, holder] : strips) {
        if (row != home) continue;
        const layout::LayoutStrip& strip = *strip_ref;
        const std::size_t columns = strip.columns.size();
        std::optional<std::size_t> at;
        if (const std::optional<std::uint64_t> index = properties.index()) {
          at = static_cast<std::size_t>(std::min<std::uint64_t>(*index, SIZE_MAX));
        } else if (const std::optional<params::WindowItem> focused = windows.focused()) {
          if (const Result<std::size_t> k = strip.index_of(focused->entity); k && *k + 1 < columns) at = *k + 1;
        }
        DROVIK_DEBUG(kPlacementLog, "New window {} adding at {}", entity, strip);
        layout::LayoutStrip& edited = strip_ref.get_mut();
        if (at) {
          DROVIK_DEBUG(kPlacementLog, "New window inserted at {}", *at);
          if (*at < columns) {
            edited.columns.insert(edited.columns.begin() + static_cast<std::ptrdiff_t>(*at),
                                  layout::Column(layout::Single{entity}));
          } else {
            edited.columns.emplace_back(layout::Single{entity});
          }
        } else {
          edited.append(entity);
        }
        break;
      }
    }

    if (properties.dont_focus().value_or(false)) {
      const std::optional<params::WindowItem> focused = windows.focused();
      if (!focused) continue;
      if (kPlacementLog.enabled(log::Level::Debug)) {
        const Result<std::string> title = focused->window->title();
        DROVIK_DEBUG(kPlacementLog, "Not focusing new window {}, keeping focus on '{}'", entity,
                     title ? *title : std::string());
      }
      focus_entity(commands, focused->entity, true);
      continue;
    }
    // The slide of a swipe would carry the new window out of view again; it is shown once the
    // swipe is over.
    bool shown = false;
    for (auto [row, strip, active, selected, fullscreen, holder] : strips)
      shown = shown || (active && strip->contains(entity));
    for (const auto& [strip_entity] : sliding)
      if (auto e = commands.get_entity(strip_entity); e && shown) e->insert(scroll::ShowAfterSwipe{entity});
    DROVIK_DEBUG(kPlacementLog, "Synthesizing WindowFocused for newly spawned window {}", entity);
    commands.trigger(SendMessageTrigger{events::Event{events::Event::WindowFocused{window.id()}}});
  }
}

void register_placement_systems(world::App& app) {
  using world::SystemConfigs;
  app.add_systems(world::Schedule::Update,
                  world::systems(SystemConfigs(apply_window_defaults),
                                 // New windows that are tabs of a window already shown join its column.
                                 SystemConfigs(systems::detect_tabbed_windows)
                                     .run_if(world::resource_exists<config::Config>())
                                     .run_if(world::Condition(native_tabs_on)),
                                 SystemConfigs(apply_window_positions))
                      .chain()
                      .after(world::Label(systems::add_launched_application))
                      .after(world::Label(systems::add_existing_application))
                      .before(world::Label(systems::finish_setup))
                      .in_set(UpdateSet::Spawn));
}

}  // namespace drovik::ecs::triggers
