/*
 * Fills the world at start-up. Three Startup systems run once, in order: displays and their row-0
 * strips are spawned, the event channel is drained for processes and configuration, then the extra
 * rows are added. Three Update systems repeat while Initializing exists. ExistingMarker carries
 * the work along: a process entity loses it when its application is made, the application entity
 * loses it when its windows are looked up, and finish_setup does nothing until no entity has it.
 * Windows travel by SpawnWindowTrigger, at once or through a background scan that finish_setup
 * joins. Removing Initializing ends the sequence.
 */
#include "ecs/systems/startup.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ecs/commands_ext.h"
#include "ecs/display/floating_layer.h"
#include "ecs/display/full_screen.h"
#include "ecs/entity_events.h"
#include "ecs/sets.h"
#include "log/log.h"
#include "manager/process/process_os.h"
#include "manager/window_scan.h"
#include "util/debug.h"
#include "util/task_pool.h"
#include "world/fatal.h"

namespace drovik::ecs::systems {

namespace {

constexpr log::Target kStartupLog{"drovik::ecs::systems"};

// Where a display's rows stand: below the menu bar (or the notch, whichever is taller).
IVec2 strip_origin(const manager::display::Display& display) {
  // A configured override replaces the reported menu bar height, even with a smaller value. With a
  // notch of 38 and a menu bar of 24 on a display whose top is 0, rows start at y 38; an override
  // of 50 makes that 50.
  const std::int32_t menubar = display.menubar_height_override.value_or(display.menubar_height);
  return {display.bounds.min.x, display.bounds.min.y + std::max(display.notch_height, menubar)};
}

std::optional<std::string> bundle_id_of(const manager::process::ProcessApi& process) {
  const std::optional<macos::appkit::RunningApplication> running = process.application();
  if (!running) return std::nullopt;
  return running->bundle_identifier();
}

void spawn_windows(world::Commands& commands, std::vector<manager::windows::Window> windows) {
  SpawnWindowTrigger trigger;
  trigger.windows = std::move(windows);
  commands.trigger(std::move(trigger));
}

}  // namespace

std::uint32_t workspace_count(std::optional<std::uint32_t> configured) {
  // An absent value becomes 1 through value_or and a 0 is raised by max, so callers can count on 1
  // to kMaxWorkspaces. 1000 passes silently, while 1500 logs the warning and gives 1000.
  const std::uint32_t n = std::max<std::uint32_t>(configured.value_or(1), 1);
  if (n <= kMaxWorkspaces) return n;
  DROVIK_WARN(kStartupLog, "default_workspaces {} is too large; using {}", n, kMaxWorkspaces);
  return kMaxWorkspaces;
}

void gather_displays(world::Res<manager::WindowManager> window_manager, world::Commands commands) {
  const manager::WindowManagerApi& wm = **window_manager;
  const Result<manager::DisplayId> active_id = wm.active_display_id();
  if (!active_id) {
    DROVIK_ERROR(kStartupLog, "Unable to get active display id!");
    return;
  }
  for (auto& [display, spaces] : wm.present_displays()) {
    const bool active = display.id == *active_id;
    const IVec2 origin = strip_origin(display);
    world::EntityCommands entity = commands.spawn(display);
    if (active) entity.insert(ActiveDisplayMarker{});
    const world::Entity display_entity = entity.id();
    commands.trigger(ReadDisplayProperties{display_entity});
    // Every display compares its spaces with the space shown on the active display.
    const Result<manager::SpaceId> current = wm.active_display_space(*active_id);
    if (!current) return;
    // Each space gets its row 0 here, from which the later rows take their place. With spaces 3, 4
    // and 5 and a current space of 4, only the strip of 4 starts active.
    for (const manager::SpaceId space : spaces) {
      spawn_layout_strip(commands, layout::LayoutStrip{space, 0}, origin, display_entity, space == *current);
      commands.spawn(display::FloatingLayer{space, false}).set_parent(display_entity);
    }
  }
}

void gather_initial_processes(std::optional<world::MainResMut<events::EventReceiver>> receiver,
                              std::optional<world::Res<config::Config>> config,
                              world::Query<world::Mut<manager::display::Display>> displays,
                              world::MessageWriter<world::AppExit> exit, world::MessageWriter<events::Event> messages,
                              std::optional<world::Res<Initializing>> initializing, world::Commands commands) {
  // Only a world that is starting up waits for the process reports.
  if (!receiver || !initializing) return;
  std::optional<config::Config> kept;
  // Processes are held here until the drain ends, because the force rules that decide about them
  // may come in a configuration event that arrives later.
  std::vector<std::unique_ptr<manager::process::ProcessApi>> pending;
  std::vector<events::Event> requests;
  for (bool draining = true; draining;) {
    auto taken = receiver->bypass_change_detection().recv();
    if (!taken) world::fatal("error reading initial processes");
    events::Event& event = *taken;
    // The visitor only sets this flag: value refers into event, so the event is moved away after
    // the visit has returned.
    bool request = false;
    std::visit(
        [&]<class E>(E& value) {
          if constexpr (std::is_same_v<E, events::Event::ProcessesLoaded>) {
            draining = false;
          } else if constexpr (std::is_same_v<E, events::Event::Exit>) {
            // A quit or signal during start-up: the first frame exits, with its clean-up.
            draining = false;
            exit.write(world::AppExit::success());
          } else if constexpr (std::is_same_v<E, events::Event::InitialConfig>) {
            if (value.config) kept = *value.config;
          } else if constexpr (std::is_same_v<E, events::Event::ApplicationLaunched>) {
            std::unique_ptr<manager::process::ProcessApi> process =
                manager::process::Process::create(value.psn, value.observer);
            if (process->pid() == 0) {
              DROVIK_DEBUG(kStartupLog, "Skipping process with PID 0 (likely kernel_task).");
            } else {
              pending.push_back(std::move(process));
            }
          } else if constexpr (std::is_same_v<E, events::Event::Command> ||
                               std::is_same_v<E, events::Event::StateQuery> ||
                               std::is_same_v<E, events::Event::WindowSetQuery> ||
                               std::is_same_v<E, events::Event::StateSubscribe> ||
                               std::is_same_v<E, events::Event::ScriptState>) {
            // A client's request (or the script's) sent as the daemon starts: its sender was told
            // it was taken, or waits for the answer. The first frame takes it.
            request = true;
          } else {
            DROVIK_WARN(kStartupLog, "Stray event during initial process gathering: {}", util::debug(event));
          }
        },
        event.value);
    if (request) requests.push_back(std::move(event));
  }
  for (events::Event& kept_request : requests) messages.write(std::move(kept_request));

  // A Config resource already in the world wins over one received from the channel. This copy
  // decides about menu bars and force rules below, even when kept is the handle stored at the end.
  std::optional<config::Config> chosen;
  if (config) chosen = **config;
  else if (kept) chosen = *kept;

  if (chosen) {
    const std::optional<std::uint16_t> menubar = chosen->menubar_height();
    for (auto [display] : displays) {
      manager::display::Display& d = display.get_mut();
      d.menubar_height_override =
          menubar ? std::optional<std::int32_t>(static_cast<std::int32_t>(*menubar)) : std::nullopt;
    }
  }

  // Taken from the back: processes reported as A, B, C are spawned as C, B, A.
  while (!pending.empty()) {
    std::unique_ptr<manager::process::ProcessApi> process = std::move(pending.back());
    pending.pop_back();
    const std::string name = process->name();
    // The rule is tested first, so a forced process is kept without asking whether it is
    // observable. With no configuration nothing is forced.
    const bool forced = chosen && chosen->should_force_manage_process(bundle_id_of(*process));
    if (!forced && !process->is_observable()) {
      DROVIK_DEBUG(kStartupLog, "Existing application '{}' is not observable, ignoring it.", name);
      continue;
    }
    if (forced) {
      DROVIK_DEBUG(kStartupLog, "Forcing management of existing process '{}' despite unobservable policy.", name);
      process->force_manage(true);
    } else {
      DROVIK_DEBUG(kStartupLog, "Adding existing process {}", name);
    }
    commands.spawn(ExistingMarker{}, BProcess{std::move(process)});
  }

  if (kept) {
    // One configuration shared by the world and every holder of the handle, keeping the
    // content the world already had.
    if (config) kept->replace_inner_from(**config);
    commands.insert_resource(std::move(*kept));
  }
}

void initialise_workspaces(
    world::Query<world::Ref<layout::LayoutStrip>, world::Ref<world::Parent>, world::Ref<Position>> strips,
    std::optional<world::Res<config::Config>> config, world::Commands commands) {
  const std::uint32_t n = workspace_count(config ? (*config)->inner()->default_workspaces : std::nullopt);
  if (n < 2) return;
  std::vector<std::pair<std::uint64_t, world::Entity>> seen;
  for (auto [strip, parent, position] : strips) {
    if (strip->virtual_index != 0) continue;
    // The key pairs the space with its display: a second row 0 of the same space under the same
    // display adds nothing, while one under another display gets its own rows.
    const std::pair key{strip->id, parent->get()};
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    // A count of 3 adds rows 1 and 2, both inactive and placed where row 0 stands.
    for (std::uint32_t row = 1; row < n; ++row)
      spawn_layout_strip(commands, layout::LayoutStrip{strip->id, row}, *position, parent->get(), false);
  }
}

bool any_existing_process(ExistingProcesses processes) { return processes.begin() != processes.end(); }
bool any_existing_application(ExistingApplications applications) {
  return applications.begin() != applications.end();
}

void add_existing_process(world::Res<manager::WindowManager> window_manager, ExistingProcesses processes,
                          world::Local<ExistingAttempts> attempts, world::Commands commands) {
  for (auto [process, entity] : processes) {
    Result<std::unique_ptr<manager::app::ApplicationApi>> application =
        (*window_manager)->new_application(*process->process);
    if (application) {
      attempts->failures.erase(entity);
      // The marker passes from the process to its new child entity: the application now has work
      // waiting, and the process is not tried again. finish_setup stays blocked meanwhile, because
      // one of the two carries it.
      commands.spawn(manager::app::Application(std::move(*application)), ExistingMarker{}).set_parent(entity);
      commands.entity(entity).remove<ExistingMarker>();
      continue;
    }
    const std::string name = process->process->name();
    DROVIK_ERROR(kStartupLog, "creating aplication from process '{}'", name);
    // Left unbounded, one process that never yields an application would hold start-up forever.
    if (++attempts->failures[entity] >= kExistingProcessAttempts) {
      DROVIK_WARN(kStartupLog, "giving up on existing process '{}': {}", name, application.error());
      attempts->failures.erase(entity);
      commands.entity(entity).despawn();
      continue;
    }
    // The processes not reached keep their marker, which brings them back in the next run and
    // holds finish_setup off.
    return;
  }
}

void add_existing_application(world::Res<manager::WindowManager> window_manager,
                              world::Query<world::Ref<layout::LayoutStrip>> strips,
                              ExistingApplications applications, std::optional<world::Res<config::Config>> config,
                              world::Commands commands) {
  std::vector<manager::SpaceId> spaces;
  for (auto [strip] : strips) spaces.push_back(strip->id);
  const config::Config current = config ? **config : config::Config();

  for (auto [application, entity] : applications) {
    // Taken off before the steps that can fail. An application that cannot be observed or searched
    // keeps its entity but is not retried, and so cannot hold up finish_setup.
    commands.entity(entity).remove<ExistingMarker>();
    const Result<bool> observed = (*application)->observe();
    if (!observed || !*observed) continue;
    Result<manager::ApplicationWindows> found =
        (*window_manager)->find_existing_application_windows(**application, spaces, current);
    if (!found) {
      DROVIK_WARN(kStartupLog, "{}", found.error());
      continue;
    }
    auto& [resolved, unresolved] = *found;
    spawn_windows(commands, std::move(resolved));
    if (unresolved.empty()) continue;
    // The task owns what it uses: the pid, bundle id and configuration are captured by value and
    // the ids are moved in. It needs no access to the application entity while systems go on
    // running.
    util::JoinHandle<std::vector<manager::windows::Window>> task = util::async_pool().spawn(
        [pid = (*application)->pid(), bundle = (*application)->bundle_id(), ids = std::move(unresolved),
         scan_config = current]() mutable {
          return manager::bruteforce_windows(pid, std::move(bundle), std::move(ids), scan_config);
        });
    commands.spawn(BruteforceWindows{std::move(task)});
  }
}

void finish_setup(world::Query<world::Entity, world::With<ExistingMarker>> existing, params::Windows windows,
                  world::Query<world::Ref<manager::app::Application>> applications,
                  world::Query<world::Mut<BruteforceWindows>, world::Entity> scans,
                  world::Query<world::Mut<layout::LayoutStrip>, world::Entity, world::Has<ActiveWorkspaceMarker>>
                      strips,
                  world::Query<world::Entity, world::With<manager::windows::Window>> window_entities,
                  world::Res<manager::WindowManager> window_manager, world::Local<ScansJoined> joined,
                  world::Commands commands) {
  if (existing.begin() != existing.end()) return;

  bool scanned = false;
  for (auto [scan, entity] : scans) {
    spawn_windows(commands, scan.bypass_change_detection().task.join());
    commands.entity(entity).despawn();
    scanned = true;
  }
  // Logged before the scan results exist as entities, and skipped in the run after a join. Without
  // scans, set-up goes straight on in this same run.
  if (!joined->value) {
    std::size_t count = 0;
    for ([[maybe_unused]] auto item : window_entities) ++count;
    DROVIK_INFO(kStartupLog, "Initialization: found {} windows.", count);
  }
  // The scanned windows exist once the commands are applied. Start-up ends in the next run, so
  // that new-window placement sees them as start-up windows (rather than putting windows of other
  // spaces into the active strip) and the refresh below gives them to their own space's row.
  if (scanned) {
    joined->value = true;
    return;
  }

  bool focused = false;
  for (auto [strip_ref, strip_entity, active] : strips) {
    const std::uint64_t space = strip_ref->id;
    if (strip_ref->virtual_index != 0) continue;
    DROVIK_DEBUG(kStartupLog, "space {}: before refresh {}", space, *strip_ref);
    const Result<std::vector<manager::WindowId>> ids = (*window_manager)->windows_in_workspace(space);
    if (!ids) {
      // A space without windows answers "zero windows returned": normal, not worth a warning.
      if (ids.error().kind() == Error::Kind::NotFound)
        DROVIK_DEBUG(kStartupLog, "failed to get windows on workspace {}: {}", space, ids.error());
      else
        DROVIK_WARN(kStartupLog, "failed to get windows on workspace {}: {}", space, ids.error());
      continue;
    }
    std::vector<world::Entity> kept;
    for (const manager::WindowId id : *ids) {
      const std::optional<params::WindowItem> item = windows.find_managed(id);
      if (!item) continue;
      if (item->window->is_minimized()) {
        commands.entity(item->entity).insert(Unmanaged::Minimized);
        continue;
      }
      kept.push_back(item->entity);
    }
    // Two passes let windows already in the strip keep their order. With a strip of A, B, C and a
    // kept list of C, A, D, B is removed first and D is appended after, which gives A, C, D.
    layout::LayoutStrip& strip = strip_ref.get_mut();
    for (const world::Entity window : strip.all_windows())
      if (std::find(kept.begin(), kept.end(), window) == kept.end()) strip.remove(window);
    for (const world::Entity window : kept)
      if (!strip.contains(window)) strip.append(window);
    DROVIK_DEBUG(kStartupLog, "space {}: after refresh {}", space, strip);

    if (!active) continue;
    // Read after the refresh, so focus goes to a window the space was just found to hold. An empty
    // strip leaves focused false and leads to the fallback below.
    const Result<layout::Column> first = strip.first();
    if (!first) continue;
    if (const std::optional<world::Entity> top = first->top()) {
      focus_entity(commands, *top, true);
      focused = true;
    }
  }

  if (!focused) {
    for (auto [application] : applications) {
      // Only the first frontmost application is asked: the break applies even when it has no
      // focused window or the world does not know that window.
      if (!(*application)->is_frontmost()) continue;
      if (const Result<manager::WindowId> id = (*application)->focused_window_id())
        if (const std::optional<params::WindowItem> item = windows.find(*id))
          commands.entity(item->entity).insert(FocusedMarker{});
      break;
    }
  }
  // A window in full screen fills a space of its own: its row there was made before the window
  // was known, as a plain one.
  commands.queue([](world::World& world) { display::adopt_full_screen_windows(world); });
  // Queued after the adoption and before the restore, so what reacts to RestoreWindowState finds
  // start-up over. It also fails the run condition of the Update chain, which makes this the last
  // run.
  commands.remove_resource<Initializing>();
  commands.trigger(RestoreWindowState{});
}

bool app_shows_window(std::span<const manager::WindowId> app_windows, std::span<const manager::WindowId> on_screen,
                      manager::WindowId window) {
  // Being on screen is required in both cases. With 4 and 7 on screen and an application naming 7
  // and 9, 7 passes while 4 and 9 do not; if the application names nothing, 4 passes too.
  if (std::find(on_screen.begin(), on_screen.end(), window) == on_screen.end()) return false;
  return app_windows.empty() || std::find(app_windows.begin(), app_windows.end(), window) != app_windows.end();
}

void register_startup_systems(world::App& app) {
  using world::Schedule;
  using world::SystemConfigs;
  // Chained because later steps read what earlier ones made: the second sets overrides on the
  // spawned displays, and the third copies row 0 and reads the stored configuration.
  app.add_systems(Schedule::Startup, world::systems(SystemConfigs(gather_displays),
                                                    SystemConfigs(gather_initial_processes),
                                                    SystemConfigs(initialise_workspaces))
                                         .chain());
  // The condition on Initializing guards the whole chain. finish_setup has no condition of its
  // own, as it must also run when there were no processes or applications to wait for.
  app.add_systems(Schedule::Update,
                  world::systems(SystemConfigs(add_existing_process).run_if(world::Condition(any_existing_process)),
                                 SystemConfigs(add_existing_application)
                                     .run_if(world::Condition(any_existing_application)),
                                 SystemConfigs(finish_setup))
                      .chain()
                      .run_if(world::resource_exists<Initializing>())
                      .in_set(UpdateSet::Spawn));
}

}  // namespace drovik::ecs::systems
