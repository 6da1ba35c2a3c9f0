/*
 * Builds the Lua table through which a script reads the configuration, and lays one table over
 * another. config_to_lua_table keeps the table being filled on top of the Lua stack: the setters
 * write into it, open pushes a nested table and close pops that into its parent, so the order of
 * these calls alone decides the nesting. merge_lua_tables takes two tables already on the stack,
 * recurses where both sides hold a map and otherwise assigns, leaving the stack as it found it.
 */
#include "lua/config_table.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/keys.h"
#include "lua/table_fields.h"
#include "lua_runtime/value.h"

namespace drovik::lua::api {
namespace {

// A field only for a value that is set. An optional switch reads as a boolean, like the
// switches that always have a value.
template <class T>
void set_optional(lua_State* L, const char* key, const std::optional<T>& value) {
  // An unset option leaves its key out, so a script reads nil there.
  if (!value) return;
  // bool is also an integral type, so this test has to come before the integral one, or switches
  // would be written as integers.
  if constexpr (std::is_same_v<T, bool>)
    set_boolean(L, key, *value);
  else if constexpr (std::is_integral_v<T>)
    set_integer(L, key, static_cast<std::int64_t>(*value));
  else if constexpr (std::is_floating_point_v<T>)
    set_number(L, key, *value);
  else
    set_string(L, key, *value);
}
void set_list(lua_State* L, const char* key, const std::vector<double>& values) {
  lua_createtable(L, static_cast<int>(values.size()), 0);
  int i = 0;
  for (const double value : values) {
    lua_pushnumber(L, value);
    // The list sits at -2 because the number is on top, and lua_rawseti pops the number. Counting
    // from 1 gives {0.25, 0.5} as t[1] = 0.25 and t[2] = 0.5.
    lua_rawseti(L, -2, ++i);
  }
  lua_setfield(L, -2, key);
}
// Opens a subtable under `key` of the table on top; end it with close().
void open(lua_State* L) { lua_newtable(L); }
// The key is given here, not at open. lua_setfield pops the finished subtable, which puts its
// parent back on top for the next setter.
void close(lua_State* L, const char* key) { lua_setfield(L, -2, key); }

// An unset modifier stays unset instead of becoming text, so set_optional omits the key.
std::optional<std::string> modifiers_text(const std::optional<platform::Modifiers>& modifiers) {
  if (!modifiers) return std::nullopt;
  return config::format_modifiers(*modifiers);
}

// A table that is not a list: raw length 0.
bool is_map(lua_State* L, int index) { return lua_type(L, index) == LUA_TTABLE && lua_objlen(L, index) == 0; }

}  // namespace

void config_to_lua_table(lua_State* L, const config::Config& config) {
  const auto inner = config.inner();
  const config::MainOptions raw = config.options();
  lua_newtable(L);
  // Never below 1: unset and 0 both give 1, while 3 stays 3.
  set_integer(L, "default_workspaces", std::max<std::int64_t>(1, inner->default_workspaces.value_or(1)));

  open(L);
  set_boolean(L, "focus_follows_mouse", config.focus_follows_mouse());
  set_boolean(L, "mouse_follows_focus", config.mouse_follows_focus());
  set_optional(L, "horizontal_mouse_warp", config.horizontal_mouse_warp());
  set_integer(L, "horizontal_mouse_warp_offset", config.horizontal_mouse_warp_offset());
  set_list(L, "preset_column_widths", config.preset_column_widths());
  set_list(L, "preset_stack_heights", config.preset_stack_heights());
  // This and the next value come straight from the options as optionals, so their keys are missing
  // when unset.
  set_optional(L, "animation_speed", raw.animation_speed);
  set_optional(L, "animate_resize", raw.animate_resize);
  set_boolean(L, "auto_center", config.auto_center());
  set_number(L, "sliver_height", config.sliver_height());
  set_integer(L, "sliver_width", config.sliver_width());
  set_optional(L, "mouse_resize_modifier", modifiers_text(config.mouse_resize_modifier()));
  set_optional(L, "menubar_height", config.menubar_height());
  set_number(L, "window_hidden_ratio", config.window_hidden_ratio());
  set_boolean(L, "window_resize_cycle", config.window_resize_cycle());
  set_boolean(L, "reap_empty_workspaces", config.reap_empty_workspaces());
  // The option is phrased the other way round from the accessor, hence the negation.
  set_boolean(L, "disable_native_tabs", !config.native_tabs_enabled());
  set_boolean(L, "virtual_workspace_animations", config.virtual_workspace_animations());
  set_boolean(L, "insert_windows_mid_strip", config.insert_windows_mid_strip());
  set_boolean(L, "create_virtual_workspace_automatically", config.create_workspace_automatically());
  close(L, "options");

  const config::EdgePadding padding = config.edge_padding();
  open(L);
  set_integer(L, "top", padding.top);
  set_integer(L, "right", padding.right);
  set_integer(L, "bottom", padding.bottom);
  set_integer(L, "left", padding.left);
  close(L, "padding");

  open(L);
  set_number(L, "sensitivity", config.swipe_sensitivity());
  set_number(L, "deceleration", config.swipe_deceleration());
  set_boolean(L, "continuous", config.continuous_swipe());
  open(L);
  set_optional(L, "fingers_count", config.swipe_gesture_fingers());
  const bool natural = config.swipe_gesture_direction() == config::swipe::SwipeGestureDirection::Natural;
  set_string(L, "direction", natural ? "Natural" : "Reversed");
  set_boolean(L, "vertical", config.swipe_vertical());
  set_boolean(L, "paging", config.swipe_gesture_paging());
  set_number(L, "page_distance_cm", config.swipe_gesture_page_distance_cm());
  set_boolean(L, "haptics", config.swipe_gesture_haptics());
  close(L, "gesture");
  open(L);
  set_boolean(L, "window_step", config.swipe_scroll_window_step());
  set_string(L, "modifier", config::format_modifiers(config.swipe_scroll_modifier()));
  set_optional(L, "vertical_modifier", modifiers_text(config.swipe_scroll_vertical_modifier()));
  close(L, "scroll");
  close(L, "swipe");

  open(L);
  set_boolean(L, "workspace_menu_status", config.workspace_menu_status());
  set_boolean(L, "workspace_popup_status", config.workspace_popup_status());
  open(L);
  set_boolean(L, "enabled", config.menubar_enabled());
  close(L, "menu");
  open(L);
  // Two tables are opened in a row, the outer for "active" and the inner for "border"; the closes
  // name them innermost first.
  open(L);
  set_boolean(L, "enabled", config.border_active_window());
  set_number(L, "opacity", config.border_opacity());
  set_number(L, "width", config.border_width());
  set_string(L, "color", "#FFFFFF");
  close(L, "border");
  close(L, "active");
  open(L);
  open(L);
  set_number(L, "opacity", static_cast<double>(config.dim_inactive_opacity()));
  set_string(L, "color", "#000000");
  close(L, "dim");
  close(L, "inactive");
  close(L, "decorations");

  open(L);
  set_boolean(L, "enabled", config.restore_enabled());
  const auto grace = config.restore_startup_grace().count();
  // A negative grace is reported as 2000, while 0 is kept as 0.
  set_integer(L, "startup_grace_ms", grace < 0 ? 2000 : grace);
  set_string(L, "missing_windows", "ignore");
  close(L, "restore");

  // An empty table, so a script can index windows without first testing for nil.
  open(L);
  close(L, "windows");
}

void merge_lua_tables(lua_State* L, int destination, int source) {
  // Relative indices such as -1 would point at other slots once the loop pushes keys and values.
  destination = runtime::absolute_index(L, destination);
  source = runtime::absolute_index(L, source);
  lua_pushnil(L);
  while (lua_next(L, source) != 0) {
    const int key = lua_gettop(L) - 1;
    const int value = key + 1;
    // An empty table has length 0 and so counts as a map: {} over a map changes nothing, but {}
    // over the list {1, 2} replaces it.
    if (is_map(L, value)) {
      // lua_gettable overwrites the key it is given, so it gets a copy; the original must stay for
      // lua_next.
      lua_pushvalue(L, key);
      lua_gettable(L, destination);
      if (is_map(L, -1)) {
        merge_lua_tables(L, lua_gettop(L), value);
        // Drops the destination's map and the source's value, leaving the key on top as the next
        // lua_next expects.
        lua_pop(L, 2);
        continue;
      }
      lua_pop(L, 1);
    }
    // lua_settable consumes both copies. A table value is stored by reference, so source and
    // destination share it from then on.
    lua_pushvalue(L, key);
    lua_pushvalue(L, value);
    lua_settable(L, destination);
    lua_pop(L, 1);
  }
}

}  // namespace drovik::lua::api
