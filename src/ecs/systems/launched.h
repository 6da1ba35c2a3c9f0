#pragma once
// Launched processes become applications once ready, and new applications are polled for their
// first windows. Each poll runs on a 0.2 s timer of its own.

#include <chrono>

#include "config/config.h"
#include "ecs/components.h"
#include "ecs/params/windows.h"
#include "ecs/timeout.h"
#include "manager/app/application.h"
#include "manager/window_manager.h"
#include "world/app.h"
#include "world/world.h"

namespace drovik::ecs::systems {

inline constexpr std::chrono::milliseconds kLaunchPollPeriod{200};
// How long a new application may take to show its first window before it is settled as it is.
inline constexpr std::chrono::seconds kApplicationWindowTimeout{10};

using FreshProcesses =
    world::Query<world::Entity, world::Mut<BProcess>, world::Has<world::Children>, world::With<FreshMarker>>;
using FreshApplications = world::Query<world::Entity, world::Mut<manager::app::Application>,
                                       world::Has<world::Children>, world::With<FreshMarker>>;

bool any_fresh_process(world::Query<world::Entity, world::With<BProcess>, world::With<FreshMarker>> processes);
bool any_fresh_application(
    world::Query<world::Entity, world::With<manager::app::Application>, world::With<FreshMarker>> applications);

// Each fresh process (one entity per PSN in a run) that is ready gets its application entity,
// fresh with a 10 s timeout, once the application accepts observation; the process then settles
// in the same run. A forced process is marked so on every run. A failed application creation
// ends the run.
void add_launched_process(world::Res<manager::WindowManager> window_manager, FreshProcesses processes,
                          std::optional<world::Res<config::Config>> config, world::Commands commands);

// Each fresh application that lists windows the world does not know sends them through the door
// and settles; one that already has window children settles without sending any.
void add_launched_application(FreshApplications applications, params::Windows windows,
                              std::optional<world::Res<config::Config>> config, world::Commands commands);

template <class Kind>
using SettledWithTimeout =
    world::Query<world::Entity, world::With<Kind>, world::With<Timeout>, world::Without<FreshMarker>>;

// Drops the give-up timeout of every process and application that has settled, so that its
// message is never logged and the entity stays.
void fresh_marker_cleanup(SettledWithTimeout<BProcess> processes,
                          SettledWithTimeout<manager::app::Application> applications, world::Commands commands);

// The three systems in UpdateSet::Spawn and Housekeeping.
void register_launch_systems(world::App& app);

}  // namespace drovik::ecs::systems
