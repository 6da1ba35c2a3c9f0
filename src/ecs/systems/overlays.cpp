/*
 * Decides on each update what the overlay windows should show and hands the result to two
 * main-thread managers. overlays_dirty gates update_overlays, which walks through the reasons to
 * hide or remove the overlays before it works out the focused rectangle and border.
 * update_flash_messages is not gated, because its opacity follows a running timer; it reduces the
 * pending messages to one and draws that. Both do nothing until insert_overlay_managers has put
 * the managers into the world.
 */
#include "ecs/systems/overlays.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ecs/sets.h"
#include "ecs/window_properties.h"
#include "ecs/workspace/systems.h"
#include "platform/version.h"

namespace drovik::ecs::systems {

namespace {

template <class Q>
bool any(const Q& query) {
  return !query.is_empty();
}

overlay::Rgb rgb(const config::Color& c) { return {c.red, c.green, c.blue}; }

// An empty strip has no first column and counts as not full screen.
bool first_column_full_screen(const layout::LayoutStrip& strip) {
  return !strip.columns.empty() && std::holds_alternative<layout::Fullscren>(strip.columns.front());
}

// The part below a second is divided by 1e9, so Duration has to tick in nanoseconds: 1.5 s gives 1
// whole second plus 500000000 / 1e9.
double seconds(world::Duration d) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(whole.count()) + static_cast<double>((d - whole).count()) / 1e9;
}

}  // namespace

// A frame from (0, 25) to (800, 625) with paddings 10 and 5 gives origin (10, 30) and size 780 x
// 590. With a horizontal padding of 500 the width would be -200 and becomes 0, while the origin
// still moves in by 500.
macos::cg::Rect focus_rectangle(const manager::IRect& frame, std::int32_t horizontal_padding,
                                std::int32_t vertical_padding) {
  // 64-bit, so paddings wider than the frame or extreme frames neither overflow nor invert.
  const std::int64_t hp = horizontal_padding;
  const std::int64_t vp = vertical_padding;
  const std::int64_t width = std::max<std::int64_t>(std::int64_t{frame.max.x} - frame.min.x - 2 * hp, 0);
  const std::int64_t height = std::max<std::int64_t>(std::int64_t{frame.max.y} - frame.min.y - 2 * vp, 0);
  return {{static_cast<double>(frame.min.x + hp), static_cast<double>(frame.min.y + vp)},
          {static_cast<double>(width), static_cast<double>(height)}};
}

bool overlays_dirty(
    std::optional<world::Res<config::Config>> config, std::optional<world::Res<SystemTheme>> theme,
    std::optional<world::Res<MissionControlActive>> mission_control,
    world::RemovedComponents<Scrolling> scrolling_removed,
    world::Query<world::Entity, world::Changed<layout::LayoutStrip>, world::With<ActiveWorkspaceMarker>> strip_changed,
    world::Query<world::Entity, world::Added<Scrolling>, world::With<ActiveWorkspaceMarker>> strip_scrolls,
    world::Query<world::Entity, world::Added<FocusedMarker>> focus_gained,
    world::Query<world::Entity, world::Added<ActiveWorkspaceMarker>> row_switch,
    world::Query<world::Entity, world::Changed<Position>, world::With<FocusedMarker>> focused_moved,
    world::Query<world::Entity, world::Changed<Bounds>, world::With<FocusedMarker>> focused_resized) {
  // Read and cleared ahead of the early returns; otherwise a removal seen while the overlays are
  // off would still be unread on a later run.
  const bool scroll_ended = scrolling_removed.unread() > 0;
  scrolling_removed.clear();
  if (!config) return false;
  // Comes before the check that an effect is on, so that a change switching both off still lets
  // update_overlays run and reach remove_all.
  if (config->is_changed()) return true;
  if (!(*config)->dim_color_configured() && !(*config)->border_active_window()) return false;
  return (theme && theme->is_changed()) || (mission_control && mission_control->is_changed()) || scroll_ended ||
         any(strip_changed) || any(strip_scrolls) || any(focus_gained) || any(row_switch) || any(focused_moved) ||
         any(focused_resized);
}

void update_overlays(
    world::Query<world::Ref<layout::LayoutStrip>, world::Has<Scrolling>, world::With<ActiveWorkspaceMarker>> active,
    params::Windows windows, world::Query<world::Ref<manager::app::Application>> applications,
    std::optional<world::MainResMut<overlay::OverlayManager>> manager, world::Res<MissionControlActive> mission_control,
    world::Res<config::Config> config, std::optional<world::Res<SystemTheme>> theme,
    world::Local<OverlayWindowConfigCache> cache, world::Res<manager::WindowManager> window_manager) {
  if (!manager) return;
  overlay::OverlayManager& overlays = manager->bypass_change_detection();
  const float dim_opacity = config->dim_inactive_opacity();
  const bool border_enabled = config->border_active_window();

  // The first active strip decides. The pointer refers to the component in the world and is used
  // only within this run.
  const layout::LayoutStrip* strip = nullptr;
  bool scrolling = false;
  for (const auto& [s, has_scrolling] : active) {
    strip = &s.get();
    scrolling = has_scrolling;
    break;
  }
  // Without an active strip the overlays are left as they were.
  if (strip == nullptr) return;
  // While the strip scrolls, the focused frame is still moving, so the overlays are hidden; the
  // removal of Scrolling makes overlays_dirty true and brings them back.
  if (scrolling || mission_control->value || first_column_full_screen(*strip)) {
    overlays.hide_all();
    return;
  }
  if (dim_opacity == 0.0F && !border_enabled) {
    overlays.remove_all();
    return;
  }
  const std::optional<params::WindowItem> focused = windows.focused();
  // With no focused window the last overlays stay up, rather than being hidden.
  if (!focused) return;
  const manager::windows::WindowApi& window = *focused->window;
  if (window.is_full_screen()) {
    overlays.hide_all();
    return;
  }
  // A focused window outside the strip, such as a floating one, still gets overlays if it is on
  // the strip's workspace. A failed workspace query is treated like a window that is elsewhere.
  if (!strip->contains(focused->entity)) {
    const auto on_space = (*window_manager)->windows_in_workspace(strip->id);
    if (!on_space || std::ranges::find(*on_space, window.id()) == on_space->end()) {
      overlays.hide_all();
      return;
    }
  }
  const macos::cg::Rect focus = focus_rectangle(window.frame(), window.horizontal_padding(), window.vertical_padding());

  std::optional<overlay::OverlayBorder> border;
  if (border_enabled) {
    OverlayWindowConfigCache& c = *cache;
    // Building WindowProperties needs the application and the rules, so the radii are looked up
    // again only for another window, a changed configuration or an emptied cache. If the parent or
    // application is missing, the run ends with both the cache and the overlays unchanged.
    if (!c.valid || c.window_id != window.id() || config.is_changed()) {
      const std::optional<params::WindowEntry> entry = windows.find_parent(window.id());
      if (!entry) return;
      const auto application = applications.get(entry->parent);
      if (!application) return;
      const WindowProperties properties(*std::get<0>(*application).get(), window, *config);
      c = OverlayWindowConfigCache{true, window.id(), properties.border_radius(), window.border_radius()};
    }
    const double radius = config::border_corner_radius(
        c.rule_radius, config->border_radius(platform::macos_major_version()), c.window_radius);
    // A missing theme resource counts as light.
    const bool dark = theme && (*theme)->dark;
    border = overlay::OverlayBorder{rgb(config->border_color(dark)), config->border_opacity(), config->border_width(),
                                    radius};
  } else {
    // The rules may change while the border is off, so radii from before must not be reused when
    // it comes back.
    cache->valid = false;
  }
  // An empty border means dimming alone; the opacity may equally be 0 here when just the border is
  // on.
  overlays.update(rgb(config->dim_inactive_color()), focus, border, dim_opacity);
}

void update_flash_messages(
    world::Query<world::Entity, world::Ref<FlashMessage>, world::Ref<Timeout>> messages,
    world::Query<world::Ref<manager::display::Display>, world::With<ActiveDisplayMarker>> active_display,
    std::optional<world::MainResMut<overlay::FlashMessageManager>> manager, world::Commands commands) {
  if (!manager) return;
  const manager::display::Display* display = nullptr;
  std::size_t displays = 0;
  for (const auto& [d] : active_display) {
    display = &d.get();
    ++displays;
  }
  // Needs exactly one active display to place the box; with none or several, messages and flash
  // window are left untouched.
  if (displays != 1) return;

  std::vector<world::Entity> despawn;
  std::optional<world::Entity> kept;
  const FlashMessage* kept_message = nullptr;
  const world::Timer* kept_timer = nullptr;
  world::Duration kept_left{};
  // Keeps the message with the most time left in one pass. With 1.2 s, 0.8 s and 2.0 s left, the
  // second is dropped against the first, then the third replaces the first. On a tie the one met
  // earlier stays. The kept entity is never in the despawn list, so the pointers to its message
  // and timer stay usable below.
  for (const auto& [entity, message, timeout] : messages) {
    const world::Timer& timer = timeout.get().timer;
    if (timer.finished()) {
      despawn.push_back(entity);
      continue;
    }
    const world::Duration left = timer.duration() - timer.elapsed();
    if (kept && left <= kept_left) {
      despawn.push_back(entity);
      continue;
    }
    if (kept) despawn.push_back(*kept);
    kept = entity;
    kept_message = &message.get();
    kept_timer = &timer;
    kept_left = left;
  }
  // get_entity guards against an entity that is already gone.
  for (world::Entity e : despawn)
    if (auto entity = commands.get_entity(e)) entity->despawn();

  overlay::FlashMessageManager& flash = manager->bypass_change_detection();
  if (!kept) {
    flash.hide();
    return;
  }
  const double duration = seconds(kept_timer->duration());
  // Fades in a straight line: 0.5 s into a 2 s timer gives 0.75. A zero duration gives 0 instead
  // of a division by zero.
  const float alpha =
      duration > 0 ? 1.0F - static_cast<float>(seconds(kept_timer->elapsed()) / duration) : 0.0F;
  const macos::cg::Size size = overlay::flash_box_size(kept_message->text);
  // A configured height override wins over the measured menu bar. The box then clears the taller
  // of notch and menu bar: with 32 and 24 it starts from 32.
  const std::int32_t menu_bar = display->menubar_height_override.value_or(display->menubar_height);
  const macos::cg::Rect frame =
      overlay::flash_box_frame(size, display->bounds.min.y, display->bounds.max.x,
                               std::max(display->notch_height, menu_bar), overlay::primary_screen_height());
  flash.show(frame, kept_message->text, alpha);
}

void register_overlay_systems(world::App& app) {
  // The chain runs the overlays before the flash message. Only update_overlays carries the dirty
  // condition; a condition on the flash would freeze its fade.
  app.add_systems(world::Schedule::PostUpdate,
                  world::systems(world::SystemConfigs(update_overlays).run_if(world::Condition(overlays_dirty)),
                                 world::SystemConfigs(update_flash_messages)
                                     .after(workspace::flash_workspace_on_activation))
                      .chain()
                      .in_set(PostUpdateSet::Ui));
}

// Has to run before the first overlay or flash can appear, as both systems return early while
// their manager is absent.
void insert_overlay_managers(world::World& world) {
  world.insert_main_thread_resource(overlay::OverlayManager{});
  world.insert_main_thread_resource(overlay::FlashMessageManager{});
}

}  // namespace drovik::ecs::systems
