#include "commands/plugin.h"

#include "commands/displays.h"
#include "commands/floating.h"
#include "commands/focus.h"
#include "commands/program.h"
#include "commands/query/query.h"
#include "commands/sizing.h"
#include "commands/stacking.h"
#include "commands/window_rule.h"
#include "config/snippet.h"
#include "ecs/layout_ops/layout_ops.h"
#include "ecs/script_state/script_state.h"
#include "ecs/sets.h"
#include "menubar/visibility.h"
#include "world/system.h"

namespace drovik::commands {

using world::Schedule;
using world::SystemConfigs;

// The handlers of the Dispatch set have no order among them but the order they are added in.
void register_commands(world::App& app) {
  menubar::register_menu_bar_commands(app);
  // The layout edits recorded by scripts and clients; frames without an event pass it over.
  app.add_systems(Schedule::PreUpdate,
                  SystemConfigs(ecs::layout_ops::apply_layout_ops).only_on_input().in_set(ecs::PreUpdateSet::Dispatch));
  query::register_query_commands(app);
  ecs::script_state::register_script_state_handler(app);

  // A handler acts only on a command (a new message, or one waiting in its inbox), so frames
  // without either pass it over.
  app.add_systems(Schedule::PreUpdate, world::systems(SystemConfigs(command_quit_handler),
                                                      SystemConfigs(command_restart_handler),
                                                      SystemConfigs(print_internal_state_handler),
                                                      SystemConfigs(mouse_to_next_display),
                                                      SystemConfigs(resize_window),
                                                      SystemConfigs(resize_window_vertical),
                                                      SystemConfigs(command_center_window),
                                                      SystemConfigs(full_width_window),
                                                      SystemConfigs(to_next_display),
                                                      SystemConfigs(equalize_column),
                                                      SystemConfigs(balance_strip),
                                                      SystemConfigs(manage_window),
                                                      SystemConfigs(stack_windows_handler),
                                                      SystemConfigs(command_move_focus),
                                                      SystemConfigs(command_focus_unmanaged),
                                                      SystemConfigs(command_focus_managed),
                                                      SystemConfigs(command_raise_floating),
                                                      SystemConfigs(command_toggle_floating_layer),
                                                      SystemConfigs(command_swap_focus),
                                                      SystemConfigs(snap_window))
                                           .only_on_input()
                                           .in_set(ecs::PreUpdateSet::Dispatch));

  // The window-rule copy writes its snippet in the dialect of the configuration file in use.
  app.world().insert_resource_if_absent(config::snippet::SnippetDialect::Toml);
  app.add_systems(Schedule::PreUpdate,
                  world::systems(SystemConfigs(copy_window_rule), SystemConfigs(toggle_tabbed_display_handler))
                      .only_on_input()
                      .in_set(ecs::PreUpdateSet::Dispatch));

  // A pending pointer-resize intent is cancelled after Dispatch, so it sees the frame's
  // commands, in frames that bring commands or pointer events. Both halves of the condition read
  // every time, so neither falls behind its messages. A window gaining focus cancels it too.
  app.add_systems(Schedule::PreUpdate,
                  SystemConfigs(cancel_resize_intent)
                      .after(ecs::PreUpdateSet::Dispatch)
                      .run_if(world::any_of(world::on_message<events::Event>(),
                                            world::on_message<events::InputEvent>())));
  app.add_observer(cancel_resize_intent_on_focus);
}

}  // namespace drovik::commands
