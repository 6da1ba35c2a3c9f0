// The focus plugin, focus and raise requests, and the observers that keep the focus singular.

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "ecs/focus/focus.h"
#include "ecs/layout/display_bounds.h"
#include "ecs/layout/systems.h"
#include "ecs/sets.h"
#include "events/event.h"
#include "log/log.h"

namespace drovik::ecs::focus {

namespace {
constexpr log::Target kRequestsLog{"drovik::ecs::focus"};
}  // namespace

// Registers the systems and observers that share the focus markers. Update handles rejected
// focuses, the size fix and the strip slide; PostUpdate follows with the pointer, dimming, paging
// and the clearing of markers, so these see what Update has decided.
void FocusEventsPlugin::build(world::App& app) {
  using world::Schedule;
  using world::SystemConfigs;
  // A history that is already in the world is kept rather than replaced by an empty one.
  app.world().insert_resource_if_absent(FocusHistory{});
  app.add_message<PageHapticRequest>();

  app.add_systems(Schedule::Update, SystemConfigs(detect_focus_rejection).in_set(UpdateSet::Events));
  app.add_systems(Schedule::Update, SystemConfigs(fix_window_size_on_focus).in_set(UpdateSet::Focus));
  app.add_systems(Schedule::Update, SystemConfigs(autocenter_window_on_focus)
                                        .in_set(UpdateSet::Layout)
                                        .after(layout::layout_strip_changed)
                                        .before(layout::reshuffle_layout_strip));

  app.add_systems(Schedule::PostUpdate,
                  SystemConfigs(clear_pending_focus_layout).in_set(PostUpdateSet::Bookkeeping));
  app.add_systems(Schedule::PostUpdate, SystemConfigs(mouse_follows_focus).in_set(PostUpdateSet::Ui));
  app.add_systems(
      Schedule::PostUpdate,
      SystemConfigs(dim_every_window).run_if(world::resource_absent<Initializing>()).in_set(PostUpdateSet::Ui));
  // The chain puts complete_page_focus first, so a tick it requests can be played in the same
  // pass. An idle gesture has nothing to complete, and the condition then skips the system.
  app.add_systems(Schedule::PostUpdate,
                  world::systems(SystemConfigs(complete_page_focus)
                                     .run_if(world::Condition([](std::optional<world::Res<scroll::PageGestureState>> s) {
                                       return s && !(*s)->idle();
                                     })),
                                 SystemConfigs(play_page_haptic).run_if(world::on_message<PageHapticRequest>()))
                      .chain()
                      .in_set(PostUpdateSet::Ui));
  // The repair runs once a second, not each frame, so a missing marker may stay missing for up to
  // about a second.
  app.add_systems(Schedule::PostUpdate, SystemConfigs(recover_lost_focus)
                                            .in_set(PostUpdateSet::Bookkeeping)
                                            .run_if(world::on_timer(std::chrono::seconds(1))));

  app.add_observer(dim_remove_window_trigger);
  app.add_observer(dim_window_trigger);
  app.add_observer(maintain_focus_singleton);
  app.add_observer(maintain_verify_focus_singleton);
  app.add_observer(virtual_strip_activated);
  app.add_observer(stray_focus_observer);
  app.add_observer(focus_window_trigger);
  app.add_observer(raise_window_trigger);
}

// Keeps FocusedMarker on a single window by taking it from all others when a new one gains it.
// Each removal sets off dim_remove_window_trigger for the window that lost it.
void maintain_focus_singleton(world::Trigger<world::OnAdd<FocusedMarker>> trigger,
                              world::Query<world::Entity, world::With<FocusedMarker>,
                                           world::With<manager::windows::Window>>
                                  focused,
                              std::optional<world::ResMut<FocusFollowsMouse>> focus_follows_mouse,
                              std::optional<world::ResMut<SkipReshuffle>> skip_reshuffle, world::Commands commands) {
  const world::Entity target = trigger.target();
  for (const auto& [entity] : focused) {
    if (entity == target) continue;
    if (auto e = commands.get_entity(entity)) {
      DROVIK_DEBUG(kRequestsLog, "window {} lost focus.", entity);
      e->remove<FocusedMarker>();
    }
  }
  // A pending window_id marks a focus caused by the pointer. It is consumed here, and the early
  // return leaves SkipReshuffle as it is and adds no PendingFocusLayout.
  if (focus_follows_mouse && (*focus_follows_mouse)->window_id) {
    focus_follows_mouse->get_mut().window_id = std::nullopt;
    return;
  }
  // A focus from another source permits movement again: autocenter_window_on_focus and
  // mouse_follows_focus both hold back while this flag is set.
  if (skip_reshuffle) skip_reshuffle->get_mut().value = false;
  // The marker stays on the window until clear_pending_focus_layout finds it without a
  // ReshuffleAroundMarker.
  if (auto e = commands.get_entity(target)) e->insert(PendingFocusLayout{});
}

void maintain_verify_focus_singleton(world::Trigger<world::OnAdd<VerifyFocus>> trigger,
                                     world::Query<world::Entity, world::With<VerifyFocus>> verifying,
                                     world::Commands commands) {
  for (const auto& [entity] : verifying) {
    if (entity == trigger.target()) continue;
    // Timeout goes together with VerifyFocus, because the timer belongs to the check and would
    // otherwise run on with nothing left to verify.
    if (auto e = commands.get_entity(entity)) e->remove<Timeout, VerifyFocus>();
  }
}

// Marks the row that holds the new focus. The row becomes the active workspace if its display is
// showing the space; otherwise it is noted as the selected row without being made active. A row
// that no longer exists is passed over.
void follow_focused_row(world::Commands& commands, world::Entity row, std::uint64_t space, world::Entity display,
                        const params::RowDisplays& displays,
                        const std::optional<world::Res<manager::WindowManager>>& window_manager) {
  auto e = commands.get_entity(row);
  if (!e) return;
  // Without the window manager resource, a null pointer is handed on in its place.
  if (params::display_shows_space(displays, window_manager ? &***window_manager : nullptr, display, space)) {
    e->insert(ActiveWorkspaceMarker{});
  } else {
    e->insert(SelectedVirtualMarker{});
  }
}

void virtual_strip_activated(world::Trigger<world::OnAdd<FocusedMarker>> trigger,
                             world::Query<world::Entity, world::Ref<layout::LayoutStrip>,
                                          world::Has<ActiveWorkspaceMarker>, std::optional<world::Ref<world::Parent>>>
                                 strips,
                             params::RowDisplays displays,
                             std::optional<world::Res<manager::WindowManager>> window_manager,
                             world::Commands commands) {
  for (const auto& [entity, strip, active, parent] : strips) {
    // Rows that are already active need no change. The first inactive row holding the window
    // settles the matter, and the search ends there even if that row has no parent display.
    if (active || !strip->contains(trigger.target())) continue;
    if (parent) follow_focused_row(commands, entity, strip->id, (*parent)->get(), displays, window_manager);
    return;
  }
}

// Turns a focus request into a call to the OS and records it as on its way if the OS accepts it.
// The application's state is read before the call, because the call itself may change which
// application is in front and which window it reports.
void focus_window_trigger(world::Trigger<FocusWindow> trigger, WindowParents targets, params::Windows windows,
                          Applications applications, world::Query<world::Entity, world::With<VerifyFocus>> verifying,
                          std::optional<world::ResMut<FocusOnItsWay>> on_its_way,
                          std::optional<world::Res<world::VirtualTime>> time, world::Commands commands) {
  const FocusWindow& request = trigger.event();
  // Older checks are ended before the target is looked up, so a request for a window that is gone
  // still cancels them. The check on the requested window itself is kept.
  for (const auto& [entity] : verifying) {
    if (entity == request.entity) continue;
    if (auto e = commands.get_entity(entity)) e->remove<Timeout, VerifyFocus>();
  }
  const auto target = targets.get(request.entity);
  if (!target) return;
  const manager::windows::Window& window = std::get<0>(*target).get();
  const world::Entity parent = std::get<1>(*target)->get();
  const auto psn = windows.psn(window->id(), applications);
  if (!psn) return;
  focus::AskedOf of = focus::AskedOf::Front;
  if (const auto application = applications.get(parent)) {
    const manager::app::Application& app = std::get<0>(*application).get();
    // Three cases are told apart: the application is not in front, it is in front and already
    // reports this window, or it is in front with another window. A failed read of the focused
    // window counts as the last case, the initial value of `of`.
    if (!app->is_frontmost()) {
      of = focus::AskedOf::OtherApplication;
    } else if (const Result<manager::WindowId> focused = app->focused_window_id();
               focused && *focused == window->id()) {
      of = focus::AskedOf::FrontHoldingIt;
    }
  }
  const auto ask = [&](const Result<void>& taken) {
    if (!taken) {
      // Nothing is on its way: the focus stays where the OS has it, and the daemon follows that.
      DROVIK_DEBUG(kRequestsLog, "the OS refused to focus {}: {}", window->id(), taken.error());
      // The first frontmost application is asked which window it has focused, and that window is
      // announced as if the OS had reported it. If the answer fails, nothing is sent.
      for (const auto& [front] : applications) {
        if (!(*front)->is_frontmost()) continue;
        if (const Result<manager::WindowId> focused = (*front)->focused_window_id())
          commands.trigger(SendMessageTrigger{events::Event::WindowFocused{*focused}});
        break;
      }
      return;
    }
    // Recorded after acceptance only, so a refused request leaves no entry behind for a focus that
    // will not arrive.
    if (on_its_way && time) asked(on_its_way->get_mut(), window->id(), request.entity, parent, of, (*time)->elapsed());
  };
  if (request.raise) {
    ask(window->focus_with_raise(*psn));
    return;
  }
  // The marker already sits on the target here, so it names itself as the previous window.
  const auto focused = windows.focused();
  const auto focused_psn = focused ? windows.psn(focused->window->id(), applications) : std::nullopt;
  // focus_without_raise needs the previous window and its psn. If either is missing, raising the
  // target is the way left to focus it.
  if (!focused || !focused_psn) {
    ask(window->focus_with_raise(*psn));
    return;
  }
  ask(window->focus_without_raise(*psn, focused->window, *focused_psn));
}

// Raises a window without changing the focus. With raise_others set, the windows of the active
// strip that show far enough within the display's usable width are raised first.
void raise_window_trigger(world::Trigger<RaiseWindow> trigger,
                          world::Query<world::Ref<manager::windows::Window>, world::Ref<Position>, world::Ref<Bounds>>
                              windows,
                          params::ActiveDisplay active, world::Res<config::Config> config) {
  const RaiseWindow& request = trigger.event();
  const auto target = windows.get(request.entity);
  if (!target) return;
  if (request.raise_others) {
    const std::optional<DockPosition> dock =
        active.display.dock ? std::optional<DockPosition>(active.display.dock->get()) : std::nullopt;
    const manager::IRect usable = layout::actual_display_bounds(active.display.display.get(), dock, *config);
    for (const world::Entity other : active.strip.layout->all_windows()) {
      if (other == request.entity) continue;
      const auto item = windows.get(other);
      if (!item) continue;
      const auto& [window, position, bounds] = *item;
      // The edges are computed in 64 bits, so position plus width cannot overflow.
      const std::int64_t x = position->x;
      const std::int64_t right = x + bounds->x;
      // The overlap is measured along x alone. With a usable range of 0 to 1920, a window of width
      // 800 at x = 1880 shows 40 px and is skipped; at x = 1860 it shows 60 px and is raised. A
      // window outside the range gives a negative width and is skipped too.
      const std::int64_t left = std::max(std::min(x, right), std::int64_t{usable.min.x});
      const std::int64_t clipped_right = std::min(std::max(x, right), std::int64_t{usable.max.x});
      // More than 50 px of it shows.
      if (clipped_right - left >= 51) window.get()->raise_without_focus();
    }
  }
  // The requested window comes last, so it ends up above the neighbours raised before it.
  std::get<0>(*target).get()->raise_without_focus();
}

// Delivers a focus event that was waiting for its window to exist. When a window component is
// added, its id is compared with the stored strays, and each match is sent again as WindowFocused.
void stray_focus_observer(world::Trigger<world::OnAdd<manager::windows::Window>> trigger,
                          world::Query<world::Ref<manager::windows::Window>> windows,
                          world::Query<world::Entity, world::Ref<StrayFocusEvent>> strays, world::Commands commands) {
  if (strays.is_empty()) return;
  const auto window = windows.get(trigger.target());
  if (!window) return;
  const manager::WindowId id = std::get<0>(*window).get()->id();
  for (const auto& [entity, stray] : strays) {
    if (stray->window_id != id) continue;
    DROVIK_DEBUG(kRequestsLog, "Re-queueing lost focus event for window id {}.", id);
    commands.trigger(SendMessageTrigger{events::Event::WindowFocused{id}});
    // The record is despawned once sent, so that it is not announced a second time.
    if (auto e = commands.get_entity(entity)) e->despawn();
  }
}

}  // namespace drovik::ecs::focus
