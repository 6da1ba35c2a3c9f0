#pragma once
// The command subsystem's registration: the resources it relies on, and every command and
// request handler placed in the frame with its set and run condition. Set-up applies it once,
// right after the world model's own systems.

#include "world/app.h"

namespace drovik::commands {

// Places the handlers in ten steps, in this order; each step belongs to the module that builds
// its systems, and a step whose module is not in yet is an empty place below.
void register_commands(world::App& app);

}  // namespace drovik::commands
