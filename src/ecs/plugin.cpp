#include "ecs/plugin.h"

#include <chrono>

#include "ecs/pump.h"
#include "ecs/resources.h"
#include "ecs/sets.h"
#include "ecs/timeout.h"
#include "events/event.h"

namespace drovik::ecs {

bool native_tabs_on(std::optional<world::Res<config::Config>> config) {
  return !config || (*config)->native_tabs_enabled();
}

namespace triggers {
void send_message_trigger(world::Trigger<SendMessageTrigger> trigger, world::MessageWriter<events::Event> events) {
  events.write(trigger.event().event);
}
}  // namespace triggers

void register_systems(world::App& app) {
  using world::Schedule;
  using world::SystemConfigs;
  app.configure_sets(Schedule::PreUpdate,
                     world::sets(PreUpdateSet::Pump, PreUpdateSet::Demux, PreUpdateSet::Dispatch).chain());
  app.configure_sets(Schedule::Update, world::sets(UpdateSet::Input, UpdateSet::Events, UpdateSet::Spawn,
                                                   UpdateSet::Focus, UpdateSet::Workspace, UpdateSet::Layout,
                                                   UpdateSet::Housekeeping)
                                           .chain());
  app.configure_sets(Schedule::PostUpdate,
                     world::sets(PostUpdateSet::Animate, PostUpdateSet::Ui, PostUpdateSet::Bookkeeping).chain());

  app.add_message<events::InputEvent>();

  app.add_systems(Schedule::PreUpdate, SystemConfigs(systems::pump_events).in_set(PreUpdateSet::Pump));
  app.add_systems(Schedule::PreUpdate, SystemConfigs(systems::demux_input_events).in_set(PreUpdateSet::Demux));
  app.add_systems(Schedule::Update,
                  world::systems(SystemConfigs(systems::timeout_ticker),
                                 SystemConfigs(systems::update_low_power_state)
                                     .run_if(world::resource_exists<LowPowerMode>())
                                     .run_if(world::on_timer(std::chrono::seconds(60))))
                      .in_set(UpdateSet::Housekeeping));
}

void register_triggers::build(world::App& app) {
  app.world().insert_resource_if_absent(TimeoutCallbacks{});
  app.add_observer(triggers::cleanup_timeout_trigger);
  app.add_observer(triggers::replace_timeout_trigger);
  app.add_observer(triggers::send_message_trigger);
}

}  // namespace drovik::ecs
