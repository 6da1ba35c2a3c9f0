#pragma once
// The world model's registration: the frame stages' system sets and their chains, the
// InputEvent message, and the world model's own systems and observers. Later modules add
// theirs to the same sets.
//
// Where things are, folder by folder (observers are named as such; the rest are systems):
//   (top)        pump: pump_events, demux_input_events, update_low_power_state; timeout:
//                timeout_ticker, observers cleanup/replace_timeout_trigger; send_message_trigger
//                (observer, here); command_inbox, commands_ext, components, resources, sets.
//   display/     DisplayEventsPlugin: display_change_handler, reconcile_displays; observers
//                read_display_properties_trigger, cleanup_active_display_marker.
//   focus/       FocusEventsPlugin: focus requests and their observers (focus_window_trigger,
//                raise_window_trigger, the focus singletons, stray_focus_observer, dimming),
//                detect_focus_rejection, recover_lost_focus, fix_window_size_on_focus,
//                autocenter_window_on_focus, mouse_follows_focus, page focus; os_focus: the
//                focus the OS reports, window_focused_trigger and front_switched_trigger.
//   frames/      resize: observer record_resize_anchor, window_resize_verifier,
//                settle_refused_resize; animation: animate_entities, animate_resize_entities;
//                commit: commit_window_position, verify_window_position, commit_window_size;
//                os_frames: window_resized_update_frame, reread_frames_moved_while_repositioning,
//                window_moved_update_frame.
//   layout/      LayoutEventsPlugin: the strip geometry, reshuffle and ensure-visible chain;
//                stacking: keep_waiting_behind (registered here, after the commit chain).
//   layout_ops/  LayoutOpsPlugin: the Command::Layout handler apply_layout_ops.
//   mouse/       MouseEventsPlugin: pointer moves, presses, releases, the hold of a press while
//                the OS has the button down and its end as a release once the OS has it up
//                (keep_hold_while_button_down), resize drags, warps.
//   params/      system parameters several areas share (Windows, ActiveDisplay, FrameActivity,
//                ShownRows: the row shown at a point, for swipes, wheel scrolls and presses).
//   restore/     observer restore_window_state, tick_restore_grace.
//   script_state/ the script-state command handler script_state_handler and its saves.
//   scroll/      ScrollEventsPlugin: follow_gesture_row (the row a gesture acts on, decided as it
//                begins, handed on with each of its inputs), swipe_gesture, vertical_swipe_gesture,
//                paging_gesture, wheel_window_step; every sliding row coasts within its own
//                display's ends.
//   state/       the session file: periodic_state_save, cleanup_on_exit; the state queries.
//   systems/     startup, launched processes and applications, native tabs, overlays and flash
//                messages, exit_cleanup, retry_front_switch, window_discovery.
//   triggers/    observer spawn_window_trigger; placement (apply_window_defaults,
//                apply_window_positions); application_event_trigger; refresh_configuration_trigger;
//                system_events (theme, Mission Control, titles); lifecycle registers windows/.
//   windows/     managed: observers window_managed/unmanaged/minimized_trigger,
//                dispatch_application_messages; window_destroyed_trigger; observer
//                window_removal_trigger.
//   workspace/   WorkspaceEventsPlugin: the space handlers, row activation and parking (one step,
//                show_row, for the active display and the others; switch_row_beside for a
//                vertical swipe made on a display that is not active), a coast stopped where its row
//                goes out of view, reaping, the row command handlers switch/move_virtual_workspace_bind, moved windows;
//                observers cleanup_active_workspace_marker, cleanup_selected_space_marker.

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
// commit chains of positions and sizes, ending with the step that keeps waiting windows behind
// the shown ones (Animate). The world must already have the Event message.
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
