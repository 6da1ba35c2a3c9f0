/*
 * Wires the world model's systems, observers and messages into the app's schedules. The sets of
 * each schedule are chained first and systems are then placed in them, so order between sets comes
 * from those chains, and order within a set only from an explicit chain, before or after. Run
 * conditions hold some systems back until start-up ends, until a timer fires, or until a frame
 * brings messages. Observers and the followers of OS reports are added by a plugin, and
 * application launches with window placement by a function of their own, both relying on the same
 * sets.
 */
#include "ecs/plugin.h"

#include <chrono>

#include "ecs/focus/focus.h"
#include "ecs/focus/os_focus.h"
#include "ecs/frames/animation.h"
#include "ecs/frames/commit.h"
#include "ecs/frames/os_frames.h"
#include "ecs/frames/resize.h"
#include "ecs/layout/stacking.h"
#include "ecs/pump.h"
#include "ecs/resources.h"
#include "ecs/restore/restore.h"
#include "ecs/script_state/script_state.h"
#include "ecs/sets.h"
#include "ecs/state/state.h"
#include "ecs/systems/exit_cleanup.h"
#include "ecs/systems/front_switch.h"
#include "ecs/systems/launched.h"
#include "ecs/systems/overlays.h"
#include "ecs/systems/startup.h"
#include "ecs/systems/window_discovery.h"
#include "ecs/timeout.h"
#include "ecs/triggers/application_event.h"
#include "ecs/triggers/config_reload.h"
#include "ecs/triggers/lifecycle.h"
#include "ecs/triggers/placement.h"
#include "ecs/triggers/spawn_window.h"
#include "ecs/windows/window_removal.h"
#include "ecs/workspace/display_changes.h"
#include "events/event.h"

namespace drovik::ecs {

// The parameter is optional so that the condition can be evaluated before a configuration exists;
// it then answers true.
bool native_tabs_on(std::optional<world::Res<config::Config>> config) {
  return !config || (*config)->native_tabs_enabled();
}

namespace triggers {
// Lets code that can fire a trigger, but holds no message writer, reach the systems that read
// Event messages.
void send_message_trigger(world::Trigger<SendMessageTrigger> trigger, world::MessageWriter<events::Event> events) {
  events.write(trigger.event().event);
}
}  // namespace triggers

void register_systems(world::App& app) {
  using world::Schedule;
  using world::SystemConfigs;
  // This order lets events taken in by the pump be split by the demultiplexer and reach the
  // Dispatch systems within one frame.
  app.configure_sets(Schedule::PreUpdate,
                     world::sets(PreUpdateSet::Pump, PreUpdateSet::Demux, PreUpdateSet::Dispatch).chain());
  // Reports from the OS are taken in before windows are spawned, focused and laid out, so each
  // later set works on what the earlier ones settled in the same frame. Housekeeping comes last,
  // which puts the session save and the exit systems after the frame's layout work.
  app.configure_sets(Schedule::Update, world::sets(UpdateSet::Input, UpdateSet::Events, UpdateSet::Spawn,
                                                   UpdateSet::Focus, UpdateSet::Workspace, UpdateSet::Layout,
                                                   UpdateSet::Housekeeping)
                                           .chain());
  app.configure_sets(Schedule::PostUpdate,
                     world::sets(PostUpdateSet::Animate, PostUpdateSet::Ui, PostUpdateSet::Bookkeeping).chain());

  app.add_message<events::InputEvent>();
  app.add_message<systems::AdoptedCorner>();

  app.add_systems(Schedule::PreUpdate, SystemConfigs(systems::pump_events).in_set(PreUpdateSet::Pump));
  // The systems below that only read their messages (events, exits) pass over an idle frame.
  app.add_systems(Schedule::PreUpdate,
                  SystemConfigs(systems::demux_input_events).only_on_input().in_set(PreUpdateSet::Demux));
  // The two conditions on the low-power refresh must both hold: the resource exists and the
  // 60-second timer has fired. The ticker has no condition and runs each frame.
  app.add_systems(Schedule::Update,
                  world::systems(SystemConfigs(systems::timeout_ticker),
                                 SystemConfigs(systems::update_low_power_state)
                                     .run_if(world::resource_exists<LowPowerMode>())
                                     .run_if(world::on_timer(std::chrono::seconds(60))))
                      .in_set(UpdateSet::Housekeeping));
  // The chain fixes the order for a frame that brings both a resize and a move of a window: the
  // size is taken in first, then frames that moved during a reposition are read again, then the
  // moves are handled.
  app.add_systems(Schedule::Update, world::systems(SystemConfigs(systems::window_resized_update_frame),
                                                   SystemConfigs(systems::reread_frames_moved_while_repositioning),
                                                   SystemConfigs(systems::window_moved_update_frame))
                                        .chain()
                                        .in_set(UpdateSet::Events));
  // Carries no input condition, so it also runs on frames that bring no messages, which a retry of
  // an earlier switch needs.
  app.add_systems(Schedule::Update, SystemConfigs(systems::retry_front_switch).in_set(UpdateSet::Events));
  app.add_systems(Schedule::Update,
                  SystemConfigs(systems::cleanup_on_exit).only_on_input().in_set(UpdateSet::Housekeeping));
  systems::register_startup_systems(app);
  // Sits in PreUpdate, so a creation event is handled ahead of every Update set of the same frame.
  app.add_systems(Schedule::PreUpdate,
                  SystemConfigs(systems::window_creation_event).only_on_input().in_set(PreUpdateSet::Dispatch));
  app.add_systems(Schedule::Update,
                  SystemConfigs(systems::auto_discover_unmanaged_focused_windows)
                      .only_on_input()
                      .in_set(UpdateSet::Events));
  // state::cleanup_on_exit is a different function from the systems::cleanup_on_exit added above.
  // Both run in Housekeeping on input, and nothing here orders one before the other.
  app.add_systems(Schedule::Update,
                  world::systems(SystemConfigs(state::periodic_state_save).run_if(world::on_timer(std::chrono::seconds(300))),
                                 SystemConfigs(state::cleanup_on_exit).only_on_input())
                      .in_set(UpdateSet::Housekeeping));
  app.add_systems(Schedule::Update, SystemConfigs(restore::tick_restore_grace).in_set(UpdateSet::Housekeeping));
  script_state::register_script_state_saves(app);
  // Two chains, the moves' and the sizes'. The commits wait for start-up to end; a system that did
  // not run keeps its last-run tick, so the first commit after start-up sends every pending change.
  // The stacking step reads the frames once both have committed: a row laid out anew for a display
  // made smaller takes its new heights in the same frame, and a window measured at its old height
  // shows whole nowhere.
  app.add_systems(
      Schedule::PostUpdate,
      world::systems(SystemConfigs(systems::animate_entities),
                     SystemConfigs(systems::commit_window_position).run_if(world::resource_absent<Initializing>()),
                     SystemConfigs(systems::verify_window_position).run_if(world::resource_absent<Initializing>()),
                     SystemConfigs(layout::keep_waiting_behind)
                         .run_if(world::resource_absent<Initializing>())
                         .after(systems::commit_window_size))
          .chain()
          .in_set(PostUpdateSet::Animate));
  // Animating first lets the commit send the size reached in this frame. Only the commit waits for
  // start-up to end; the animation does not. keep_waiting_behind in the other chain names
  // commit_window_size as its predecessor, so moving that system out of this chain also affects
  // the stacking step.
  app.add_systems(Schedule::PostUpdate,
                  world::systems(SystemConfigs(systems::animate_resize_entities),
                                 SystemConfigs(systems::commit_window_size)
                                     .run_if(world::resource_absent<Initializing>()))
                      .chain()
                      .in_set(PostUpdateSet::Animate));
  systems::register_overlay_systems(app);
  // Both conditions apply, so nothing is cleaned up while Initializing exists, and afterwards the
  // system runs about once a second rather than each frame.
  app.add_systems(Schedule::Update, SystemConfigs(workspace::cleanup_unordered_windows)
                                        .run_if(world::resource_absent<Initializing>())
                                        .run_if(world::on_timer(std::chrono::seconds(1)))
                                        .in_set(UpdateSet::Events));
}

void register_triggers::build(world::App& app) {
  // Inserting only if absent keeps callbacks that were stored before this plugin is built; a plain
  // insert would replace the table and lose them.
  app.world().insert_resource_if_absent(TimeoutCallbacks{});
  app.add_observer(triggers::cleanup_timeout_trigger);
  app.add_observer(triggers::replace_timeout_trigger);
  app.add_observer(triggers::send_message_trigger);
  app.add_observer(triggers::spawn_window_trigger);
  app.add_observer(triggers::record_resize_anchor);
  app.add_observer(triggers::window_removal_trigger);
  app.add_observer(restore::restore_window_state);
  // It acts on reload reports and on the reloads it holds until the files are quiet.
  app.add_systems(
      world::Schedule::Update,
      world::SystemConfigs(triggers::refresh_configuration_trigger).only_on_input().in_set(UpdateSet::Events));
  // The verifier needs messages to run, but settle_refused_resize runs each frame, so it can
  // finish its work on a later frame without input. The chain puts it after the verifier when both
  // run.
  app.add_systems(world::Schedule::Update,
                  world::systems(world::SystemConfigs(triggers::window_resize_verifier).only_on_input(),
                                 world::SystemConfigs(triggers::settle_refused_resize))
                      .chain()
                      .in_set(UpdateSet::Events));
  // Being in Events, this handles a front switch before window_focused_trigger, in Focus, handles
  // the focus events of the same frame. That order comes from the set chain in register_systems,
  // not from anything stated here.
  app.add_systems(world::Schedule::Update,
                  world::SystemConfigs(triggers::front_switched_trigger).only_on_input().in_set(UpdateSet::Events));
  // It follows focus events; a frame without any passes it over.
  app.add_systems(world::Schedule::Update, world::SystemConfigs(triggers::window_focused_trigger)
                                               .only_on_input()
                                               .in_set(UpdateSet::Focus)
                                               .before(focus::fix_window_size_on_focus));
  triggers::register_lifecycle_triggers(app);
}

// Uses sets whose order is configured in register_systems; an app given only this function would
// have nothing here that puts Events before Spawn.
void register_window_lifecycle(world::App& app) {
  app.add_systems(world::Schedule::Update,
                  world::SystemConfigs(triggers::application_event_trigger).only_on_input().in_set(UpdateSet::Events));
  systems::register_launch_systems(app);
  triggers::register_placement_systems(app);
}

}  // namespace drovik::ecs
