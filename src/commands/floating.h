#pragma once
// The commands between the strip and the floating windows of the active space: focus the one
// or the other group (the window last focused there, else the first), raise every visible
// floating window, and choose which of the two groups lies on top. Each handler carries out one
// of its commands per frame (commands/dispatch.h).

#include <optional>

#include "commands/dispatch.h"
#include "ecs/display/floating_layer.h"
#include "ecs/focus/focus.h"
#include "ecs/params/active_display.h"
#include "ecs/params/windows.h"
#include "events/event.h"
#include "manager/window_manager.h"
#include "world/system.h"

namespace drovik::commands {

using FocusHistoryParam = std::optional<world::Res<ecs::focus::FocusHistory>>;

// FocusManaged: focuses and raises the strip window last focused on this space (else the first
// column's), and scrolls the strip to it.
void command_focus_managed(HandlerEvents events, HandlerInbox inbox, ecs::params::ActiveDisplay active,
                           FocusHistoryParam history, world::Commands commands);

// FocusUnmanaged: focuses and raises the visible floating window last focused on this space
// (else the first); the strip stays.
void command_focus_unmanaged(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                             ecs::params::ActiveDisplay active, FocusHistoryParam history,
                             world::Res<manager::WindowManager> window_manager, world::Commands commands);

// RaiseFloating: raises every visible floating window, the one FocusUnmanaged would pick last,
// and focuses that one.
void command_raise_floating(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                            ecs::params::ActiveDisplay active, FocusHistoryParam history,
                            world::Res<manager::WindowManager> window_manager, world::Commands commands);

using FloatingLayers = world::Query<world::Mut<ecs::display::FloatingLayer>>;

// ToggleFloatingLayer: brings the space's floating windows in front of the strip, or the strip
// in front of them, turn about; the focus stays. A space without a layer counts as floating in
// front.
void command_toggle_floating_layer(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                                   ecs::params::ActiveDisplay active, FocusHistoryParam history, FloatingLayers layers,
                                   world::Res<manager::WindowManager> window_manager, world::Commands commands);

}  // namespace drovik::commands
