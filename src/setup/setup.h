#pragma once
// The assembly of the daemon's world at launch: the OS-facing objects the world needs (the
// messaging time-out, the window manager, the configuration watcher, the run-loop owner), the
// configuration, the world's resources, plugins, executors and runner. It also refuses to start
// without the Accessibility permission, or when the displays do not have separate spaces.

#include <filesystem>
#include <memory>

#include "ecs/config_watch.h"
#include "errors/errors.h"
#include "events/sender.h"
#include "manager/window_manager.h"
#include "world/app.h"

namespace drovik::ecs {

// Builds the application on the main thread, once per process. On an error everything built so
// far is dropped.
Result<world::App> setup_app(events::EventSender events, events::EventReceiver receiver);

// The set-up after the window-manager object exists (tests hand in a substitute).
Result<world::App> setup_app_with(events::EventSender events, events::EventReceiver receiver,
                                  std::unique_ptr<manager::WindowManagerApi> window_manager);

}  // namespace drovik::ecs
