#include "ecs/layout/systems.h"

#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "config/config.h"
#include "ecs/commands_ext.h"
#include "ecs/layout/placement.h"
#include "ecs/layout/saturate.h"
#include "ecs/sets.h"
#include "log/log.h"

namespace drovik::ecs::layout {

namespace {

inline constexpr log::Target kSystemsLog{"drovik::ecs::layout"};

using manager::display::Display;
using manager::windows::Window;

using DisplayQuery = world::Query<world::Ref<Display>, std::optional<world::Ref<DockPosition>>>;

// The usable area of a strip's display; nothing when the parent is not a display.
std::optional<IRect> usable_area(const DisplayQuery& displays, world::Entity display, const config::Config& config) {
  auto found = displays.get(display);
  if (!found) return std::nullopt;
  const auto& [info, dock] = *found;
  return actual_display_bounds(*info, dock ? std::optional<DockPosition>(**dock) : std::nullopt, config);
}

// The usable area without the Dock when the Dock is at the display's left or right side; none
// otherwise.
std::optional<IRect> parking_area(const DisplayQuery& displays, world::Entity display, const config::Config& config) {
  auto found = displays.get(display);
  if (!found) return std::nullopt;
  const auto& [info, dock] = *found;
  if (!dock) return std::nullopt;
  const DockPosition::Edge edge = (*dock)->edge();
  if (edge != DockPosition::Edge::Left && edge != DockPosition::Edge::Right) return std::nullopt;
  return actual_display_bounds(*info, std::nullopt, config);
}

}  // namespace

void LayoutEventsPlugin::build(world::App& app) {
  app.add_systems(world::Schedule::Update,
                  world::systems(layout_sizes_changed, layout_strip_changed, reshuffle_layout_strip,
                                 ensure_visible_in_strip, position_layout_strips, position_layout_windows)
                      .chain()
                      .in_set(UpdateSet::Layout));
}

void layout_sizes_changed(world::Query<world::Entity, world::With<Window>, world::Changed<Bounds>> resized,
                          world::Query<world::Entity, world::With<Window>, world::Changed<ResizeMarker>> resizing,
                          world::Query<world::Mut<LayoutStrip>> strips, world::Res<config::Config> config) {
  // A new configuration may change the edge padding, and with it the usable height every strip
  // was laid out for: left at that, rows keep their old heights and end past the display's edge.
  const bool reconfigured = config.is_changed();
  if (resized.is_empty() && resizing.is_empty() && !reconfigured) return;
  DROVIK_DEBUG(kSystemsLog, "layout_sizes_changed");
  std::unordered_set<world::Entity> changed;
  for (auto [e] : resized) changed.insert(e);
  for (auto [e] : resizing) changed.insert(e);
  for (auto [strip] : strips) {
    if (reconfigured || strip_has_changed_window(*strip, changed)) strip.set_changed();
  }
}

void layout_strip_changed(
    world::Query<world::Ref<LayoutStrip>, world::Ref<world::Parent>, world::Ref<Position>,
                 std::optional<world::Ref<RepositionMarker>>, world::Changed<LayoutStrip>>
        strips,
    world::Query<world::Mut<LayoutPosition>, world::Mut<Bounds>, std::optional<world::Ref<ResizeMarker>>,
                 world::Ref<Position>, std::optional<world::Ref<RepositionMarker>>, world::With<Window>,
                 world::Without<LayoutStrip>>
        windows,
    DisplayQuery displays, world::Res<config::Config> config,
    world::Local<std::vector<StripPlace>> scratch) {
  if (strips.is_empty()) return;
  DROVIK_DEBUG(kSystemsLog, "layout_strip_changed");
  const auto size_of = [&](world::Entity e) -> std::optional<IVec2> {
    auto window = windows.get(e);
    if (!window) return std::nullopt;
    const auto& [layout_position, bounds, resize, at, moving] = *window;
    return resize ? static_cast<IVec2>(**resize) : static_cast<IVec2>(*bounds);
  };

  // Every place is worked out before any is written: a window listed twice must not see a
  // size this pass has just written. Each comes with the origin its strip is headed for; the list
  // keeps its storage between frames.
  std::vector<StripPlace>& places = *scratch;
  places.clear();
  for (auto [strip, parent, origin, target] : strips) {
    const std::optional<IRect> usable = usable_area(displays, parent->get(), *config);
    if (!usable) continue;
    const IVec2 headed = target ? static_cast<IVec2>(**target) : static_cast<IVec2>(*origin);
    strip->relative_positions(size_of, saturate(wide_height(*usable)),
                              [&](world::Entity e, const IRect& rect) { places.push_back({e, rect, headed}); });
  }

  for (const auto& [e, rect, origin] : places) {
    auto window = windows.get(e);
    if (!window) continue;
    auto& [layout_position, bounds, resize, at, moving] = *window;
    const LayoutPosition position{rect.min};
    const IVec2 headed = moving ? static_cast<IVec2>(**moving) : static_cast<IVec2>(*at);
    const IVec2 place{saturate(std::int64_t{origin.x} + position.x), saturate(std::int64_t{origin.y} + position.y)};
    if (*layout_position != position) {
      layout_position.get_mut() = position;
    } else if (headed != place) {
      // Joined the strip where its layout position was already this: nothing else would place it.
      layout_position.set_changed();
    }
    const Bounds size{{saturate(wide_width(rect)), saturate(wide_height(rect))}};
    if (!resize && *bounds != size) bounds.get_mut() = size;
  }
}

void position_layout_strips(world::Query<world::Ref<LayoutStrip>, world::Changed<Position>> moved,
                            world::Query<world::Ref<LayoutStrip>, world::Changed<RepositionMarker>> retargeted,
                            world::Query<world::Mut<LayoutPosition>> windows) {
  if (moved.is_empty() && retargeted.is_empty()) return;
  DROVIK_DEBUG(kSystemsLog, "position_layout_strips");
  auto mark = [&](const LayoutStrip& strip) {
    for (const Column& column : strip.columns) {
      for (world::Entity e : column.windows()) {
        if (auto window = windows.get(e)) std::get<0>(*window).set_changed();
      }
    }
  };
  for (auto [strip] : moved) mark(*strip);
  for (auto [strip] : retargeted) mark(*strip);
}

void position_layout_windows(
    world::Query<world::Entity, world::Ref<Window>, world::Ref<LayoutPosition>, world::Mut<Position>,
                 world::Mut<Bounds>, std::optional<world::Ref<ResizeMarker>>,
                 std::optional<world::Mut<RepositionMarker>>, world::Has<WaitingMarker>, world::Without<LayoutStrip>,
                 world::Changed<LayoutPosition>>
        windows,
    world::Query<world::Entity, world::Ref<LayoutStrip>, world::Ref<Position>,
                 std::optional<world::Ref<RepositionMarker>>, world::Has<Scrolling>,
                 world::Has<workspace::PreviousStripPosition>, world::Ref<world::Parent>>
        strips,
    DisplayQuery displays, world::Query<world::Ref<workspace::SnapStripMarker>> snapped,
    world::Query<world::Ref<MouseHeldMarker>> held, world::Res<config::Config> config, world::Commands commands,
    world::Local<PlaceWindowsScratch> scratch) {
  if (windows.is_empty()) return;
  DROVIK_DEBUG(kSystemsLog, "position_layout_windows");

  PlacementOptions options;
  options.sliver_width = config->sliver_width();
  options.sliver_height = config->sliver_height();
  options.padding = config->edge_padding();
  options.virtual_workspace_animations = config->virtual_workspace_animations();

  // The context of every strip that has a display parent, looked up by window through a table
  // indexed by entity index; slots of earlier passes are told apart by their pass number.
  using StripContext = PlaceWindowsScratch::Strip;
  std::vector<StripContext>& contexts = scratch->strips;
  std::vector<PlaceWindowsScratch::Slot>& slots = scratch->slots;
  const std::uint64_t pass = ++scratch->pass;
  contexts.clear();
  std::unordered_set<world::Entity> snapped_strips;
  for (auto [marker] : snapped) snapped_strips.insert(marker->strip);
  std::vector<IRect>& all_displays = scratch->displays;
  all_displays.clear();
  for (const auto& [display, dock] : displays) all_displays.push_back(display->bounds);
  for (auto [strip_entity, strip, position, target, scrolling, parked, parent] : strips) {
    const auto index = static_cast<std::uint32_t>(contexts.size());
    contexts.push_back(StripContext{target ? static_cast<IVec2>(**target) : static_cast<IVec2>(*position),
                                    parent->get(), scrolling, snapped_strips.contains(strip_entity), parked,
                                    std::nullopt, IRect{}, std::nullopt});
    for (const Column& column : strip->columns) {
      const bool stacked = std::holds_alternative<Stack>(column);
      // A window listed by two strips (which should not happen) goes with the last one.
      for (world::Entity e : column.windows()) {
        if (e.index() >= slots.size()) slots.resize(std::size_t{e.index()} + 1);
        slots[e.index()] = PlaceWindowsScratch::Slot{e, pass, index, stacked};
      }
    }
  }

  for (auto [e, window, layout_position, position, bounds, resize, marker, was_waiting] : windows) {
    if (e.index() >= slots.size()) continue;
    const PlaceWindowsScratch::Slot& slot = slots[e.index()];
    if (slot.pass != pass || slot.window != e) continue;
    StripContext& strip = contexts[slot.strip];
    if (!strip.usable) {
      strip.usable = usable_area(displays, strip.display, *config);
      if (auto found = displays.get(strip.display)) strip.bounds = std::get<0>(*found)->bounds;
      strip.parking_area = parking_area(displays, strip.display, *config);
    }
    if (!*strip.usable) continue;

    PlacementInput input;
    input.usable = **strip.usable;
    input.origin = strip.origin;
    input.scrolling = strip.scrolling;
    input.snap = strip.snap;
    input.stacked = slot.stacked;
    input.horizontal_padding = (*window)->horizontal_padding();
    input.layout_position = *layout_position;
    input.size = resize ? static_cast<IVec2>(**resize) : static_cast<IVec2>(*bounds);
    input.resizing = resize.has_value();
    input.position = *position;
    input.bounds = *bounds;
    input.parked_row = strip.parked;
    input.parking_area = strip.parking_area;
    input.display = strip.bounds;
    input.displays = all_displays;
    const std::optional<Placement> placement = place_window(input, options);
    if (!placement) continue;

    if (placement->waiting != was_waiting)
      if (auto entity = commands.get_entity(e)) {
        if (placement->waiting)
          entity->insert(WaitingMarker{});
        else
          entity->remove<WaitingMarker>();
      }
    if (placement->bounds) bounds.get_mut() = Bounds{*placement->bounds};
    // Its row moving on (a slide the press stopped being laid out where it stands, say) would take
    // it out of the hand; the release lays it out.
    bool in_hand = false;
    for (const auto& [hold] : held) in_hand = in_hand || hold->window == e;
    switch (in_hand ? Placement::Move::Stay : placement->move) {
      case Placement::Move::Stay:
        break;
      case Placement::Move::Direct:
        position.get_mut() = Position{placement->position};
        if (auto entity = commands.get_entity(e)) entity->remove<RepositionMarker>();
        break;
      case Placement::Move::Animated:
        // A window already on its way gets the new target in place: what inserting the marker
        // again does, without a command per window.
        if (marker) static_cast<IVec2&>(marker->get_mut()) = placement->position;
        else reposition_entity(commands, e, placement->position);
        break;
    }
  }
}

}  // namespace drovik::ecs::layout
