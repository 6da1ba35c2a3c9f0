#pragma once
// Events triggered through the world and observed at once.

#include <memory>
#include <vector>

#include "events/event.h"
#include "manager/windows/window.h"
#include "world/entity.h"

namespace drovik::ecs {

// Raise the window without focusing it; with `raise_others`, first raise the other visible
// windows of the active strip. Targets the window.
struct RaiseWindow {
  world::Entity entity;
  bool raise_others = false;
};

// Re-read the display's properties, the Dock's side included. Targets the display.
struct ReadDisplayProperties {
  world::Entity entity;
};

// Restore the saved session.
struct RestoreWindowState {};

// Writes the event into the frame's Event messages, so that systems not bound to an OS source
// reach scripts and subscribers too.
struct SendMessageTrigger {
  events::Event event;
};

// Creates a window entity under its application for each new window of the list. The observer
// takes the window objects out, from the back of the list; an empty list is legal.
struct SpawnWindowTrigger {
  mutable std::vector<manager::windows::Window> windows;
};

}  // namespace drovik::ecs
