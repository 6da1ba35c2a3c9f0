#pragma once
// The commands that change how the focused window takes part in the strip: stacking with the
// column on its left or leaving the stack, showing a stack as tabs and back, and moving a window
// between the strip and the floating layer. Beside them, the end of a resize intent: anything
// other than a resize (a command, a gesture, a drag, a focus change) removes the anchor and the
// wait a run of resizes leaves on a window, so the next resize starts afresh.

#include "commands/dispatch.h"
#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/active_display.h"
#include "ecs/params/windows.h"
#include "events/event.h"
#include "world/system.h"

namespace drovik::commands {

// Stack(true): merges the focused window's column into the one on its left; Stack(false): its
// row leaves the stack as a column of its own. Either way the window leaves full width and its
// strip is re-arranged around it, even when the edit had nothing to do.
void stack_windows_handler(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                           ecs::params::ActiveDisplayMut active, world::Commands commands);

// ToggleTabbedDisplay: a stack of two or more rows shows as tabs ("Tabs on") or, when any of its
// windows is shown tabbed, as rows again ("Tabs off").
void toggle_tabbed_display_handler(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows,
                                   ecs::params::ActiveDisplayMut active, world::Commands commands);

// Every strip of the world, and whether it is the active one.
using AllStrips = world::Query<world::Mut<ecs::layout::LayoutStrip>, world::Has<ecs::ActiveWorkspaceMarker>>;

// Manage: a managed window becomes floating; an unmanaged one (whatever the reason) becomes
// managed and, unless some strip holds it already, the last column of the active strip.
void manage_window(HandlerEvents events, HandlerInbox inbox, ecs::params::Windows windows, AllStrips strips,
                   world::Commands commands);

// The windows that carry a resize intent, or part of one.
using AnchoredWindows = world::Query<world::Entity, world::With<ecs::ResizeAnchor>>;
using AwaitingWindows = world::Query<world::Entity, world::With<ecs::AwaitResize>>;

// Whether this frame's commands and pointer events end a resize intent: any command but a
// resize (of the focused window, for layout edits), print-state or a script binding; a gesture,
// scroll or drag; a pointer move with exactly the configured mouse-resize chord held. Reads
// every unread message of both kinds.
void cancel_resize_intent(world::MessageReader<events::Event> events, world::MessageReader<events::InputEvent> inputs,
                          ecs::params::Windows windows, world::Res<config::Config> config,
                          AnchoredWindows anchored, AwaitingWindows awaiting, world::Commands commands);

// A window gaining focus ends every resize intent.
void cancel_resize_intent_on_focus(world::Trigger<world::OnAdd<ecs::FocusedMarker>> trigger,
                                   AnchoredWindows anchored, AwaitingWindows awaiting, world::Commands commands);

}  // namespace drovik::commands
