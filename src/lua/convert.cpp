/*
 * Turns the world's events into Lua tables in two steps. from_event finds the script name of an
 * event's variant and copies its data into one of a few payload shapes, with no Lua state
 * involved; push_event_table later writes that name and payload as table fields. to_lua wraps the
 * second step so that a Lua error comes back as a result. The name list is the shared key: the
 * variant names are matched against it once, and the resulting index is what a LuaEvent carries.
 */
#include "lua/convert.h"

#include <type_traits>
#include <utility>

#include "lua/table_fields.h"
#include "lua_runtime/call.h"
#include "lua_runtime/value.h"

namespace drovik::lua::convert {

// Reordering entries changes the index of each name that moves. The array's size is fixed by
// kEventCount: too many entries do not compile, but too few leave empty names at the end without
// any error.
const std::array<std::string_view, kEventCount> kEventNames = {
    "exit",
    "processes_loaded",
    "application_activated",
    "application_deactivated",
    "application_visible",
    "application_hidden",
    "window_spawned",
    "window_destroyed",
    "window_focused",
    "window_moved",
    "window_resized",
    "window_minimized",
    "window_deminimized",
    "window_title_changed",
    "mouse_down",
    "mouse_up",
    "mouse_dragged",
    "mouse_moved",
    "swipe",
    "vertical_swipe",
    "vertical_scroll_tick",
    "scroll",
    "touchpad_down",
    "touchpad_up",
    "space_created",
    "space_destroyed",
    "space_changed",
    "display_added",
    "display_removed",
    "display_moved",
    "display_resized",
    "display_configured",
    "display_changed",
    "mission_control_show_all_windows",
    "mission_control_show_front_windows",
    "mission_control_show_desktop",
    "mission_control_exit",
    "menu_opened",
    "menu_closed",
    "dock_did_change_pref",
    "dock_did_restart",
    "menu_bar_hidden_changed",
    "system_woke",
    "theme_changed",
};

// A linear scan that respects case: "scroll" gives 21, while "Scroll" gives none.
std::optional<std::size_t> event_index(std::string_view name) {
  for (std::size_t i = 0; i < kEventNames.size(); ++i)
    if (kEventNames[i] == name) return i;
  return std::nullopt;
}

namespace {

// "MissionControlShowAllWindows" -> "mission_control_show_all_windows".
std::string snake_case(std::string_view camel) {
  std::string out;
  for (const char c : camel) {
    if (c >= 'A' && c <= 'Z') {
      // The first capital gets no underscore, but each later one does, even within a run of
      // capitals: "URLOpened" would become "u_r_l_opened".
      if (!out.empty()) out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// One past the last valid index, so it can't be mistaken for a real name.
constexpr std::size_t kNoName = kEventCount;

// For each Event variant, the index of its script name, or kNoName.
template <std::size_t... I>
std::array<std::size_t, sizeof...(I)> name_table(std::index_sequence<I...>) {
  // The fold below fills one slot per variant alternative, in declaration order, so the variant's
  // own index() can be used to look it up.
  std::array<std::size_t, sizeof...(I)> table{};
  ((table[I] = event_index(snake_case(std::variant_alternative_t<I, events::Event::Value>::name)).value_or(kNoName)),
   ...);
  return table;
}

const auto& event_names_by_variant() {
  // Built on the first call and kept, so the string work isn't repeated for each event.
  static const auto table = name_table(std::make_index_sequence<std::variant_size_v<events::Event::Value>>{});
  return table;
}

LuaEvent::Payload payload_of(const events::Event& event) {
  return std::visit(
      [](const auto& v) -> LuaEvent::Payload {
        using V = std::remove_cvref_t<decltype(v)>;
        using E = events::Event;
        // The first matching branch wins, so order matters. Types named outright come before the
        // tests on members: WindowSpawned has both pid and window_id and would otherwise shrink to
        // a PidPayload, and the swipes would lose their finger count to the delta branch. Among
        // the member tests, an event with both pid and window_id yields only the pid.
        if constexpr (std::is_same_v<V, E::WindowSpawned>) {
          return SpawnedPayload{v.window_id, v.pid,  v.app_name, v.bundle_id, v.title,
                                v.frame,     v.role, v.subrole,  v.floating,  v.managed};
        } else if constexpr (std::is_same_v<V, E::WindowDestroyed>) {
          return WindowIdPayload{v.window_id};
        } else if constexpr (std::is_same_v<V, E::Swipe> || std::is_same_v<V, E::VerticalSwipe>) {
          return GesturePayload{v.delta, v.fingers};
        } else if constexpr (requires { v.point; v.modifiers; }) {
          return MousePayload{v.point.x, v.point.y, std::uint32_t{v.modifiers.bits()}};
        } else if constexpr (requires { v.pid; }) {
          return PidPayload{v.pid};
        } else if constexpr (requires { v.window_id; }) {
          return WindowIdPayload{v.window_id};
        } else if constexpr (requires { v.display_id; }) {
          return DisplayIdPayload{v.display_id};
        } else if constexpr (requires { v.space_id; }) {
          return SpaceIdPayload{v.space_id};
        } else if constexpr (requires { v.delta; }) {
          return DeltaPayload{v.delta};
        } else if constexpr (requires { v.msg; }) {
          return MessagePayload{v.msg};
        } else {
          return NoPayload{};
        }
      },
      event.value);
}

// The number of fields push_event_table writes besides type, used to size the table in advance. It
// is only a hint: a wrong count costs a resize or some space, not a field.
int payload_keys(const LuaEvent::Payload& payload) {
  return std::visit(
      [](const auto& p) -> int {
        using P = std::remove_cvref_t<decltype(p)>;
        if constexpr (std::is_same_v<P, NoPayload>) return 0;
        else if constexpr (std::is_same_v<P, GesturePayload>) return 2;
        else if constexpr (std::is_same_v<P, MousePayload>) return 3;
        else if constexpr (std::is_same_v<P, SpawnedPayload>) return 10;
        else return 1;
      },
      payload);
}

}  // namespace

std::optional<LuaEvent> from_event(const events::Event& event) {
  const std::size_t index = event_names_by_variant()[event.index()];
  // The variant's name is not in kEventNames, so no script can subscribe to it.
  if (index == kNoName) return std::nullopt;
  return LuaEvent{index, payload_of(event)};
}

void push_event_table(lua_State* L, const LuaEvent& event) {
  lua_createtable(L, 0, 1 + payload_keys(event.payload));
  set_string(L, "type", event.name());
  // Each payload shape needs a branch here. One without a branch compiles and yields a table
  // holding only type, which is what NoPayload relies on.
  std::visit(
      [L](const auto& p) {
        using P = std::remove_cvref_t<decltype(p)>;
        if constexpr (std::is_same_v<P, PidPayload>) {
          set_integer(L, "pid", p.pid);
        } else if constexpr (std::is_same_v<P, WindowIdPayload>) {
          set_integer(L, "window_id", p.window_id);
        } else if constexpr (std::is_same_v<P, DisplayIdPayload>) {
          set_unsigned(L, "display_id", p.display_id);
        } else if constexpr (std::is_same_v<P, SpaceIdPayload>) {
          set_unsigned(L, "space_id", p.space_id);
        } else if constexpr (std::is_same_v<P, DeltaPayload>) {
          set_number(L, "delta", p.delta);
        } else if constexpr (std::is_same_v<P, GesturePayload>) {
          set_number(L, "delta", p.delta);
          set_unsigned(L, "fingers", p.fingers);
        } else if constexpr (std::is_same_v<P, MousePayload>) {
          set_number(L, "x", p.x);
          set_number(L, "y", p.y);
          set_unsigned(L, "modifiers", p.modifiers);
        } else if constexpr (std::is_same_v<P, MessagePayload>) {
          set_string(L, "message", p.message);
        } else if constexpr (std::is_same_v<P, SpawnedPayload>) {
          set_integer(L, "window_id", p.window_id);
          set_integer(L, "pid", p.pid);
          set_string(L, "app_name", p.app_name);
          set_string(L, "bundle_id", p.bundle_id);
          set_string(L, "title", p.title);
          // The frame becomes a nested table. While it is on top the four setters write into it,
          // and lua_setfield then stores it in the event table below.
          lua_createtable(L, 0, 4);
          set_number(L, "x", p.frame.x);
          set_number(L, "y", p.frame.y);
          set_number(L, "width", p.frame.width);
          set_number(L, "height", p.frame.height);
          lua_setfield(L, -2, "frame");
          set_string_or_null(L, "role", p.role);
          set_string_or_null(L, "subrole", p.subrole);
          set_boolean(L, "floating", p.floating);
          set_boolean(L, "managed", p.managed);
        }
      },
      event.payload);
}

runtime::LuaResult<void> to_lua(lua_State* L, const LuaEvent& event) {
  // The table is made inside the protected body and handed out through the registry, since a
  // protected body's own stack goes when it ends.
  int ref = LUA_NOREF;
  auto made = runtime::protect(L, 0, [&](lua_State* S) {
    push_event_table(S, event);
    // luaL_ref pops the table and keeps it reachable from the registry. If an error is raised
    // before it returns, ref is still LUA_NOREF and there is no slot to release.
    ref = luaL_ref(S, LUA_REGISTRYINDEX);
  });
  if (!made) return made;
  // The table goes back on the stack before its slot is released; the other way round, nothing
  // would keep it from being collected.
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
  return {};
}

}  // namespace drovik::lua::convert
