#pragma once
// The commands about the program itself: quit, restart through the login agent, and writing
// the whole arrangement to the log. Each handler carries out one of its commands per frame
// (commands/dispatch.h); none changes the world.

#include <optional>

#include "commands/dispatch.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "events/event.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "manager/windows/window.h"
#include "world/system.h"

namespace drovik::commands {

// Command::Quit: asks the window manager to end the run; a failure (the world is already
// ending) is ignored.
void command_quit_handler(HandlerEvents events, HandlerInbox inbox, world::Res<manager::WindowManager> window_manager);

// Command::Restart: starts this executable detached with the one argument "restart", which
// restarts the login-agent service; this instance keeps running. Failures are logged.
void command_restart_handler(HandlerEvents events, HandlerInbox inbox);

// The queries print-state reads.
using PrintDisplays = world::Query<world::Entity, world::Ref<manager::display::Display>,
                                   world::Has<ecs::ActiveDisplayMarker>>;
using PrintStrips =
    world::Query<world::Entity, world::Ref<ecs::layout::LayoutStrip>, std::optional<world::Ref<world::Parent>>,
                 world::Has<ecs::ActiveWorkspaceMarker>, world::Has<ecs::SelectedVirtualMarker>>;
using PrintWindows = world::Query<world::Entity, world::Ref<manager::windows::Window>, world::Ref<world::Parent>,
                                  std::optional<world::Ref<ecs::Unmanaged>>>;
using PrintFocused = world::Query<world::Entity, world::With<ecs::FocusedMarker>, world::With<manager::windows::Window>>;
using PrintApplications = world::Query<world::Ref<manager::app::Application>>;

// Command::PrintState: one info record per strip of each display with the strip and its
// windows, one for the windows no listed strip holds, and the compute pool's thread count.
void print_internal_state_handler(HandlerEvents events, HandlerInbox inbox, PrintDisplays displays, PrintStrips strips,
                                  PrintWindows windows, PrintFocused focused, PrintApplications applications);

}  // namespace drovik::commands
