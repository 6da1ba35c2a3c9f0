#pragma once
// The command subsystem's registration: the resources it relies on, and every command and
// request handler placed in the frame with its set and run condition. Set-up applies it once,
// right after the world model's own systems.

#include "world/app.h"

namespace drovik::commands {

// Places the menu bar's commands, the layout edits, the state queries and subscriptions, the
// script-state requests, the command handlers, the window-rule copy and the tabbed-display
// toggle in PreUpdate's Dispatch set, in this order, and the cancelling of a pointer-resize
// intent after it.
void register_commands(world::App& app);

}  // namespace drovik::commands
