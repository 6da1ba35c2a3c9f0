#pragma once
// The combined system parameters most systems take instead of a handful of queries: the
// windows with their applications and layout state (Windows), the same with the configuration
// (WindowCtx), and the global flags (GlobalState). A parameter is resolved each time its system
// runs and is valid for that run only; it holds nothing between runs.
//
// Window ids are compared for equality with what each window's WindowApi::id answers; the world
// keeps no index by id, so lookups by id are linear scans in the world's iteration order.

#include <optional>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/resources.h"
#include "manager/app/application.h"
#include "manager/windows/window.h"
#include "platform/process/serial_number.h"
#include "world/world.h"

namespace drovik::ecs::params {

// A window and its entity.
struct WindowItem {
  const manager::windows::Window& window;
  world::Entity entity;
};

// A window, its entity, its application entity and why it is unmanaged, if it is.
struct WindowEntry {
  const manager::windows::Window& window;
  world::Entity entity;
  world::Entity parent;
  std::optional<Unmanaged> unmanaged;
};

// The layout state of a window.
struct WindowLayout {
  LayoutPosition layout_position;
  Position position;
  Bounds bounds;
  WidthRatio width_ratio;
  std::optional<RepositionMarker> reposition;
  std::optional<ResizeMarker> resize;
};

// Read-only views of the window entities: every entity with a Window and a parent (its
// application), the focused window, the full-width state and the layout state.
class Windows {
 public:
  using AllQuery = world::Query<world::Ref<manager::windows::Window>, world::Entity, world::Ref<world::Parent>,
                                std::optional<world::Ref<Unmanaged>>>;
  using FocusedQuery = world::Query<world::Ref<manager::windows::Window>, world::Entity, world::With<FocusedMarker>>;
  using FullWidthQuery = world::Query<world::Ref<FullWidthMarker>, world::Ref<WidthRatio>>;
  using LayoutQuery =
      world::Query<world::Ref<LayoutPosition>, world::Ref<Position>, world::Ref<Bounds>, world::Ref<WidthRatio>,
                   std::optional<world::Ref<RepositionMarker>>, std::optional<world::Ref<ResizeMarker>>,
                   world::With<manager::windows::Window>>;

  struct State {};
  static std::optional<Windows> fetch(world::FetchContext& cx, State&);

  // The window on that entity; nothing (with the warning "unable to find window: {}", saying
  // why) when the entity is gone or is no such window.
  std::optional<WindowEntry> get_all(world::Entity entity) const;
  // The first window with that id.
  std::optional<WindowItem> find(manager::WindowId id) const;
  // The same with its application entity.
  std::optional<WindowEntry> find_parent(manager::WindowId id) const;
  // The first managed window with that id; unmanaged windows are passed over without asking
  // their id.
  std::optional<WindowItem> find_managed(manager::WindowId id) const;
  // The process serial number of the application that owns the window: nothing when the window
  // is not found or its parent has no Application in `applications` (any query whose items
  // hold a Ref<Application>).
  template <class... Terms>
  std::optional<platform::process::ProcessSerialNumber> psn(manager::WindowId id,
                                                            const world::Query<Terms...>& applications) const {
    const std::optional<WindowEntry> found = find_parent(id);
    if (!found) return std::nullopt;
    const auto item = applications.get(found->parent);
    if (!item) return std::nullopt;
    return std::get<world::Ref<manager::app::Application>>(*item).get()->psn();
  }
  // The ratio to restore, when the window is made full width now.
  std::optional<FullWidthMarker> full_width(world::Entity entity) const;
  // The focused window: the one window with FocusedMarker; nothing when none or several carry
  // it (the marker's singleton observer has not caught up).
  std::optional<WindowItem> focused() const;
  // The layout state of a window entity.
  std::optional<WindowLayout> layout(world::Entity entity) const;
  // The entities of all windows, in iteration order.
  std::vector<world::Entity> iter() const;
  // The windows without Unmanaged, in iteration order.
  std::vector<WindowItem> managed_iter() const;

 private:
  explicit Windows(world::FetchContext& cx);

  static WindowEntry entry(const AllQuery::Item& item);

  const world::Entities* entities_;
  AllQuery all_;
  FocusedQuery focused_;
  FullWidthQuery full_width_;
  LayoutQuery layout_;
};

// The windows together with the configuration.
struct WindowCtx {
  Windows windows;
  world::Res<config::Config> config;

  struct State {};
  static std::optional<WindowCtx> fetch(world::FetchContext& cx, State&);
};

// The global flags: the window that focus-follows-mouse has just focused, whether the next focus
// change leaves the strip where it is, and whether start-up is still under way (the Initializing
// resource exists).
struct GlobalState {
  world::ResMut<FocusFollowsMouse> focus_follows_mouse_id;
  world::ResMut<SkipReshuffle> skip_reshuffle;
  std::optional<world::Res<Initializing>> initializing;

  struct State {};
  static std::optional<GlobalState> fetch(world::FetchContext& cx, State&);
};

}  // namespace drovik::ecs::params
