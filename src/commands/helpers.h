#pragma once
// What the window commands share: the window in a direction inside a strip, the window a
// focus command moves to, a focus request that the focus side verifies, the strip offset that
// shows a window whole, protecting an offset a command chose from the next reshuffle, and the
// floating windows visible on a display. They read through the caller's parameters and act
// only through its command buffer.

#include <cstdint>
#include <optional>
#include <vector>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/geometry.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/windows.h"
#include "ecs/scroll/gestures.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "types/commands.h"
#include "world/system.h"

namespace drovik::commands {

using types::commands::Direction;

// Every strip with its entity and whether it was made for a native full-screen space.
using StripsQuery = world::Query<world::Ref<ecs::layout::LayoutStrip>, world::Entity,
                                 std::optional<world::Ref<ecs::NativeFullscreenMarker>>>;

// How long a focus request may take before the focus side checks it.
inline constexpr world::Duration focus_verification_time = std::chrono::milliseconds(300);

// The window of the same strip in `direction` from `window`: North and South move between the
// rows of a stack, West and East by one column at the window's row, First, Last and Nth to a
// column's visible window (which may be `window` itself). None when the strip does not hold the
// window or nothing lies there.
std::optional<world::Entity> get_window_in_direction(const Direction& direction, world::Entity window,
                                                     const ecs::layout::LayoutStrip& strip);

// The window a focus command moves to from `current`. Within the strip: the window in the
// direction, and East from the last column reaches the window of another space's full-screen
// strip. From outside the strip (a floating window, another strip): West and Last enter at the
// last column, East and First at the first, Nth at column n; North and South go nowhere.
std::optional<world::Entity> active_focus_candidate(const Direction& direction, world::Entity current,
                                                    const ecs::layout::LayoutStrip& strip, const StripsQuery& strips);

// Focuses and raises `window`. Unless it is already the focused one, arms the focus check
// (VerifyFocus with its timeout) first and, given the paging state, records that a page waits
// for this window to take focus.
void focus_with_verification(world::Entity window, std::optional<world::Entity> current,
                             ecs::scroll::PageGestureState* page, world::Commands& commands);

// The strip position at which `window` stands wholly inside the display's usable area, moved as
// little as possible; a window larger than the area covers it. None when the window has no
// layout state.
std::optional<ecs::IVec2> snap_strip_position(world::Entity window, const ecs::params::Windows& windows,
                                              const manager::display::Display& display,
                                              std::optional<ecs::DockPosition> dock, const config::Config& config);

// Records the strip's current signature so that the next reshuffle keeps the offset a command
// just gave it.
void mark_manual_offset(world::Entity strip_entity, const ecs::layout::LayoutStrip& strip,
                        const ecs::params::Windows& windows, world::Commands& commands);

// The floating windows on the native space whose frames overlap `area` by a positive extent on
// both axes, in world order. A failed window-server query gives none.
std::vector<world::Entity> visible_floating_entities(const ecs::params::Windows& windows,
                                                     const manager::WindowManagerApi& window_manager,
                                                     std::uint64_t space_id, const manager::IRect& area);

}  // namespace drovik::commands
