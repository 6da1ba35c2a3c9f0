/*
 * Carries a launched process through to its first windows in two polled steps, with FreshMarker as
 * the state that says what still needs work. add_launched_process turns a ready process into a
 * child application entity that is itself fresh; add_launched_application then asks that
 * application for windows and passes unknown ones on through SpawnWindowTrigger. An entity that
 * cannot settle yet keeps its marker and is tried again on a later poll. fresh_marker_cleanup
 * takes the Timeout off entities whose marker is gone.
 */
#include "ecs/systems/launched.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ecs/entity_events.h"
#include "ecs/sets.h"
#include "log/log.h"
#include "world/time.h"

namespace drovik::ecs::systems {

namespace {

constexpr log::Target kLaunchedLog{"drovik::ecs::systems"};

// Empty both when no running application is found for the process and when that application
// reports no bundle identifier.
std::optional<std::string> running_bundle_id(const manager::process::ProcessApi& process) {
  const std::optional<macos::appkit::RunningApplication> running = process.application();
  if (!running) return std::nullopt;
  return running->bundle_identifier();
}

}  // namespace

// Run condition for add_launched_process: with nothing fresh, the poll is skipped altogether.
bool any_fresh_process(world::Query<world::Entity, world::With<BProcess>, world::With<FreshMarker>> processes) {
  return processes.begin() != processes.end();
}

bool any_fresh_application(
    world::Query<world::Entity, world::With<manager::app::Application>, world::With<FreshMarker>> applications) {
  return applications.begin() != applications.end();
}

void add_launched_process(world::Res<manager::WindowManager> window_manager, FreshProcesses processes,
                          std::optional<world::Res<config::Config>> config, world::Commands commands) {
  const config::Config current = config ? **config : config::Config();
  // PSNs met in this run. A second entity with the same PSN is passed over and keeps its marker,
  // so one run creates at most one application per PSN.
  std::vector<platform::process::ProcessSerialNumber> seen;
  for (auto [entity, handle, has_children] : processes) {
    manager::process::ProcessApi& process = *handle.bypass_change_detection().process;
    const platform::process::ProcessSerialNumber psn = process.psn();
    if (std::find(seen.begin(), seen.end(), psn) != seen.end()) continue;
    seen.push_back(psn);

    // Comes before the ready() check, so the force flag is already set when readiness is asked.
    if (current.should_force_manage_process(running_bundle_id(process))) {
      DROVIK_DEBUG(kLaunchedLog, "Forcing management of launched process '{}' despite unobservable policy.",
                   process.name());
      process.force_manage(true);
    }
    if (!process.ready()) continue;
    // The process already has a child, so it settles without a second application being created.
    if (has_children) {
      commands.entity(entity).remove<FreshMarker, Timeout>();
      continue;
    }
    Result<std::unique_ptr<manager::app::ApplicationApi>> created = (*window_manager)->new_application(process);
    // Processes not reached yet keep their markers and get their turn on a later poll.
    if (!created) {
      DROVIK_ERROR(kLaunchedLog, "creating aplication from process '{}'", process.name());
      return;
    }
    manager::app::Application application(std::move(*created));
    const Result<bool> observed = application->observe();
    // An error and a plain false are treated alike: the application object, not yet spawned, is
    // dropped here and built anew on the next poll, since the process stays fresh.
    if (!observed || !*observed) {
      DROVIK_DEBUG(kLaunchedLog, "failed to register some observers {}", process.name());
      continue;
    }
    std::string message = fmt::format("app (pid {}) did not become observable in {}s.", application->pid(),
                                      kApplicationWindowTimeout.count());
    // Expiry settles the application instead of despawning it: windows it opens later still
    // need an application with their pid to enter the world.
    Timeout timeout = Timeout::for_component<FreshMarker>(kApplicationWindowTimeout);
    // The timeout itself is tied to FreshMarker; the callback that carries the message is taken
    // from a second Timeout, made just for its callback_id.
    timeout.callback_id = Timeout::create(kApplicationWindowTimeout, std::move(message), commands).callback_id;
    commands.spawn(std::move(application), FreshMarker{}, std::move(timeout)).set_parent(entity);
    // Settled in this run: a process timeout running out before the next poll would take the
    // new application with it.
    commands.entity(entity).remove<FreshMarker, Timeout>();
  }
}

void add_launched_application(FreshApplications applications, params::Windows windows,
                              std::optional<world::Res<config::Config>> config, world::Commands commands) {
  const config::Config current = config ? **config : config::Config();
  for (auto [entity, application, has_children] : applications) {
    // Reached past change detection, so that polling alone does not mark the application as
    // changed.
    std::vector<manager::windows::Window> found = application.bypass_change_detection()->window_list(current);
    std::vector<manager::windows::Window> fresh;
    for (manager::windows::Window& window : found)
      if (!windows.find(window->id())) fresh.push_back(std::move(window));
    // With three windows listed and one already known, two are sent and the marker goes. With none
    // unknown, the marker goes only if the application has children; otherwise it stays and the
    // next poll asks again.
    if (!fresh.empty()) {
      commands.entity(entity).remove<FreshMarker>();
      DROVIK_DEBUG(kLaunchedLog, "spawn! (polling path found {} new windows for {})", fresh.size(), entity);
      SpawnWindowTrigger trigger;
      trigger.windows = std::move(fresh);
      commands.trigger(std::move(trigger));
    } else if (has_children) {
      DROVIK_DEBUG(kLaunchedLog, "removing FreshMarker from {}: windows already created via AXCreated", entity);
      commands.entity(entity).remove<FreshMarker>();
    }
  }
}

void fresh_marker_cleanup(SettledWithTimeout<BProcess> processes,
                          SettledWithTimeout<manager::app::Application> applications, world::Commands commands) {
  for (auto [entity] : processes) commands.entity(entity).remove<Timeout>();
  // add_launched_application removes the marker alone, so the application's timeout is still there
  // to be dropped here.
  for (auto [entity] : applications) commands.entity(entity).remove<Timeout>();
}

void register_launch_systems(world::App& app) {
  using world::SystemConfigs;
  app.add_systems(world::Schedule::Update,
                  SystemConfigs(add_launched_process)
                      .run_if(world::on_timer(kLaunchPollPeriod))
                      .run_if(world::Condition(any_fresh_process))
                      .in_set(UpdateSet::Spawn));
  app.add_systems(world::Schedule::Update,
                  SystemConfigs(add_launched_application)
                      .run_if(world::on_timer(kLaunchPollPeriod))
                      .run_if(world::Condition(any_fresh_application))
                      .in_set(UpdateSet::Spawn));
  // Has no timer, unlike the two polls, so a settled entity does not wait for a 200 ms tick to
  // lose its timeout.
  app.add_systems(world::Schedule::Update, SystemConfigs(fresh_marker_cleanup).in_set(UpdateSet::Housekeeping));
}

}  // namespace drovik::ecs::systems
