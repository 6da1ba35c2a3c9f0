/*
 * Runs at least one update even when exit is already requested, since the test follows each
 * frame's pool drain.
 */
#include "ecs/runner.h"

#include "macos/appkit.h"

namespace drovik::ecs {

world::AppExit autorelease_runner(world::App app) {
  if (!app.plugins_finished()) {
    macos::appkit::AutoreleasePool pool;
    app.finish_plugins();
  }
  for (;;) {
    {
      macos::appkit::AutoreleasePool pool;
      app.update();
    }
    if (auto exit = app.should_exit()) return *exit;
  }
}

}  // namespace drovik::ecs
