// What a new focus sets off: the size fix, the strip slide, the pointer warp and dimming.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/focus/focus.h"
#include "log/log.h"
#include "util/debug.h"

namespace drovik::ecs::focus {

namespace {

constexpr log::Target kReactionsLog{"drovik::ecs::focus"};

// The one entity that gained the marker since the system last ran.
std::optional<world::Entity> newly_focused(const NewlyFocused& focused) {
  // No match and several matches both end in nullopt, so when two windows gain the marker within
  // one interval the three reactions that call this all stay idle.
  const auto only = focused.single();
  if (!only) return std::nullopt;
  return std::get<0>(*only);
}

std::optional<float> dim_ratio(const std::optional<world::Res<SystemTheme>>& theme,
                               const std::optional<world::Res<config::Config>>& config) {
  // Without a config there is no ratio and so no dimming. A missing theme does not stop the
  // lookup: it is made with dark as false.
  if (!config) return std::nullopt;
  return (*config)->window_dim_ratio(theme && (*theme)->dark);
}

}  // namespace

// Carries out a check that VerifyWindowSize has armed: when the window gains the focus, its frame
// is read afresh and, if the size differs, written into Bounds. The position is left alone.
void fix_window_size_on_focus(
    NewlyFocused focused,
    world::Query<world::Has<VerifyWindowSize>, std::optional<world::Mut<manager::windows::Window>>,
                 std::optional<world::Mut<Bounds>>, world::Has<ResizeMarker>>
        windows,
    world::Commands commands) {
  const auto entity = newly_focused(focused);
  if (!entity) return;
  DROVIK_TRACE(kReactionsLog, "fix_window_size_on_focus");
  const auto item = windows.get(*entity);
  if (!item) return;
  const auto& [verify, window, bounds, resizing] = *item;
  if (!verify) return;
  // In full screen the frame is the space's, not a size of the window's own: taken as one, it
  // would come back into the row with the window and lay it out as wide as the display. The check
  // waits for a focus after the window has left full screen.
  if (window && (**window)->is_full_screen()) return;
  // The marker is removed before the remaining conditions are tested, so a missing component, a
  // resize in progress or a failed frame read uses up the check too.
  if (auto e = commands.get_entity(*entity)) e->remove<VerifyWindowSize>();
  if (!window || !bounds || resizing) return;
  // Only the window object's cached frame changes: nothing else of the component does.
  manager::windows::Window& os_window = window->bypass_change_detection();
  const Result<manager::IRect> frame = os_window->update_frame();
  if (!frame) return;
  const IVec2 size{frame->max.x - frame->min.x, frame->max.y - frame->min.y};
  // Returning before get_mut keeps an unchanged size from marking Bounds as changed. A frame from
  // (100, 50) to (900, 650) gives 800 by 600 for this comparison.
  if (size == static_cast<const IVec2&>(bounds->get())) return;
  DROVIK_DEBUG(kReactionsLog, "fixing window {} size!", os_window->id());
  static_cast<IVec2&>(bounds->get_mut()) = size;
}

// Asks for a strip slide around the newly focused window, unless one of the conditions below
// speaks against it. The plugin places it after layout_strip_changed and before
// reshuffle_layout_strip, so the request is made ahead of the system that reshuffles.
void autocenter_window_on_focus(NewlyFocused focused, world::Query<world::Ref<MouseHeldMarker>> held,
                                std::optional<world::Res<Initializing>> initializing,
                                std::optional<world::Res<SkipReshuffle>> skip_reshuffle,
                                world::Query<world::Entity, world::With<workspace::RestoreFocusMarker>> restoring,
                                params::ActiveDisplay active, world::Commands commands) {
  const auto entity = newly_focused(focused);
  if (!entity) return;
  DROVIK_TRACE(kReactionsLog, "autocenter_window_on_focus");
  // A slide now would pull the window out from under the mouse button that holds it.
  for (const auto& [marker] : held)
    if (marker->window == *entity) return;
  if (initializing) return;
  if (skip_reshuffle && (*skip_reshuffle)->value) return;
  if (!restoring.is_empty()) return;
  if (active.strip.layout->tabbed(*entity)) return;
  reshuffle_around(commands, *entity);
}

// Works out where the focused window will stand once its pending moves are done, clips that frame
// to the part of the display below the menu bar or notch, and warps the pointer to the centre of
// what remains. A missing window, layout, strip, parent or display ends it without a warp.
void mouse_follows_focus(NewlyFocused focused, params::Windows windows,
                         world::Query<world::Ref<Scrolling>, world::With<ActiveWorkspaceMarker>> scrolling,
                         world::Res<SkipReshuffle> skip_reshuffle, world::Res<FocusFollowsMouse> focus_follows_mouse,
                         world::Res<config::Config> config, StripsWithParent strips,
                         world::Query<world::Ref<manager::display::Display>> displays,
                         world::Query<world::Ref<workspace::RestoreFocusMarker>> restoring,
                         world::Res<manager::WindowManager> window_manager,
                         std::optional<world::ResMut<PointerWarp>> own_warp) {
  const auto entity = newly_focused(focused);
  if (!entity) return;
  DROVIK_TRACE(kReactionsLog, "mouse_follows_focus");
  const auto entry = windows.get_all(*entity);
  if (!entry) return;
  for (const auto& [scroll] : scrolling) {
    if (scroll->user_swiping) {
      DROVIK_DEBUG(kReactionsLog, "Suppressing center mouse due to a swipe");
      return;
    }
  }
  const manager::WindowId id = entry->window->id();
  DROVIK_TRACE(kReactionsLog, "window {}, skip_reshuffle {}, ffm flag {}.", id, skip_reshuffle->value,
               util::debug_string(focus_follows_mouse->window_id));
  // maintain_focus_singleton empties window_id when it handles a focus that came from the pointer,
  // and leaves skip_reshuffle as it was. The flag can therefore still hold back the warp after the
  // id is gone.
  if (!config->mouse_follows_focus() || skip_reshuffle->value || focus_follows_mouse->window_id == id) return;

  const auto layout = windows.layout(*entity);
  if (!layout) return;
  // Pending targets win over the current values: during an animation the current frame is a
  // passing one, and the pointer would land where the window no longer is.
  IVec2 origin = layout->reposition ? static_cast<IVec2>(*layout->reposition) : static_cast<IVec2>(layout->position);
  const IVec2 size = layout->resize ? static_cast<IVec2>(*layout->resize) : static_cast<IVec2>(layout->bounds);

  std::optional<StripsWithParent::Item> found;
  for (const auto& item : strips) {
    if (std::get<0>(item)->contains(*entity)) {
      found.emplace(item);
      break;
    }
  }
  if (!found) return;
  const auto& [strip, strip_position, strip_target, parent] = *found;
  if (!parent) return;
  const auto display_item = displays.get(parent->get().get());
  if (!display_item) return;
  const manager::display::Display& display = std::get<0>(*display_item).get();

  bool restores_this = false;
  for (const auto& [marker] : restoring) restores_this = restores_this || marker->window == *entity;
  if (restores_this || !config->auto_center()) {
    // Where the window stands once the strip has reached its target.
    const IVec2 base = strip_target ? static_cast<IVec2>(strip_target->get()) : static_cast<IVec2>(strip_position.get());
    // The layout position is relative to the strip: with a strip target of x = -800 and a layout
    // position of x = 1000, the window will stand at x = 200.
    origin = IVec2{base.x + layout->layout_position.x, base.y + layout->layout_position.y};
  }

  // The override replaces the menu bar height alone, and the notch still counts: a notch of 32
  // with a menu bar of 24 gives an inset of 32.
  const std::int64_t top_inset =
      std::max<std::int64_t>(display.notch_height, display.menubar_height_override.value_or(display.menubar_height));
  const std::int64_t area_min_x = display.bounds.min.x;
  const std::int64_t area_min_y = display.bounds.min.y + top_inset;
  const std::int64_t area_max_x = display.bounds.max.x;
  const std::int64_t area_max_y = display.bounds.max.y;

  std::int64_t min_x = std::max<std::int64_t>(origin.x, area_min_x);
  std::int64_t min_y = std::max<std::int64_t>(origin.y, area_min_y);
  // The sum is taken in 64 bits, since an origin near the 32-bit limit plus a size could overflow.
  const std::int64_t max_x = std::min<std::int64_t>(std::int64_t{origin.x} + size.x, area_max_x);
  const std::int64_t max_y = std::min<std::int64_t>(std::int64_t{origin.y} + size.y, area_max_y);
  // A window wholly beyond an edge would leave min above max. With x from 2000 to 2800 on a
  // display ending at 1920, min is 2000 and max 1920; lowering min to 1920 makes dx 0 instead of
  // -80, which squaring would turn into a positive extent.
  min_x = std::min(min_x, max_x);
  min_y = std::min(min_y, max_y);
  // The two extents are compared as a squared diagonal: 50 by 50 gives 5000 and is passed over, 51
  // by 50 gives 5101 and is enough.
  const std::int64_t dx = max_x - min_x;
  const std::int64_t dy = max_y - min_y;
  // Too small a part shows to aim at.
  if (dx * dx + dy * dy < 5001) return;
  // Both corners lie within the display, so the centre fits 32 bits.
  const IVec2 centre{static_cast<std::int32_t>((min_x + max_x) / 2), static_cast<std::int32_t>((min_y + max_y) / 2)};
  DROVIK_DEBUG(kReactionsLog, "centering on {} [{}, {}]", id, centre.x, centre.y);
  window_manager.get()->warp_mouse(centre);
  if (own_warp) own_warp->get_mut().point = centre;
}

// Lifts the dimming from the window that gains the marker, as the counterpart of
// dim_remove_window_trigger. The ratio's value is not used here; its presence says that dimming is
// configured.
void dim_window_trigger(world::Trigger<world::OnAdd<FocusedMarker>> trigger, params::Windows windows,
                        std::optional<world::Res<SystemTheme>> theme, std::optional<world::Res<config::Config>> config,
                        std::optional<world::Res<manager::WindowManager>> window_manager) {
  const auto entry = windows.get_all(trigger.target());
  if (!entry) return;
  const auto ratio = dim_ratio(theme, config);
  if (!ratio || !window_manager) return;
  const manager::WindowId id = entry->window->id();
  (*window_manager).get()->dim_windows(std::span<const manager::WindowId>(&id, 1), 0.0f);
}

// Dims the window that loses the marker, provided it is managed and belongs to the one active
// strip. Floating windows and windows of other rows keep the brightness they have.
void dim_remove_window_trigger(world::Trigger<world::OnRemove<FocusedMarker>> trigger, params::Windows windows,
                               world::Query<world::Ref<layout::LayoutStrip>, world::With<ActiveWorkspaceMarker>> active,
                               std::optional<world::Res<SystemTheme>> theme,
                               std::optional<world::Res<config::Config>> config,
                               std::optional<world::Res<manager::WindowManager>> window_manager) {
  const auto entry = windows.get_all(trigger.target());
  if (!entry || entry->unmanaged) return;
  const auto strip = active.single();
  if (!strip || !std::get<0>(*strip)->contains(entry->entity)) return;
  const auto ratio = dim_ratio(theme, config);
  if (!ratio || !window_manager) return;
  const manager::WindowId id = entry->window->id();
  (*window_manager).get()->dim_windows(std::span<const manager::WindowId>(&id, 1), *ratio);
}

// Brings all windows in line on the first run and after a config or theme change. Between those,
// the two triggers above adjust single windows as the focus moves.
void dim_every_window(params::Windows windows, std::optional<world::Res<SystemTheme>> theme,
                      world::Res<config::Config> config, world::Res<manager::WindowManager> window_manager,
                      world::Local<EveryWindowDimmed> dimmed) {
  const bool new_theme = theme && theme->is_changed();
  if (dimmed->started && !config.is_changed() && !new_theme) return;
  dimmed->started = true;
  const std::optional<float> ratio = config->window_dim_ratio(theme && (*theme)->dark);
  // The new ratio is stored before the early return, so the next run compares with the latest
  // setting. When the ratio goes from 0.3 to none, `before` is 0.3 and the windows are sent 0.0.
  const std::optional<float> before = std::exchange(dimmed->ratio, ratio);
  // Nothing is dimmed nor to be; or the brightness is the same, which only a new appearance
  // gives again.
  if ((!ratio && !before) || (ratio == before && !new_theme)) return;
  const std::optional<params::WindowItem> focused = windows.focused();
  std::vector<manager::WindowId> ids;
  for (const world::Entity entity : windows.iter()) {
    // The focused window is left out only while there is a ratio to apply. When dimming has been
    // switched off it is listed with the rest, and all of them go back to 0.
    if (ratio && focused && focused->entity == entity) continue;
    if (const auto window = windows.get_all(entity)) ids.push_back(window->window->id());
  }
  DROVIK_DEBUG(kReactionsLog, "dimming {} window(s) to {}", ids.size(), ratio.value_or(0.0f));
  (*window_manager)->dim_windows(ids, ratio.value_or(0.0f));
}

}  // namespace drovik::ecs::focus
