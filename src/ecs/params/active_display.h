#pragma once
// The active display with the strip shown on it, for systems that work on what the user sees.
// A system taking ActiveDisplay (read-only) or ActiveDisplayMut (writes the active strip's
// LayoutStrip and the displays) runs in a frame only when exactly one strip carries
// ActiveWorkspaceMarker and exactly one display carries ActiveDisplayMarker; otherwise it is
// skipped for that frame, silently.

#include <optional>
#include <type_traits>

#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "manager/display/display.h"
#include "world/world.h"

namespace drovik::ecs::params {

template <bool kMutable>
class ActiveDisplayParam {
  template <class T>
  using Access = std::conditional_t<kMutable, world::Mut<T>, world::Ref<T>>;
  using StripSingle = world::Single<Access<layout::LayoutStrip>, world::Entity,
                                    std::optional<world::Ref<NativeFullscreenMarker>>,
                                    world::With<ActiveWorkspaceMarker>>;
  using DisplaySingle = world::Single<Access<manager::display::Display>, world::Entity,
                                      std::optional<world::Ref<DockPosition>>, world::With<ActiveDisplayMarker>>;

 public:
  // The one active strip.
  struct Strip {
    Access<layout::LayoutStrip> layout;
    world::Entity entity;
    std::optional<world::Ref<NativeFullscreenMarker>> fullscreen;
  };
  // The one active display.
  struct Display {
    Access<manager::display::Display> display;
    world::Entity entity;
    std::optional<world::Ref<DockPosition>> dock;
  };
  using OtherDisplays = world::Query<Access<manager::display::Display>, world::Without<ActiveDisplayMarker>>;

  Strip strip;
  Display display;
  // Every display without ActiveDisplayMarker.
  OtherDisplays other_displays;

  struct State {};
  static std::optional<ActiveDisplayParam> fetch(world::FetchContext& cx, State&) {
    typename StripSingle::State strip_state;
    std::optional<StripSingle> strip = StripSingle::fetch(cx, strip_state);
    if (!strip) return std::nullopt;
    typename DisplaySingle::State display_state;
    std::optional<DisplaySingle> display = DisplaySingle::fetch(cx, display_state);
    if (!display) return std::nullopt;
    auto& [layout, strip_entity, fullscreen] = **strip;
    auto& [os_display, display_entity, dock] = **display;
    return ActiveDisplayParam{Strip{layout, strip_entity, fullscreen}, Display{os_display, display_entity, dock},
                              OtherDisplays(cx.world.entities(), cx.world.stores(), cx.last_run, cx.this_run)};
  }
};

using ActiveDisplay = ActiveDisplayParam<false>;
using ActiveDisplayMut = ActiveDisplayParam<true>;

}  // namespace drovik::ecs::params
