#pragma once
// Start-up: the displays with a row per native space and the extra rows, the processes running
// at start, their applications and every window they own, also on spaces not shown; then the
// end of start-up, which makes each space's first row agree with the window server and focuses
// a window.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/layout/layout_strip.h"
#include "ecs/params/windows.h"
#include "ecs/resources.h"
#include "events/sender.h"
#include "manager/app/application.h"
#include "manager/display/display.h"
#include "manager/window_manager.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::systems {

// More rows per space than this are not made, whatever the configuration says.
inline constexpr std::uint32_t kMaxWorkspaces = 1000;
// A process whose application cannot be made this many runs in a row is given up.
inline constexpr std::uint32_t kExistingProcessAttempts = 3;

// The rows per space the configuration asks for: absent and 0 mean 1; above kMaxWorkspaces
// (with a warning) kMaxWorkspaces.
std::uint32_t workspace_count(std::optional<std::uint32_t> configured);

// A display entity per OS display (the active one marked), a row-0 strip and a floating layer
// per space, the strip of the active display's current space active. No active display: an
// error line and nothing spawned.
void gather_displays(world::Res<manager::WindowManager> window_manager, world::Commands commands);

// Drains the event channel up to ProcessesLoaded (or Exit, which is then asked of the runner
// for the first frame): keeps the last configuration handed in, turns the running processes
// into ExistingMarker entities (the last reported first; those neither observable nor forced
// by a rule are dropped), sets the menu-bar override of every display and settles the Config
// resource. The requests of clients and of the script met on the way (commands, queries,
// subscriptions, script state) are handed to the first frame; other events before ProcessesLoaded
// are dropped with a warning. Events after ProcessesLoaded stay for the event pump. Only while
// Initializing exists.
void gather_initial_processes(std::optional<world::MainResMut<events::EventReceiver>> receiver,
                              std::optional<world::Res<config::Config>> config,
                              world::Query<world::Mut<manager::display::Display>> displays,
                              world::MessageWriter<world::AppExit> exit, world::MessageWriter<events::Event> messages,
                              std::optional<world::Res<Initializing>> initializing, world::Commands commands);

// Rows 1 to n-1 of every space, at its row 0's position, under the same display.
void initialise_workspaces(
    world::Query<world::Ref<layout::LayoutStrip>, world::Ref<world::Parent>, world::Ref<Position>> strips,
    std::optional<world::Res<config::Config>> config, world::Commands commands);

using ExistingProcesses = world::Query<world::Ref<BProcess>, world::Entity, world::With<ExistingMarker>>;
using ExistingApplications =
    world::Query<world::Ref<manager::app::Application>, world::Entity, world::With<ExistingMarker>>;

// Run conditions of the pair below.
bool any_existing_process(ExistingProcesses processes);
bool any_existing_application(ExistingApplications applications);

// Failed application creations in a row, per process entity.
struct ExistingAttempts {
  std::unordered_map<world::Entity, std::uint32_t> failures;
};

// The application entity of each ExistingMarker process. A failure ends the run (the rest wait
// for the next frame); the kExistingProcessAttempts-th failure in a row despawns the process.
void add_existing_process(world::Res<manager::WindowManager> window_manager, ExistingProcesses processes,
                          world::Local<ExistingAttempts> attempts, world::Commands commands);

// Subscribes to each new application and sends its windows on every known space through the
// door; the ids the Accessibility list does not name are left to a background scan.
void add_existing_application(world::Res<manager::WindowManager> window_manager,
                              world::Query<world::Ref<layout::LayoutStrip>> strips,
                              ExistingApplications applications, std::optional<world::Res<config::Config>> config,
                              world::Commands commands);

// Whether finish_setup has already joined the scans (and counted the windows before them).
struct ScansJoined {
  bool value = false;
};

// Once nothing carries ExistingMarker: joins the scans and spawns what they found (then ends
// start-up in the next run, once the found windows exist), makes each
// space's row 0 hold exactly its managed, not minimised windows in the window server's order
// (minimised ones become unmanaged), focuses the active strip's first window (else marks the
// frontmost application's focused window), removes Initializing and triggers RestoreWindowState.
void finish_setup(world::Query<world::Entity, world::With<ExistingMarker>> existing, params::Windows windows,
                  world::Query<world::Ref<manager::app::Application>> applications,
                  world::Query<world::Mut<BruteforceWindows>, world::Entity> scans,
                  world::Query<world::Mut<layout::LayoutStrip>, world::Entity, world::Has<ActiveWorkspaceMarker>>
                      strips,
                  world::Query<world::Entity, world::With<manager::windows::Window>> window_entities,
                  world::Res<manager::WindowManager> window_manager, world::Local<ScansJoined> joined,
                  world::Commands commands);

// The window is on screen and, unless the application names no window, among the application's.
bool app_shows_window(std::span<const manager::WindowId> app_windows, std::span<const manager::WindowId> on_screen,
                      manager::WindowId window);

// Registers the Startup chain and, in UpdateSet::Spawn while Initializing exists, the existing
// process and application pair followed by finish_setup.
void register_startup_systems(world::App& app);

}  // namespace drovik::ecs::systems
