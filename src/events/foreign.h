#pragma once
// Types that events carry but other modules own: the configuration handle, the file watcher's
// change report, the Accessibility element handle and the workspace observer object. An event
// holds each through a shared handle, so that a clone shares the object as the event's contract
// asks; the owners complete the types.

#include <memory>

namespace drovik::config {
// The shared configuration handle.
class Config;
}  // namespace drovik::config

namespace drovik::manager {
// One report of the configuration file watcher: what changed and the paths concerned.
class ConfigChange;
}  // namespace drovik::manager

namespace drovik::util {
// The retained handle of an Accessibility element.
class AXUIWrapper;
}  // namespace drovik::util

namespace drovik::platform::workspace {
// The object that receives workspace notifications and observes launching processes.
class WorkspaceObserver;
}  // namespace drovik::platform::workspace
