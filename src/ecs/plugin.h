#pragma once
// The world model's registration: the frame stages' system sets and their chains, the
// InputEvent message, and the world model's own systems and observers. Later modules add
// theirs to the same sets.

#include <optional>

#include "config/config.h"
#include "ecs/entity_events.h"
#include "events/event.h"
#include "world/app.h"
#include "world/system.h"

namespace drovik::ecs {

// Chains the sets of PreUpdate, Update and PostUpdate, registers InputEvent, and places the
// event pump (Pump), the input demultiplexer (Demux), the timeout ticker and the low-power
// refresh (Housekeeping; the latter every 60 s while the world keeps LowPowerMode), the exit
// clean-up (Housekeeping), the retries of front application switches and the adoption of frames
// the OS reports (Events, the latter while the user is not swiping), and the animation and
// commit chains of positions and sizes (Animate). The world must already have the Event message.
void register_systems(world::App& app);

// Applications launched and quit while the daemon runs (Events, Spawn, Housekeeping) and the
// placement of new windows (Spawn), kept apart so that worlds built to test other stages can
// leave new windows where the test puts them.
void register_window_lifecycle(world::App& app);

// Run condition: no configuration yet, or native tabs are not disabled.
bool native_tabs_on(std::optional<world::Res<config::Config>> config);

namespace triggers {
// Writes the carried event into the frame's Event messages.
void send_message_trigger(world::Trigger<SendMessageTrigger> trigger, world::MessageWriter<events::Event> events);
}  // namespace triggers

// The world model's observers: those that unregister the callbacks of timeouts that go, or
// are replaced, before they ran, the one that turns SendMessageTrigger into a message, and the one
// that anchors a starting resize; the checks of finished resizes and the follower of front
// application switches (Events); and the follower of the focus the OS reports (Focus, before the
// focus module's size fix). The latter needs the focus module's FocusHistory.
struct register_triggers final : world::Plugin {
  void build(world::App& app) override;
};

}  // namespace drovik::ecs
