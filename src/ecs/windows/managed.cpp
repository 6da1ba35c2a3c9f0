/*
 * Moves windows out of the strips and back as their Unmanaged component comes and goes. OS reports
 * of minimising, hiding and their reversal only insert or remove that component; the observers of
 * its addition and removal then do the layout work. Floating windows are taken out and given a
 * frame, minimised and hidden ones pass on the focus and leave a PreviousManagedStrip record, and
 * returning ones use that record to find their row and column. The record has to be written, and
 * the focus given away, before the window is removed from its strip.
 */
#include "ecs/windows/managed.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/window_properties.h"
#include "ecs/workspace/markers.h"
#include "log/log.h"
#include "util/numbers.h"

namespace drovik::ecs::triggers {

namespace {

constexpr log::Target kManagedLog{"drovik::ecs::triggers"};

// Builds a rectangle from an origin and a size and orders its corners, so a negative size still
// gives min not above max: x 100 with width -30 spans 70 to 100.
manager::IRect normalised(IVec2 origin, IVec2 size) {
  const std::int32_t x1 = manager::wrapping_add(origin.x, size.x);
  const std::int32_t y1 = manager::wrapping_add(origin.y, size.y);
  return {{std::min(origin.x, x1), std::min(origin.y, y1)}, {std::max(origin.x, x1), std::max(origin.y, y1)}};
}

// Brings a 64-bit result back to 32 bits by stopping at the nearest limit instead of wrapping
// round.
std::int32_t narrow(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The horizontal extent a window will have once its pending move and resize are done.
std::pair<std::int64_t, std::int64_t> horizontal_extent(const params::WindowLayout& layout) {
  // A pending move replaces the left edge and a pending resize the width, each without needing the
  // other. A window at 0, 800 wide, with a move to 400 and a resize to 600 gives 400 to 1000.
  const manager::IRect frame = normalised(layout.position, layout.bounds);
  std::int64_t x0 = frame.min.x;
  std::int64_t x1 = frame.max.x;
  if (layout.reposition) {
    x0 = layout.reposition->x;
    x1 = x0 + layout.bounds.x;
  }
  if (layout.resize) x1 = x0 + layout.resize->x;
  return {x0, x1};
}

// The window to focus in the row next to the window's own, in a stack shown as tabs.
std::optional<world::Entity> neighbouring_tab_row(world::Entity window, const layout::LayoutStrip& strip) {
  const Result<std::size_t> index = strip.index_of(window);
  if (!index) return std::nullopt;
  const Result<layout::Column> column = strip.get(*index);
  if (!column) return std::nullopt;
  const auto* stack = std::get_if<layout::Stack>(&*column);
  if (!stack) return std::nullopt;
  const auto row = std::find_if(stack->rows.begin(), stack->rows.end(),
                                [&](const layout::StackItem& item) { return item.contains(window); });
  if (row == stack->rows.end()) return std::nullopt;
  const auto r = static_cast<std::size_t>(row - stack->rows.begin());
  // The row below is preferred and the row above is taken only from the last row. With rows A, B,
  // C, leaving B gives C and leaving C gives B; a single row gives none.
  if (r + 1 < stack->rows.size()) return stack->rows[r + 1].first();
  if (r > 0) return stack->rows[r - 1].first();
  return std::nullopt;
}

// Whether the window stays in the layout: managed, and not already minimised by the OS. Windows
// minimised together are reported one by one, so while the first report is handled the others
// still sit in the strip; focusing one of them would hand the focus to a window on its way out.
bool stays(const params::Windows& windows, world::Entity window) {
  const std::optional<params::WindowEntry> entry = windows.get_all(window);
  return entry && !entry->unmanaged && !entry->window->is_minimized();
}

void focus_target(world::Entity target, const params::Windows& windows,
                  world::ResMut<FocusFollowsMouse>& focus_follows_mouse, world::Commands& commands) {
  // The remembered window id is cleared before the focus moves, so it does not go on naming a
  // window from before this change.
  focus_follows_mouse.get_mut().window_id = std::nullopt;
  // Focusing the focused window again sets nothing in motion, while the columns close up behind
  // the one that left and may push it out of view.
  const std::optional<params::WindowItem> focused = windows.focused();
  if (focused && focused->entity == target) ensure_visible(commands, target);
  focus_entity(commands, target, true);
}

// Whether the focus goes with the leaving window: it has the focus, or a window of its application
// has it and the application is being hidden. The daemon's focus decides: by the time the report
// comes in, the OS has moved its own focus off a minimised window already.
bool leaves_with_focus(const params::Windows& windows, const params::WindowEntry& leaving) {
  const std::optional<params::WindowItem> focused = windows.focused();
  if (!focused) return false;
  if (focused->entity == leaving.entity) return true;
  // Minimising one window leaves its siblings in place, so the focus of a sibling is disturbed
  // only when the whole application is hidden.
  if (leaving.unmanaged != Unmanaged::Hidden) return false;
  const std::optional<params::WindowEntry> owner = windows.get_all(focused->entity);
  return owner && owner->parent == leaving.parent;
}

}  // namespace

// Looks for a successor in the tab stack first, then among the columns by distance from the middle
// of the given range. The strip must still contain the leaving window for the tab search to find
// its row. When no candidate stays in the layout, the focus is left as it is.
void give_away_focus(world::Entity window, const params::Windows& windows, const layout::LayoutStrip& strip,
                     std::int32_t left_x, std::int32_t right_x, world::ResMut<FocusFollowsMouse>& focus_follows_mouse,
                     world::Commands& commands) {
  if (strip.tabbed_stacks.contains(window)) {
    const std::optional<world::Entity> target = neighbouring_tab_row(window, strip);
    if (target && stays(windows, *target)) {
      focus_target(*target, windows, focus_follows_mouse, commands);
      return;
    }
  }
  // A window the strip reports as tabbed stops here even when no neighbouring row could take the
  // focus; the search by distance is for the others.
  if (strip.tabbed(window)) return;

  // Nearest the middle first, the left one on a tie; columns without a layout last, in order.
  const std::int64_t centre = (static_cast<std::int64_t>(left_x) + right_x) / 2;
  // With a range of 0 to 1920 the centre is 960. A column from 0 to 600 has its middle at 300 and
  // distance 660, one from 700 to 1300 has its middle at 1000 and distance 40, so the second is
  // tried first.
  std::vector<std::pair<std::int64_t, world::Entity>> by_distance;
  std::vector<world::Entity> unplaced;
  for (const world::Entity column : strip.all_columns()) {
    if (column == window) continue;
    const std::optional<params::WindowLayout> layout = windows.layout(column);
    if (!layout) {
      unplaced.push_back(column);
      continue;
    }
    const auto [x0, x1] = horizontal_extent(*layout);
    by_distance.emplace_back(std::abs((x0 + x1) / 2 - centre), column);
  }
  // The sort must be stable: it is what keeps columns of equal distance in strip order.
  std::stable_sort(by_distance.begin(), by_distance.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [distance, column] : by_distance) {
    if (!stays(windows, column)) continue;
    focus_target(column, windows, focus_follows_mouse, commands);
    return;
  }
  for (const world::Entity column : unplaced) {
    if (!stays(windows, column)) continue;
    focus_target(column, windows, focus_follows_mouse, commands);
    return;
  }
}

// Tries eight shifts of 32 pixels, diagonals first, and returns the first that lies wholly inside
// the bounds. A frame of 800 by 600 at the origin of a 1440 by 900 area moves to (32, 32); in the
// bottom right corner the fourth shift, up and left, is the first to fit. A frame for which no
// shift fits comes back unchanged.
manager::IRect offset_frame_within_bounds(const manager::IRect& frame, const manager::IRect& bounds) {
  static constexpr std::array<IVec2, 8> kOffsets{{{32, 32}, {32, -32}, {-32, 32}, {-32, -32}, {32, 0}, {-32, 0},
                                                  {0, 32}, {0, -32}}};
  for (const IVec2 offset : kOffsets) {
    const manager::IRect shifted =
        normalised({narrow(std::int64_t{frame.min.x} + offset.x), narrow(std::int64_t{frame.min.y} + offset.y)},
                   frame.size());
    if (shifted.min.x >= bounds.min.x && shifted.min.y >= bounds.min.y && shifted.max.x <= bounds.max.x &&
        shifted.max.y <= bounds.max.y)
      return shifted;
  }
  return frame;
}

void dispatch_application_messages(world::MessageReader<events::Event> events,
                                   world::Query<world::Entity, world::Ref<manager::app::Application>,
                                                std::optional<world::Ref<world::Children>>>
                                       applications,
                                   params::Windows windows, world::Commands commands) {
  // The children of the first application (query order) with that pid.
  const auto children_of = [&](manager::Pid pid) -> std::optional<std::vector<world::Entity>> {
    // No application and an application without children are kept apart: the first gives none and
    // a warning at the caller, the second an empty list and nothing to do.
    for (const auto& [entity, application, children] : applications) {
      if (application.get()->pid() != pid) continue;
      std::vector<world::Entity> out;
      if (children) out.assign(children->get().get().begin(), children->get().get().end());
      return out;
    }
    return std::nullopt;
  };

  for (const events::Event& event : events) {
    if (const auto* minimized = event.get_if<events::Event::WindowMinimized>()) {
      if (const auto found = windows.find_parent(minimized->window_id))
        if (auto e = commands.get_entity(found->entity)) e->insert(Unmanaged::Minimized);
    } else if (const auto* restored = event.get_if<events::Event::WindowDeminimized>()) {
      const auto found = windows.find_parent(restored->window_id);
      // Only the state this pair of events set is lifted, so a window that is floating or hidden
      // by then stays unmanaged.
      if (found && found->unmanaged == Unmanaged::Minimized)
        if (auto e = commands.get_entity(found->entity)) e->remove<Unmanaged>();
    } else if (const auto* hidden = event.get_if<events::Event::ApplicationHidden>()) {
      const auto children = children_of(hidden->pid);
      if (!children) {
        DROVIK_WARN(kManagedLog, "Unable to find with pid {}", hidden->pid);
        continue;
      }
      for (const world::Entity child : *children) {
        const auto window = windows.get_all(child);
        // A window already floating or minimised keeps that state. It is then not marked Hidden,
        // and showing the application again does not bring it back into the layout.
        if (window && !window->unmanaged)
          if (auto e = commands.get_entity(child)) e->insert(Unmanaged::Hidden);
      }
    } else if (const auto* visible = event.get_if<events::Event::ApplicationVisible>()) {
      const auto children = children_of(visible->pid);
      if (!children) {
        DROVIK_WARN(kManagedLog, "Unable to find application with pid {}", visible->pid);
        continue;
      }
      // Last hidden, first back: each window then finds the columns it left beside it.
      for (auto child = children->rbegin(); child != children->rend(); ++child) {
        const auto window = windows.get_all(*child);
        if (window && window->unmanaged == Unmanaged::Hidden)
          if (auto e = commands.get_entity(*child)) e->remove<Unmanaged>();
      }
    }
  }
}

// Handles the floating case only. The removal from the strips comes first, so the window leaves
// the layout even when a later step returns early for want of a single active display, a layout or
// an application.
void window_unmanaged_trigger(world::Trigger<world::OnAdd<Unmanaged>> trigger,
                              world::Query<world::Ref<manager::app::Application>> applications,
                              LifecycleStrips strips, ActiveDisplays displays,
                              std::optional<world::Res<Initializing>> initializing, params::WindowCtx ctx,
                              world::Commands commands) {
  const world::Entity entity = trigger.target();
  const std::optional<params::WindowEntry> window = ctx.windows.get_all(entity);
  if (!window || window->unmanaged != Unmanaged::Floating) return;
  DROVIK_DEBUG(kManagedLog, "Entity {} is floating.", entity);

  bool on_hidden_row = false;
  for (const auto& [strip_entity, strip, active] : strips) {
    if (!strip->contains(entity)) continue;
    // Noted before the removal, since afterwards no strip would tell which row the window came
    // from.
    if (!active) on_hidden_row = true;
    strip.get_mut().remove(entity);
  }

  std::optional<decltype(displays)::Item> display;
  std::size_t display_count = 0;
  // Walks through all matches to learn whether there is exactly one; the first is kept, and with
  // none or several no frame is chosen.
  for (const auto& item : displays) {
    if (display_count++ == 0) display.emplace(item);
  }
  if (display_count != 1) return;
  const auto& [os_display, dock] = *display;
  const manager::IRect usable =
      layout::actual_display_bounds(*os_display, dock ? std::optional(**dock) : std::nullopt, *ctx.config);
  const std::optional<params::WindowLayout> layout = ctx.windows.layout(entity);
  if (!layout) return;
  const manager::IRect frame = normalised(layout->position, layout->bounds);
  const auto application = applications.get(window->parent);
  if (!application) return;
  const WindowProperties properties(*std::get<0>(*application).get(), *window->window, *ctx.config);

  // This check comes before the grid, so even a rule's grid does not move a window whose row is
  // not the active one.
  if (on_hidden_row) {
    DROVIK_DEBUG(kManagedLog, "Entity {} is floating on a hidden virtual row, keeping its frame.", entity);
    return;
  }
  const std::int64_t usable_w = usable.width();
  const std::int64_t usable_h = usable.height();
  // Ratios are scaled by the usable size and then shifted by its origin. With a usable area 1600
  // wide starting at x 100, an x ratio of 0.25 gives 400 + 100 = 500 and a width ratio of 0.5
  // gives 800. The grid applies during start-up as well, because it is tested before the start-up
  // check.
  if (const std::optional<GridRatios> grid = properties.grid_ratios()) {
    reposition_entity(commands, entity,
                      {narrow(util::saturating_round<std::int32_t>(grid->x * static_cast<double>(usable_w)) +
                              std::int64_t{usable.min.x}),
                       narrow(util::saturating_round<std::int32_t>(grid->y * static_cast<double>(usable_h)) +
                              std::int64_t{usable.min.y})});
    resize_entity(commands, entity,
                  {util::saturating_round<std::int32_t>(grid->width * static_cast<double>(usable_w)),
                   util::saturating_round<std::int32_t>(grid->height * static_cast<double>(usable_h))});
    return;
  }
  if (initializing) return;
  // A window floating by rule keeps the frame it has. The fitting below is for windows made
  // floating in another way.
  if (properties.floating() == true) return;

  // Each side is limited to four fifths of the usable area on its own: in 1500 by 1000, a window
  // of 1400 by 700 becomes 1200 by 700.
  const IVec2 size{narrow(std::min<std::int64_t>(frame.width(), 4 * usable_w / 5)),
                   narrow(std::min<std::int64_t>(frame.height(), 4 * usable_h / 5))};
  // The far edge is pulled in first and the near edge applied last, so the near edge wins. In a
  // usable range of 0 to 1500, a 1200 wide window at x 500 moves to 300, and one at -50 moves to
  // 0.
  const IVec2 origin{
      narrow(std::max<std::int64_t>(std::min<std::int64_t>(frame.min.x, std::int64_t{usable.max.x} - size.x),
                                    usable.min.x)),
      narrow(std::max<std::int64_t>(std::min<std::int64_t>(frame.min.y, std::int64_t{usable.max.y} - size.y),
                                    usable.min.y))};
  // The shift starts from the fitted frame, not the original one, and the two comparisons that
  // follow send only the parts that differ from the present frame.
  const manager::IRect fitted = offset_frame_within_bounds(normalised(origin, size), usable);
  if (fitted.size() != frame.size()) resize_entity(commands, entity, fitted.size());
  if (fitted.min != frame.min) reposition_entity(commands, entity, fitted.min);
}

// Handles minimised and hidden windows, leaving floating ones to the trigger above. For each strip
// the focus is settled first, then the place is recorded, then the window is removed.
void window_minimized_trigger(world::Trigger<world::OnAdd<Unmanaged>> trigger, params::Windows windows,
                              LifecycleStrips strips,
                              world::Single<world::Ref<manager::display::Display>, world::With<ActiveDisplayMarker>>
                                  display,
                              params::GlobalState global, world::Commands commands) {
  const world::Entity entity = trigger.target();
  const std::optional<params::WindowEntry> window = windows.get_all(entity);
  if (!window || window->unmanaged == Unmanaged::Floating) return;
  DROVIK_DEBUG(kManagedLog, "Entity {} is minimized or hidden.", entity);
  const manager::IRect& bounds = std::get<0>(*display)->bounds;
  // Decided once before the loop, together with the focused window, so every strip is handled by
  // the same answer.
  const bool with_focus = leaves_with_focus(windows, *window);
  const std::optional<params::WindowItem> focused = windows.focused();
  for (const auto& [strip_entity, strip, active] : strips) {
    if (active && with_focus) {
      // A hidden application's other windows go with this one: focusing one of them would show the
      // application again while its windows stay out of the strip.
      layout::LayoutStrip staying = *strip;
      if (window->unmanaged == Unmanaged::Hidden) {
        for (const world::Entity other : strip->all_windows()) {
          const std::optional<params::WindowEntry> sibling = windows.get_all(other);
          if (other != entity && sibling && sibling->parent == window->parent) staying.remove(other);
        }
      }
      give_away_focus(entity, windows, staying, bounds.min.x, bounds.max.x, global.focus_follows_mouse_id, commands);
    }
    if (!strip->contains(entity)) continue;
    // The columns close up behind the window that leaves and may push the focused one out of view.
    if (!with_focus && focused && strip->contains(focused->entity)) ensure_visible(commands, focused->entity);
    if (auto e = commands.get_entity(entity)) {
      // The column must be read while the window is still in the strip. If it cannot be found, the
      // column count is stored, which means the end of the strip on return.
      const Result<std::size_t> index = strip->index_of(entity);
      e->insert(PreviousManagedStrip{strip->id, index ? *index : strip->columns.size(), strip->virtual_index});
    }
    strip.get_mut().remove(entity);
  }
}

// Puts a window back as a column of its own. The row is looked for in the record, then in the
// space the OS lists, then in the active strip; the column comes from a rule's index, then the
// record, then the window's position on screen. A row that is not active gets the window without
// any repositioning.
void window_managed_trigger(world::Trigger<world::OnRemove<Unmanaged>> trigger, SingleActiveDisplay display,
                            world::Query<world::Ref<manager::app::Application>> applications, PlacedStrips strips,
                            world::Query<world::Ref<PreviousManagedStrip>> previous,
                            std::optional<world::Res<Initializing>> initializing,
                            std::optional<world::Res<manager::WindowManager>> window_manager, params::WindowCtx ctx,
                            world::Commands commands) {
  if (initializing) return;
  const world::Entity entity = trigger.target();
  const std::optional<params::WindowEntry> window = ctx.windows.get_all(entity);
  // A window despawned after its destruction no longer answers: nothing to put back.
  if (window && !window->window->is_alive()) return;
  DROVIK_DEBUG(kManagedLog, "Entity {} is managed again.", entity);
  const auto& [os_display, dock] = *display;
  const manager::IRect usable =
      layout::actual_display_bounds(*os_display, dock ? std::optional(**dock) : std::nullopt, *ctx.config);

  // Copied out, because the component itself is removed further down.
  std::optional<PreviousManagedStrip> recorded;
  if (const auto item = previous.get(entity)) recorded = *std::get<0>(*item);
  std::optional<std::size_t> position;
  if (recorded) position = recorded->column;

  if (window) {
    if (const auto application = applications.get(window->parent)) {
      const WindowProperties properties(*std::get<0>(*application).get(), *window->window, *ctx.config);
      if (const auto width = properties.width()) {
        if (const auto* ratio = std::get_if<config::InitialWindowWidth::Ratio>(&width->value)) {
          const config::EdgePadding padding = ctx.config->edge_padding();
          // The ratio counts against the width left between the edge paddings: 1500 usable pixels
          // with 10 on each side leave 1480, so 0.5 gives 740. The height is the full usable
          // height.
          const double room = static_cast<double>(std::int64_t{usable.width()} - padding.left - padding.right);
          resize_entity(commands, entity,
                        {util::saturating_round<std::int32_t>(ratio->value * room), usable.height()});
        }
      }
      // A rule's index replaces the recorded column, so it is read after it.
      if (const auto index = properties.index()) position = static_cast<std::size_t>(*index);
    }
  }

  // Taken out of every strip first, so the insertion below cannot leave the window in two places.
  // This also has to precede the column search, which would otherwise meet the window itself.
  for (const auto& [strip_entity, strip, strip_position, active, on_display, selected] : strips)
    if (strip->contains(entity)) strip.get_mut().remove(entity);

  // The space the OS lists the window on now: its own may have gone while it was away.
  std::optional<std::uint64_t> listed;
  if (window && window_manager) listed = manager::listed_space(***window_manager, window->window->id());
  std::optional<decltype(strips)::Item> target;
  // The recorded row counts only while the OS still lists the window on that space, or gives no
  // answer. A window recorded on space 3 and now listed on 5 goes to a row of 5.
  if (recorded && (!listed || *listed == recorded->space_id)) {
    for (const auto& item : strips) {
      const auto& strip = std::get<1>(item);
      if (strip->id == recorded->space_id && strip->virtual_index == recorded->virtual_index) {
        target.emplace(item);
        break;
      }
    }
  }
  // A row without a display is given up here so that the two fallbacks below get their turn.
  if (target && !std::get<4>(*target)) {
    DROVIK_DEBUG(kManagedLog, "The row of entity {} has no display.", entity);
    target.reset();
  }
  if (!target && listed) {
    // The listed space's selected row, else its lowest.
    workspace::SelectedElseLowest<decltype(strips)::Item> shown;
    for (const auto& item : strips) {
      const auto& [strip_entity, strip, strip_position, active, on_display, selected] = item;
      if (strip->id == *listed && on_display) shown.offer(selected, strip->virtual_index, item);
    }
    if (shown.row) target.emplace(*shown.row);
  }
  // Last resort: the first active strip. If there is none either, the window is put in no strip.
  if (!target) {
    for (const auto& item : strips) {
      if (std::get<3>(item)) {
        target.emplace(item);
        break;
      }
    }
  }

  const auto centre_of = [&](world::Entity e) -> std::optional<std::int64_t> {
    const std::optional<params::WindowLayout> layout = ctx.windows.layout(e);
    if (!layout) return std::nullopt;
    // Doubling the position before halving the sum keeps the width's odd pixel in the calculation
    // until the end, and 64 bits leave room for it: position 100 and width 301 give 501 / 2 = 250.
    return (2 * std::int64_t{layout->position.x} + layout->bounds.x) / 2;
  };

  if (target) {
    layout::LayoutStrip& strip = std::get<1>(*target).get_mut();
    std::size_t at = strip.columns.size();
    if (position) {
      // The strip may have become shorter meanwhile, or the rule may name a column beyond it:
      // position 9 in a strip of 3 columns becomes 3, the end.
      at = std::min(*position, strip.columns.size());
    } else if (const std::optional<std::int64_t> centre = centre_of(entity)) {
      // The window goes before the first column whose centre lies to its right. With centres 300,
      // 900 and 1500, a window centred at 1000 is inserted at 2. Columns without a top window or a
      // layout are passed over, and when none lies further right the end is kept.
      for (std::size_t i = 0; i < strip.columns.size(); ++i) {
        const std::optional<world::Entity> top = strip.columns[i].top();
        if (!top) continue;
        const std::optional<std::int64_t> other = centre_of(*top);
        if (other && *other > *centre) {
          at = i;
          break;
        }
      }
    }
    strip.columns.insert(strip.columns.begin() + static_cast<std::ptrdiff_t>(at), layout::Column(layout::Single{entity}));
  }

  // The record serves one return only. It is dropped even when no row was found, so it cannot
  // steer a later one.
  if (auto e = commands.get_entity(entity)) e->remove<PreviousManagedStrip>();
  // The window is laid out at once when its row is the active one, and also when no row took it.
  if (!target || std::get<3>(*target)) {
    if (const std::optional<params::WindowLayout> layout = ctx.windows.layout(entity)) {
      reposition_entity(commands, entity, layout->position);
      if (auto e = commands.get_entity(entity)) e->insert(VerifyWindowPosition{3});
      reshuffle_around(commands, entity);
      // The column put back pushes the ones right of it along: the focused window, when it is one
      // of them, must stay in view (it takes precedence over the returning window).
      const std::optional<params::WindowItem> focused = ctx.windows.focused();
      if (focused && focused->entity != entity && target && std::get<1>(*target)->contains(focused->entity))
        ensure_visible(commands, focused->entity);
    }
  } else {
    // For a row that is not active, its position is only marked as changed, with the same value;
    // neither the window nor its neighbours are moved here.
    std::get<2>(*target).set_changed();
  }
}

}  // namespace drovik::ecs::triggers
