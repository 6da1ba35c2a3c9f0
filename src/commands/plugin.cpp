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

namespace {

using world::Schedule;
using world::SystemConfigs;

// Steps 1 to 3: the menu-bar preference, its command handler (only in frames that bring new
// Event messages) and its saving (only when the preference changed).
void register_menu_bar(world::App& app) { menubar::register_menu_bar_commands(app); }

// Step 4: the layout edits recorded by scripts and clients.
void register_layout_ops(world::App& app) {
  app.add_systems(Schedule::PreUpdate,
                  SystemConfigs(ecs::layout_ops::apply_layout_ops).in_set(ecs::PreUpdateSet::Dispatch));
}

// Step 6: the script-state store and its request handler.
void register_script_state(world::App& app) { ecs::script_state::register_script_state_handler(app); }

// Step 7: the twenty command handlers, without order among them. A handler acts only on a
// command (a new message, or one waiting in its inbox), so frames without either pass it over.
void register_command_handlers(world::App& app) {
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
}

// Step 8: the snippet dialect, the window-rule copy and the tabbed-display toggle.
void register_rule_and_tabs(world::App& app) {
  app.world().insert_resource_if_absent(config::snippet::SnippetDialect::Toml);
  app.add_systems(Schedule::PreUpdate,
                  world::systems(SystemConfigs(copy_window_rule), SystemConfigs(toggle_tabbed_display_handler))
                      .only_on_input()
                      .in_set(ecs::PreUpdateSet::Dispatch));
}

// Step 9: cancelling a pending pointer-resize intent, after Dispatch, in frames that bring
// commands or pointer events. Both halves of the condition read every time, so neither falls
// behind its messages.
void register_resize_intent_cancel(world::App& app) {
  app.add_systems(Schedule::PreUpdate,
                  SystemConfigs(cancel_resize_intent)
                      .after(ecs::PreUpdateSet::Dispatch)
                      .run_if(world::any_of(world::on_message<events::Event>(),
                                            world::on_message<events::InputEvent>())));
}

// Step 10: the observer that cancels the resize intent when a window gains focus.
void register_resize_intent_focus_observer(world::App& app) { app.add_observer(cancel_resize_intent_on_focus); }

}  // namespace

void register_commands(world::App& app) {
  register_menu_bar(app);
  register_layout_ops(app);
  // Step 5: state queries, subscriptions and their broadcast.
  query::register_query_commands(app);
  register_script_state(app);
  register_command_handlers(app);
  register_rule_and_tabs(app);
  register_resize_intent_cancel(app);
  register_resize_intent_focus_observer(app);
}

}  // namespace drovik::commands
