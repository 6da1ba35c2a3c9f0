#pragma once
// The window resolver thread of a daemon set up in a test: it may still hold the simulated
// desktop's elements after the world is gone, so a fixture waits for it before the desktop goes.
//
//   test_support::AwaitThreads threads;  // declared just after the desktop
//   ...
//   test_support::await_resolver(threads, app->world());

#include "manager/window_manager.h"
#include "manager/window_manager_os.h"
#include "support/bounded_wait.h"
#include "world/world.h"

namespace drovik::test_support {

// Adds the resolver of the world's window manager, when that is the real one.
inline void await_resolver(AwaitThreads& threads, world::World& world) {
  const manager::WindowManager* window_manager = world.get_resource<manager::WindowManager>();
  if (window_manager == nullptr) return;
  if (const auto* os = dynamic_cast<const manager::WindowManagerOS*>(&**window_manager))
    threads.add(os->resolver_finished());
}

}  // namespace drovik::test_support
