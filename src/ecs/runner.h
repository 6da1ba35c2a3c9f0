#pragma once
// The runner of the daemon's world: updates frame after frame, each inside an autorelease pool
// of its own, until a system requests exit. It never sleeps itself; the event pump waits.

#include "world/app.h"

namespace drovik::ecs {

// Finishes the plugins (inside an autorelease pool) if the app has not, then updates until an
// exit request, drops the world and returns that request.
world::AppExit autorelease_runner(world::App app);

}  // namespace drovik::ecs
